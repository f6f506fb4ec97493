// What the rest of the page may use of the terminal: focusing a session,
// typing into one, ending one, the pane itself, loaded on first use, and the
// field that keeps what is typed for a pane until it has loaded.

export { mirdTerminalKill } from "./api";
export { focusTerminal, getTerminalPasteApi, registerTerminalFocus } from "./bus";
export { LazyTerminalPane } from "./lazyPane";
export { holdStrayKeys, KeyCatcher } from "./keyCatcher";
