// What the rest of the page may use of the close question: asking before a
// tab, a grid pane or the window closes, and the dialog that asks.

export { ask, confirmClose, tabSessionIds } from "./closeGuard";
export { CloseQuestionDialog } from "./CloseQuestionDialog";
