// The add-ons every terminal pane carries, attached in this order when the
// pane mounts and detached in the reverse order when it goes.

import { clipboardKeys } from "./clipboardKeys";
import type { PaneAddon } from "./context";
import { cjkFace } from "./cjkFace";
import { cursorBlink } from "./cursorBlink";
import { doneMarkers } from "./doneMarkers";
import { links } from "./links";
import { testProbe } from "./probe";
import { sshAnswer } from "./sshAnswer";
import { typeInto } from "./typeInto";

export type { PaneAddon, PaneContext } from "./context";

export const PANE_ADDONS: readonly PaneAddon[] = [
  testProbe,
  cjkFace,
  cursorBlink,
  sshAnswer,
  doneMarkers,
  typeInto,
  clipboardKeys,
  links,
];
