// The agents' saved conversations: the list, one conversation's text, and
// resuming one in a terminal session.

import { invoke } from "../../app/bridge";

export const getNativeHistory = () => invoke<unknown[]>("get_native_history");

export const readNativeSession = (filePath: string) =>
  invoke<unknown>("read_native_session", { filePath });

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
