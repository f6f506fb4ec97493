// In a multi-agent tab, a pane that finishes its task prints a done marker
// naming itself and the pane to tell. The relay records the completion and,
// when both panes have their sentinel on, types a short notice into the
// other pane. Other terminals have no markers to look for.

import { getTerminalPasteApi } from "../bus";
import { DoneMarkerScanner, agentPaneTabId, markerActions } from "../paneLogic";
import type { PaneAddon } from "./context";

export const doneMarkers: PaneAddon = {
  attach(ctx) {
    const tabId = agentPaneTabId(ctx.sessionId);
    if (tabId === null) return () => {};
    const scanner = new DoneMarkerScanner();
    return ctx.onText((text) => {
      const found = scanner.push(text);
      if (found.length === 0) return;
      // The panes as they are now, not as they were when the pane mounted.
      const tab = ctx.store.getState().terminals.find((x) => x.id === tabId);
      for (const a of markerActions(found, tab?.multiAgent?.panes ?? [])) {
        ctx.store.dispatch({
          type: "SET_PANE_COMPLETION",
          tabId,
          paneIdx: a.completed,
          ts: Date.now(),
        });
        if (a.notify !== null)
          getTerminalPasteApi(`${tabId}::pane-${a.notify}`)?.paste(
            `[From pane ${a.completed}] Task complete.`,
          );
      }
    });
  },
};
