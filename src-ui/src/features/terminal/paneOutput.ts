// The output path of a pane. Bytes go to xterm.js as they are, large
// batches in slices, each slice reported drawn as xterm.js parses it, so the
// native side sends more while the rest is drawn. The few readers of the
// text (the SSH prompt, the screen mode, done markers, the test probe) get
// it decoded, with characters split between batches joined.

import type { OutputData } from "./bus";
import { OUTPUT_SLICE, OutputPacer, sliceBytes } from "./paneLogic";

export type Drawn = (bytes?: number, busyMs?: number) => void;

export class PaneOutput {
  private readonly decoder = new TextDecoder();

  constructor(
    private readonly pacer: OutputPacer,
    /** Each batch's text, as it arrives. */
    private readonly onText: (text: string) => void,
    /** Each batch's text, once all of it has been parsed (or dropped). */
    private readonly onWritten: (text: string) => void,
  ) {}

  deliver(raw: OutputData, drawn: Drawn): void {
    const data = typeof raw === "string" ? raw : this.decoder.decode(raw, { stream: true });
    const parts = typeof raw === "string" ? [raw] : sliceBytes(raw, OUTPUT_SLICE);
    parts.forEach((part, i) =>
      this.pacer.push(part, (busyMs) => {
        drawn(part.length, busyMs);
        if (i === parts.length - 1) this.onWritten(data);
      }),
    );
    this.onText(data);
  }
}
