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

/**
 * How long a pane's output must pause before a marker it draws again counts
 * as a new one.
 */
export const TURN_QUIET_MS = 3000;

/**
 * Tells a marker that is news from one drawn again. A pane draws the same
 * marker many times for one completion: a CLI redraws its answer while it
 * streams and when it settles, and a shell shows the marker once in the echo
 * of the command line and again in the command's output. Neither the text
 * nor the line it sits on separates those from a second completion (a redraw
 * after a clear lands on new lines; the echo and the output are on different
 * lines), but time does: the drawings of one completion come in one stretch
 * of output, while a second completion needs the dispatching pane to read
 * the notice and send new work, during which this pane is quiet. So each
 * marker (reporting pane and target) is acted on once per turn, a turn being
 * a stretch of output without a pause of `TURN_QUIET_MS`.
 */
export class MarkerTurns {
  private readonly actedOn = new Set<string>();
  private lastOutputAt = Number.NEGATIVE_INFINITY;

  /** An output batch arrived at `now` (ms): a long enough pause starts a new turn. */
  output(now: number): void {
    if (now - this.lastOutputAt >= TURN_QUIET_MS) this.actedOn.clear();
    this.lastOutputAt = now;
  }

  /** True the first time this turn that `m` is acted on. */
  first(m: DoneMarker): boolean {
    const key = `${m.from}->${m.to}`;
    if (this.actedOn.has(key)) return false;
    this.actedOn.add(key);
    return true;
  }
}

export const doneMarkers: PaneAddon = {
  attach(ctx) {
    const tabId = agentPaneTabId(ctx.sessionId);
    if (tabId === null) return () => {};
    const scanner = new DoneMarkerScanner();
    const turns = new MarkerTurns();
    return ctx.onText((text) => {
      turns.output(Date.now());
      const found = scanner.push(text);
      if (found.length === 0) return;
      // The panes as they are now, not as they were when the pane mounted.
      const tab = ctx.store.getState().terminals.find((x) => x.id === tabId);
      const panes = tab?.multiAgent?.panes ?? [];
      // A marker that causes nothing (its pane's sentinel off) is not counted
      // as acted on, so switching the sentinel on still lets it through.
      const acted = found.filter((m) => markerActions([m], panes).length > 0 && turns.first(m));
      for (const a of markerActions(acted, panes)) {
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
