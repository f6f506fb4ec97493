// What the rest of the page may use of the terminal: focusing a session,
// typing into one, ending one, and the pane itself, loaded on first use.

export { mirdTerminalKill } from "./api";
export { focusTerminal, getTerminalPasteApi } from "./bus";
export { LazyTerminalPane } from "./lazyPane";
