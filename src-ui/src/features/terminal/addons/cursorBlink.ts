// The cursor stops blinking after a quiet while, so an idle pane does not repaint.

import { restBlinkWhenIdle } from "../paneLogic";
import type { PaneAddon } from "./context";

export const cursorBlink: PaneAddon = {
  attach: ({ term }) => restBlinkWhenIdle(term),
};
