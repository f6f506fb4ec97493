// The secondary button over a pane opens the page's own menu. xterm.js also
// reports a press to a program that has turned on mouse reporting, and an
// agent that pastes on a right-click then pasted the clipboard under the
// menu; the report also counts as typing, which dropped the selection that
// the menu's Copy was about to take. One right-click does one thing: the
// press and its release stop before xterm.js sees them.

/**
 * Keeps the secondary button's press inside `wrap`, and its release, from
 * the terminal; `focus` gives the terminal the keyboard as its own press
 * handling did. Returns the function that removes the listeners.
 */
export function keepMenuButtonFromProgram(wrap: HTMLElement, focus: () => void): () => void {
  const view = wrap.ownerDocument.defaultView ?? window;
  let releasePending = false;
  // xterm.js reads a release on the document while another button is held,
  // wherever the pointer is: the release is stopped at the window first.
  const onUp = (e: MouseEvent) => {
    if (e.button !== 2 || !releasePending) return;
    releasePending = false;
    e.stopPropagation();
  };
  const onDown = (e: MouseEvent) => {
    if (e.button !== 2) return;
    e.stopPropagation();
    e.preventDefault();
    releasePending = true;
    focus();
  };
  wrap.addEventListener("mousedown", onDown, true);
  view.addEventListener("mouseup", onUp, true);
  return () => {
    wrap.removeEventListener("mousedown", onDown, true);
    view.removeEventListener("mouseup", onUp, true);
  };
}
