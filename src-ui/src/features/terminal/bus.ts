// Page-wide routing of the native terminal events to the pane that owns the
// session, and the two registries through which other components reach a
// session's terminal (keyboard focus, and typing a text into it).
//
// One listener per event for the whole page: a pane only stores its handlers
// under its session id. Every removal checks identity, so a pane that is
// unmounted after a newer pane of the same session mounted never removes the
// newer pane's handlers.

import { listen, terminalOutputReady, type NativeEvent } from "../../base/bridge";

/** Terminal output: raw bytes from the native shell (text from stand-ins). */
export type OutputData = string | Uint8Array;

export interface TerminalHandlers {
  /**
   * Output of the session. `drawn` reports it on screen (or never to be):
   * drawn(n, busyMs) for a part of n bytes that took the terminal busyMs to
   * draw, drawn() for all that is left. The native side holds the session's
   * further output back until the page has drawn most of what it was given,
   * and learns from busyMs how much the pane can draw in a short while.
   */
  onOutput?: (data: OutputData, drawn: (bytes?: number, busyMs?: number) => void) => void;
  onStatus?: (running: boolean, exitCode: number) => void;
  onCwd?: (cwd: string) => void;
  onExit?: (exitCode: number) => void;
}

type Output = NonNullable<TerminalHandlers["onOutput"]>;
type Status = NonNullable<TerminalHandlers["onStatus"]>;
type Cwd = NonNullable<TerminalHandlers["onCwd"]>;
type Exit = NonNullable<TerminalHandlers["onExit"]>;

const outputHandlers = new Map<string, Output>();
const statusHandlers = new Map<string, Status>();
const cwdHandlers = new Map<string, Cwd>();
const exitHandlers = new Map<string, Exit>();

let registration: Promise<void> | null = null;
// Kept for the life of the page; never released.
const listenerHandles: Array<() => void> = [];

function record(payload: unknown): Record<string, unknown> | null {
  return payload !== null && typeof payload === "object"
    ? (payload as Record<string, unknown>)
    : null;
}

function idOf(p: Record<string, unknown> | null): string | null {
  return p && typeof p.id === "string" ? p.id : null;
}

function codeOf(p: Record<string, unknown>): number {
  const c = p.exit_code;
  return typeof c === "number" && Number.isFinite(c) ? c : 0;
}

const noop = () => {};

/** True when a pane took the output and will report it drawn. */
function onOutputEvent(e: NativeEvent<unknown>): boolean {
  const p = record(e.payload);
  const id = idOf(p);
  if (id === null || !p) return false;
  const data = p.data;
  if (typeof data !== "string" && !(data instanceof Uint8Array)) return false;
  const handler = outputHandlers.get(id);
  if (!handler) return false;
  handler(
    data,
    typeof p.drawn === "function" ? (p.drawn as (bytes?: number, busyMs?: number) => void) : noop,
  );
  return true;
}

function onStatusEvent(e: NativeEvent<unknown>): void {
  const p = record(e.payload);
  const id = idOf(p);
  if (id === null || !p) return;
  statusHandlers.get(id)?.(p.running === true, codeOf(p));
}

function onCwdEvent(e: NativeEvent<unknown>): void {
  const p = record(e.payload);
  const id = idOf(p);
  if (id === null || !p || typeof p.cwd !== "string") return;
  cwdHandlers.get(id)?.(p.cwd);
}

function onExitEvent(e: NativeEvent<unknown>): void {
  const p = record(e.payload);
  const id = idOf(p);
  if (id === null || !p) return;
  exitHandlers.get(id)?.(codeOf(p));
}

async function registerListeners(): Promise<void> {
  const pairs: Array<[string, (e: NativeEvent<unknown>) => unknown]> = [
    ["mird-terminal-output", onOutputEvent],
    ["mird-terminal-status", onStatusEvent],
    ["mird-terminal-cwd", onCwdEvent],
    ["mird-terminal-exit", onExitEvent],
  ];
  for (const [name, handler] of pairs) listenerHandles.push(await listen(name, handler));
}

