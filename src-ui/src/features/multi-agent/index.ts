// What the rest of the page may use of the grids: which pane has the focus.

export { getFocusedPane } from "./focusedPane";
