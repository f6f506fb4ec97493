// Asking before closing what runs a program: a tab, a grid pane or the
// window whose terminals run something other than an idle shell (an agent,
// an SSH connection, a shell's job such as an editor) closes only once the
// user agrees. One question at a time; closing when nothing runs is
// immediate.

import { isNativeShell } from "../../base/bridge";
import { mirdTerminalBusy } from "./api";

export type CloseKind = "tab" | "pane" | "window";

export interface CloseQuestion {
  kind: CloseKind;
  answer: (close: boolean) => void;
}

let pending: CloseQuestion | null = null;
const listeners = new Set<() => void>();

function setPending(q: CloseQuestion | null): void {
  pending = q;
  for (const l of listeners) l();
}

export const closeQuestion = {
  get(): CloseQuestion | null {
    return pending;
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

/** Every terminal session a tab may hold: its own, and those of a grid's panes. */
export function tabSessionIds(tabId: string): string[] {
  const ids = [tabId];
  for (let n = 1; n <= 4; n++) ids.push(`${tabId}::pane-${n}`, `${tabId}::split-${n}`);
  return ids;
}

/**
 * Shows the question for `kind` and resolves with the user's answer. While
 * another question is open, this one is not asked and resolves false.
 */
export function ask(kind: CloseKind): Promise<boolean> {
  if (pending) return Promise.resolve(false);
  return new Promise((resolve) => {
    const q: CloseQuestion = {
      kind,
      answer: (close) => {
        if (pending !== q) return;
        setPending(null);
        resolve(close);
      },
    };
    setPending(q);
  });
}

/**
 * Resolves true when `sessionIds` may close: none of them runs a program, or
 * the user agreed. A native side that cannot answer leaves closing as it was.
 */
export async function confirmClose(kind: CloseKind, sessionIds: string[]): Promise<boolean> {
  if (!isNativeShell || sessionIds.length === 0) return true;
  const busy = await mirdTerminalBusy(sessionIds).catch(() => false);
  if (busy !== true) return true;
  return ask(kind);
}