/** Makes sure the four page-wide listeners exist; concurrent callers share one registration. */
function ensureRegistered(): Promise<void> {
  if (!registration) {
    registration = registerListeners().catch((e: unknown) => {
      // The next subscriber tries again; the listeners that did register are
      // released first so that a retry registers each event once.
      for (const release of listenerHandles.splice(0)) {
        try {
          release();
        } catch {
          // ignored
        }
      }
      registration = null;
      throw e;
    });
  }
  return registration;
}

function removeIfSame<T>(map: Map<string, T>, id: string, fn: T | undefined): void {
  if (fn !== undefined && map.get(id) === fn) map.delete(id);
}

/**
 * Stores the given handlers for the session (replacing earlier ones) once the
 * page-wide listeners exist; resolves to the unsubscribe function.
 */
export async function subscribeTerminal(
  sessionId: string,
  handlers: TerminalHandlers,
): Promise<() => void> {
  await ensureRegistered();
  await terminalOutputReady();
  const { onOutput, onStatus, onCwd, onExit } = handlers;
  if (onOutput) outputHandlers.set(sessionId, onOutput);
  if (onStatus) statusHandlers.set(sessionId, onStatus);
  if (onCwd) cwdHandlers.set(sessionId, onCwd);
  if (onExit) exitHandlers.set(sessionId, onExit);
  return () => {
    removeIfSame(outputHandlers, sessionId, onOutput);
    removeIfSame(statusHandlers, sessionId, onStatus);
    removeIfSame(cwdHandlers, sessionId, onCwd);
    removeIfSame(exitHandlers, sessionId, onExit);
  };
}

// ---------------------------------------------------------------------------
// Focus registry

const focusFns = new Map<string, () => void>();

export function registerTerminalFocus(sessionId: string, focus: () => void): () => void {
  focusFns.set(sessionId, focus);
  return () => removeIfSame(focusFns, sessionId, focus);
}

export function focusTerminal(sessionId: string): void {
  focusFns.get(sessionId)?.();
}

// ---------------------------------------------------------------------------
// Paste registry

export interface TerminalPasteApi {
  /** Types the text into the terminal and presses Enter shortly after; false when the terminal is gone. */
  paste: (text: string) => boolean;
  /** The cursor's position in window pixels, or null when the terminal is gone. */
  cursorScreenPos: () => { x: number; y: number } | null;
}

const pasteApis = new Map<string, TerminalPasteApi>();

export function registerTerminalPasteApi(sessionId: string, api: TerminalPasteApi): () => void {
  pasteApis.set(sessionId, api);
  return () => removeIfSame(pasteApis, sessionId, api);
}

export function getTerminalPasteApi(sessionId: string): TerminalPasteApi | undefined {
  return pasteApis.get(sessionId);
}

// ---------------------------------------------------------------------------
// Keys caught before a pane exists

const caughtKeys = new Map<string, string[]>();
const caughtSinks = new Map<string, (data: string) => void>();

/**
 * Keeps bytes typed for a session whose pane is not up yet; once the pane
 * takes them (deliverCaughtTerminalKeys), hands them on at once: a key can
 * still reach the catcher just after the terminal took the keyboard.
 */
export function catchTerminalKeys(sessionId: string, data: string): void {
  const sink = caughtSinks.get(sessionId);
  if (sink) return sink(data);
  const list = caughtKeys.get(sessionId);
  if (list) list.push(data);
  else caughtKeys.set(sessionId, [data]);
}

/**
 * The session's pane is up: `sink` gets the bytes kept so far, in the order
 * typed, then every byte caught for the session after. Returns the function
 * that stops this (the pane is gone).
 */
export function deliverCaughtTerminalKeys(
  sessionId: string,
  sink: (data: string) => void,
): () => void {
  const kept = takeCaughtTerminalKeys(sessionId);
  if (kept) sink(kept);
  caughtSinks.set(sessionId, sink);
  return () => removeIfSame(caughtSinks, sessionId, sink);
}

/** The bytes kept for the session, in the order typed; forgets them. */
function takeCaughtTerminalKeys(sessionId: string): string {
  const list = caughtKeys.get(sessionId);
  caughtKeys.delete(sessionId);
  return list ? list.join("") : "";
}
