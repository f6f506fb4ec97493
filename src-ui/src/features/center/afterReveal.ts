// Content that is off screen at start (the library page behind the launchpad)
// is drawn after the window has been revealed, so that the first frame holds
// only what the user sees. The page asks to be revealed in its second
// animation frame; this waits for the same two frames and one task more.

import { useEffect, useState } from "react";

/** Calls `done` once two animation frames and one task have passed; returns a cancel. */
function afterTwoFrames(done: () => void): () => void {
  let cancelled = false;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Without animation frames (a hidden document, a test environment) a task
  // stands in for each frame.
  const nextFrame = (fn: () => void) => {
    if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(fn);
    else timer = setTimeout(fn, 16);
  };
  nextFrame(() =>
    nextFrame(() => {
      timer = setTimeout(() => {
        if (!cancelled) done();
      }, 0);
    }),
  );
  return () => {
    cancelled = true;
    if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/**
 * False during the first frames after mounting, then true for good; true at
 * once while `needed` (the content has been asked for before then).
 */
export function useAfterReveal(needed: boolean): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (ready) return;
    return afterTwoFrames(() => setReady(true));
  }, [ready]);
  return ready || needed;
}
