// The CJK face is fetched piece by piece as its characters first appear.

import { loadCjkFaceOnDemand } from "../paneLogic";
import type { PaneAddon } from "./context";

export const cjkFace: PaneAddon = {
  attach: ({ term }) => loadCjkFaceOnDemand(term),
};
