// The terminal session commands. Note the order of `mirdTerminalStart`'s
// parameters: `toolData` and `cwd` come last although they stand earlier in
// the argument object; the optional ones travel as null when not given.

import { invoke, typeIntoTerminal } from "../../base/bridge";

const nullable = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

export const mirdTerminalStart = (
  sessionId: string,
  tool: string,
  cols: number,
  rows: number,
  themeMode: string,
  locale?: string | null,
  toolData?: string | null,
  cwd?: string | null,
) =>
  invoke<null>("mird_terminal_start", {
    sessionId,
    tool,
    toolData: nullable(toolData),
    cols,
    rows,
    themeMode,
    locale: nullable(locale),
    cwd: nullable(cwd),
  });

/** Keys and pastes: sent without waiting for an answer (see `typeIntoTerminal`). */
export const mirdTerminalInput = (sessionId: string, data: string): Promise<null> => {
  typeIntoTerminal(sessionId, data);
  return Promise.resolve(null);
};

export const mirdTerminalRawWrite = (sessionId: string, data: string) =>
  invoke<null>("mird_terminal_raw_write", { sessionId, data });

/**
 * Types `data` (a paste as the terminal would send it) and presses Enter once
 * the program has drawn it; for a program that reports its state, "submitted"
 * only when a turn started.
 */
export const mirdTerminalSubmitLine = (sessionId: string, data: string) =>
  invoke<{ status: "submitted" | "not_submitted" }>("mird_terminal_submit_line", {
    sessionId,
    data,
  });

export const mirdTerminalKill = (sessionId: string) =>
  invoke<null>("mird_terminal_kill", { sessionId });

export const mirdTerminalResize = (sessionId: string, cols: number, rows: number) =>
  invoke<null>("mird_terminal_resize", { sessionId, cols, rows });

/** Starts the session by continuing an agent's saved conversation. */
export const mirdTerminalResume = (
  sessionId: string,
  savedSessionId: string,
  tool: string,
  sessionToken: string | null | undefined,
  cols: number,
  rows: number,
  cwd: string | null | undefined,
) =>
  invoke<null>("mird_terminal_resume", {
    sessionId,
    savedSessionId,
    tool,
    sessionToken,
    cols,
    rows,
    cwd,
  });
