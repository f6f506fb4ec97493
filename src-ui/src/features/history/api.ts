// The agents' saved conversations: the list and one conversation's text.

import { invoke } from "../../base/bridge";

export const getNativeHistory = () => invoke<unknown[]>("get_native_history");

export const readNativeSession = (filePath: string) =>
  invoke<unknown>("read_native_session", { filePath });
