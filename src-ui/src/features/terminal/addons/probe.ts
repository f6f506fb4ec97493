// Under automation, the end-to-end tests and benchmarks read the pane
// through the page-wide probe: its buffer, its size, and each parsed batch.

import { probeAttach, probeWritten } from "../probe";
import type { PaneAddon } from "./context";

export const testProbe: PaneAddon = {
  attach(ctx) {
    const detach = probeAttach(ctx.sessionId, ctx.term);
    const offWritten = ctx.onWritten((text) => probeWritten(ctx.sessionId, text));
    return () => {
      offWritten();
      detach();
    };
  },
};
