// Under automation, the end-to-end tests and benchmarks read the pane
// through the page-wide probe: its buffer, its size, and each parsed batch.

import { probeAttach, probeWritten } from "../probe";
import type { PaneAddon } from "./context";

export const testProbe: PaneAddon = {
  attach(ctx) {
    const detach = probeAttach(ctx.sessionId, ctx.term);
    // Raw: the probe decodes only while a reader wants text, so that a pane
    // under a benchmark costs what it costs in use.
    const offWritten = ctx.onWrittenRaw((raw) => probeWritten(ctx.sessionId, raw));
    return () => {
      offWritten();
      detach();
    };
  },
};
