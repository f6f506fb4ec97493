// The cursor stops blinking after a quiet while, so an idle pane does not repaint.

import type { PaneAddon } from "./context";

/** How long the cursor keeps blinking after the last key or output. */
export const CURSOR_BLINK_IDLE_MS = 10_000;

interface BlinkingTerminal {
  options: { cursorBlink?: boolean };
  onData(fn: () => void): { dispose(): void };
  onWriteParsed(fn: () => void): { dispose(): void };
}

/**
 * A blinking cursor repaints the terminal twice a second for as long as it
 * blinks; at a quiet prompt that is most of what an idle window costs. As
 * desktop text fields do, the cursor blinks while keys or output come and
 * rests, shown steadily, after ten quiet seconds; the next key or output
 * starts it again. A terminal whose options say not to blink is left alone.
 * Returns the function that stops this.
 */
export function restBlinkWhenIdle(
  term: BlinkingTerminal,
  timers: {
    set: (fn: () => void, ms: number) => ReturnType<typeof setTimeout>;
    clear: (t: ReturnType<typeof setTimeout>) => void;
  } = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) },
): () => void {
  if (!term.options.cursorBlink) return () => {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  const rest = () => {
    timer = null;
    term.options.cursorBlink = false;
  };
  const wake = () => {
    if (timer !== null) timers.clear(timer);
    else if (!term.options.cursorBlink) term.options.cursorBlink = true;
    timer = timers.set(rest, CURSOR_BLINK_IDLE_MS);
  };
  wake();
  const subs = [term.onData(wake), term.onWriteParsed(wake)];
  return () => {
    if (timer !== null) timers.clear(timer);
    for (const s of subs) s.dispose();
  };
}

export const cursorBlink: PaneAddon = {
  attach: ({ term }) => restBlinkWhenIdle(term),
};
