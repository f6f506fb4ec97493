// The command behind the close question.

import { invoke } from "../../base/bridge";

/** Whether closing would end a program running in one of these sessions. */
export const mirdTerminalBusy = (sessionIds: string[]) =>
  invoke<boolean>("mird_terminal_busy", { sessionIds });
