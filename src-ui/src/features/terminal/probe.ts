// A read-mostly window onto the live terminals for the end-to-end tests and
// the rendering benchmark, which drive the real window from outside: the
// buffer's text, the terminal size, and a notice each time xterm.js has
// finished processing a chunk of output. It changes nothing about how panes
// behave; `write` exists so that the benchmark can feed a terminal the same
// bytes directly and compare.
//
// It lets any script in the page read every terminal's buffer, so it exists
// only under automation: otherwise nothing is installed and no terminal is
// recorded.

import type { Terminal } from "@xterm/xterm";
import { isAutomation } from "../../base/bridge";

interface Entry {
  term: Terminal;
  listeners: Set<(chunk: string) => void>;
  byteListeners: Set<(chunk: string | Uint8Array) => void>;
  decoder: TextDecoder;
}

const entries = new Map<string, Entry>();

export interface TerminalProbe {
  sessions(): string[];
  /** The active buffer's lines (scrollback included), trailing blanks trimmed. */
  text(sessionId: string): string | null;
  size(sessionId: string): { cols: number; rows: number } | null;
  /** Called after xterm.js has parsed each output chunk of that session. */
  onWritten(sessionId: string, fn: (chunk: string) => void): () => void;
  /** The same, with each chunk as it came (bytes are not decoded). */
  onWrittenBytes(sessionId: string, fn: (chunk: string | Uint8Array) => void): () => void;
  /** Writes straight into the terminal; resolves once parsed. */
  write(sessionId: string, data: string | Uint8Array): Promise<boolean>;
}

const probe: TerminalProbe = {
  sessions: () => [...entries.keys()],
  text(sessionId) {
    const e = entries.get(sessionId);
    if (!e) return null;
    const buf = e.term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n").replace(/\s+$/, "");
  },
  size(sessionId) {
    const e = entries.get(sessionId);
    return e ? { cols: e.term.cols, rows: e.term.rows } : null;
  },
  onWritten(sessionId, fn) {
    const e = entries.get(sessionId);
    if (!e) return () => {};
    e.listeners.add(fn);
    return () => e.listeners.delete(fn);
  },
  onWrittenBytes(sessionId, fn) {
    const e = entries.get(sessionId);
    if (!e) return () => {};
    e.byteListeners.add(fn);
    return () => e.byteListeners.delete(fn);
  },
  write(sessionId, data) {
    const e = entries.get(sessionId);
    if (!e) return Promise.resolve(false);
    return new Promise((resolve) => e.term.write(data, () => resolve(true)));
  },
};

declare global {
  interface Window {
    __ZORVIK_TERMINAL_PROBE__?: TerminalProbe;
  }
}

const enabled = isAutomation();
if (enabled) window.__ZORVIK_TERMINAL_PROBE__ = probe;

export function probeAttach(sessionId: string, term: Terminal): () => void {
  if (!enabled) return () => {};
  const entry: Entry = {
    term,
    listeners: new Set(),
    byteListeners: new Set(),
    decoder: new TextDecoder(),
  };
  entries.set(sessionId, entry);
  return () => {
    if (entries.get(sessionId) === entry) entries.delete(sessionId);
  };
}

/** The pane's write callback: tells the listeners, when there are any. */
export function probeWritten(sessionId: string, chunk: string | Uint8Array): void {
  const e = entries.get(sessionId);
  if (!e) return;
  for (const fn of e.byteListeners) fn(chunk);
  if (e.listeners.size === 0) return;
  const text = typeof chunk === "string" ? chunk : e.decoder.decode(chunk, { stream: true });
  for (const fn of e.listeners) fn(text);
}
