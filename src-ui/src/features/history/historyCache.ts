// The page's one copy of the history list: fetched the first time the list
// is shown, then kept for the life of the page; a failed fetch is tried again
// the next time the list mounts. Components read it as an external store.

import { isNativeShell } from "../../base/bridge";
import { getNativeHistory } from "./api";
import { sortRows, toRows, type HistoryRow } from "./historyLogic";

export type HistoryStatus = "idle" | "loading" | "ready" | "error";

export interface HistorySnapshot {
  sessions: HistoryRow[];
  status: HistoryStatus;
}

let snapshot: HistorySnapshot = { sessions: [], status: "idle" };
const listeners = new Set<() => void>();

function set(next: HistorySnapshot) {
  snapshot = next;
  for (const fn of [...listeners]) fn();
}

export function subscribeHistory(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function getHistorySnapshot(): HistorySnapshot {
  return snapshot;
}

/** Starts a fetch unless one is running or the list is already here. */
export function loadHistoryOnce(native: boolean = isNativeShell): void {
  if (!native || snapshot.status === "loading" || snapshot.status === "ready") return;
  set({ sessions: [], status: "loading" });
  getNativeHistory().then(
    (rows) => set({ sessions: sortRows(toRows(rows)), status: "ready" }),
    (e: unknown) => {
      console.error("[history-cache] fetch failed:", e);
      set({ sessions: snapshot.sessions, status: "error" });
    },
  );
}

/** Back to the first state (tests). */
export function resetHistoryCache(): void {
  snapshot = { sessions: [], status: "idle" };
  listeners.clear();
}
