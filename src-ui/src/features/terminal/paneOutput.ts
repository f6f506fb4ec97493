// The output path of a pane. Bytes go to xterm.js as they are, through the
// pacer, each part reported drawn as xterm.js parses it, so the native side
// sends more while the rest is drawn. The few readers of the
// text (the SSH prompt, done markers, the test probe) get it decoded, with
// characters split between batches joined; a pane with no such reader
// decodes nothing, since decoding a flood costs the page thread as much as a
// tenth of drawing it.

import type { OutputData } from "./bus";
import type { OutputPacer } from "./outputPacer";

export type Drawn = (bytes?: number, busyMs?: number) => void;

export interface PaneOutputReaders {
  /** Each batch's text, as it arrives. */
  onText(text: string): void;
  /** Each batch's text, once all of it has been parsed (or dropped). */
  onWritten(text: string): void;
  /** Whether any reader wants the text now. */
  wantsText(): boolean;
  /** Each batch as it came, once all of it has been parsed (or dropped). */
  onWrittenRaw?(raw: OutputData): void;
}

export class PaneOutput {
  private readonly decoder = new TextDecoder();

  constructor(
    private readonly pacer: OutputPacer,
    private readonly readers: PaneOutputReaders,
  ) {}

  deliver(raw: OutputData, drawn: Drawn): void {
    const readers = this.readers;
    const text = !readers.wantsText()
      ? null
      : typeof raw === "string"
        ? raw
        : this.decoder.decode(raw, { stream: true });
    this.pacer.push(raw, (length, busyMs, last) => {
      drawn(length, busyMs);
      if (!last) return;
      if (text !== null) readers.onWritten(text);
      readers.onWrittenRaw?.(raw);
    });
    if (text !== null) readers.onText(text);
  }
}
