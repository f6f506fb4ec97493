// A pasted image is stored as a file whose path goes into the draft.

import { invoke } from "../../base/bridge";

export const saveClipboardImage = (dataBase64: string, extension: string) =>
  invoke<string>("save_clipboard_image", { dataBase64, extension });
