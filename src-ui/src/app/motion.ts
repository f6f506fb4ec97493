// Looping animations cost the web process a repaint on every frame, so they
// stop while nobody can see them: the root element carries "motion-paused"
// while the window is unfocused or hidden, and the style sheet pauses every
// animation under it (global.css). Reduced motion is the style sheet's alone.

export const MOTION_PAUSED_CLASS = "motion-paused";

/**
 * Keeps the class on `doc`'s root element in step with the window's focus
 * and visibility; returns the function that stops doing so (and removes it).
 */
export function installMotionGate(win: Window = window, doc: Document = win.document): () => void {
  let focused = typeof doc.hasFocus === "function" ? doc.hasFocus() : true;
  const root = doc.documentElement;
  const apply = () => {
    const paused = !focused || doc.visibilityState === "hidden";
    root.classList.toggle(MOTION_PAUSED_CLASS, paused);
  };
  // Focus and blur of elements do not bubble, so only the window's own reach
  // these listeners; moving focus between elements must never count.
  const isElementEvent = (e: Event) => e.target !== null && "nodeType" in e.target;
  const onFocus = (e: Event) => {
    if (isElementEvent(e)) return;
    focused = true;
    apply();
  };
  const onBlur = (e: Event) => {
    if (isElementEvent(e)) return;
    focused = false;
    apply();
  };
  win.addEventListener("focus", onFocus);
  win.addEventListener("blur", onBlur);
  doc.addEventListener("visibilitychange", apply);
  apply();
  return () => {
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("blur", onBlur);
    doc.removeEventListener("visibilitychange", apply);
    root.classList.remove(MOTION_PAUSED_CLASS);
  };
}
