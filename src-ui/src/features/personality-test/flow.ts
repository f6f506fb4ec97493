// The personality test's two stages in one tab: Claude Code first writes its
// usage report ("/insights"); once a fresh report is on disk the tab gets a
// new id and runs the test's skill ("/lumzid"), which reads that report.

import type { Action } from "../../base/state";

export const POLL_MS = 3000;
export const TIMEOUT_MS = 300_000;
/** A report this many seconds older than the start still counts as fresh. */
export const FRESH_S = 5;

export interface FlowDeps {
  /** The active tab's id when the test is started; null when there is none. */
  activeTabId: string | null;
  /** The interface language code. */
  lang: string;
  dispatch: (action: Action) => void;
  writeSkillFile: (relPath: string, bytes: number[]) => Promise<unknown>;
  checkReportMtime: () => Promise<unknown>;
  killSession: (sessionId: string) => Promise<unknown>;
  /** Shows the time-out notice. */
  notifyTimeout: () => void;
  now?: () => number;
}

/** A new tab id for stage 2: a random UUID where the page has them. */
export function stageTwoId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `lumzid-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/**
 * Starts one flow on the active tab with folder `folder` (or none). The
 * polling belongs to the flow, not to the tab: a closed tab leaves it
 * running, and its later steps then change nothing. Resolves once the polling
 * has begun, with a function that stops it.
 */
export async function startTestFlow(
  folder: string | undefined,
  deps: FlowDeps,
): Promise<() => void> {
  const now = deps.now ?? (() => Date.now());
  const tabId = deps.activeTabId;
  if (!tabId) return () => {};
  if (folder) deps.dispatch({ type: "SET_FOLDER", path: folder });
  const lang = deps.lang || "en";
  await deps
    .writeSkillFile(".user_lang", Array.from(new TextEncoder().encode(lang)))
    .catch(() => {});
  const startedAt = now();
  const t0 = Math.floor(startedAt / 1000);
  deps.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: "insights_prerun" });

  let stopped = false;
  let probing = false;
  const timer = setInterval(() => {
    if (stopped || probing) return;
    if (now() - startedAt > TIMEOUT_MS) {
      stop();
      deps.notifyTimeout();
      return;
    }
    probing = true;
    void deps
      .checkReportMtime()
      .then(
        (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0),
        () => 0,
      )
      .then((mtime) => {
        probing = false;
        if (stopped || mtime <= t0 - FRESH_S) return;
        stop();
        void deps.killSession(tabId).catch(() => {});
        const newId = stageTwoId();
        deps.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: "lumzid" });
        deps.dispatch({ type: "RESTART_TERMINAL", id: tabId, newId });
      });
  }, POLL_MS);
  function stop() {
    stopped = true;
    clearInterval(timer);
  }
  return stop;
}
