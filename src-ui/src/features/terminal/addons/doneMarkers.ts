// In a multi-agent tab, a pane that finishes its task prints a done marker
// naming itself and the pane to tell. The relay records the completion and,
// when both panes have their sentinel on, types a short notice into the
// other pane. Other terminals have no markers to look for.

import { getTerminalPasteApi } from "../bus";
import type { PaneAddon } from "./context";
import { EscapeStripper } from "../escapeStripper";

export const SCAN_BUFFER_LIMIT = 8192;
const MARKER_HINT = "[ZORVIK-DONE:pane";
const MARKER = /\[ZORVIK-DONE:pane(\d+)->pane(\d+)\]/g;

export interface DoneMarker {
  from: number;
  to: number;
}

/** `<tabId>::pane-<n>` gives the tab id; other session ids give null. */
export function agentPaneTabId(sessionId: string): string | null {
  const m = /^(.*)::pane-\d+$/.exec(sessionId);
  return m ? m[1] : null;
}

/**
 * Finds done markers in a pane's output. Each marker is reported once, also
 * when it arrives over several chunks or with escape sequences split between
 * chunks.
 */
export class DoneMarkerScanner {
  private buffer = "";
  private offset = 0;
  private readonly stripper = new EscapeStripper();

  push(chunk: string): DoneMarker[] {
    this.buffer += this.stripper.push(chunk);
    if (this.buffer.length > SCAN_BUFFER_LIMIT) {
      const dropped = this.buffer.length - SCAN_BUFFER_LIMIT;
      this.buffer = this.buffer.slice(dropped);
      this.offset = Math.max(0, this.offset - dropped);
    }
    const rest = this.buffer.slice(this.offset);
    if (!rest.includes(MARKER_HINT)) return [];
    const found: DoneMarker[] = [];
    let end = 0;
    for (const m of rest.matchAll(MARKER)) {
      found.push({ from: Number(m[1]), to: Number(m[2]) });
      end = (m.index ?? 0) + m[0].length;
    }
    this.offset += end;
    return found;
  }
}

export interface MarkerAction {
  /** The reporting pane, whose completion time is recorded. */
  completed: number;
  /** The pane told that the task is complete, if any. */
  notify: number | null;
}

/**
 * What the markers cause, given the tab's panes: only a reporting pane with
 * its sentinel on counts; its target hears of it when the target has its
 * sentinel on, runs a tool and is another pane.
 */
export function markerActions(
  markers: readonly DoneMarker[],
  panes: ReadonlyArray<{ paneIdx: number; tool: string | null; sentinelEnabled?: boolean }>,
): MarkerAction[] {
  const actions: MarkerAction[] = [];
  for (const { from, to } of markers) {
    const source = panes.find((p) => p.paneIdx === from);
    if (!source?.sentinelEnabled) continue;
    const target = panes.find((p) => p.paneIdx === to);
    const notify = target && target.sentinelEnabled && target.tool !== null && to !== from;
    actions.push({ completed: from, notify: notify ? to : null });
  }
  return actions;
}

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
