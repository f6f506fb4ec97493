// Escape belongs to the open menu or popover, not to the terminal: a focused
// xterm.js would otherwise turn the key into ESC for the program in the pane
// (which interrupts an agent) while the menu stays open. Every open layer
// registers here; one listener on the window, in the capture phase, sees the
// key before any element does, closes the most recently opened layer and
// keeps the key from going further.

import { useEffect } from "react";
import { useLatest } from "./latest";

type Close = () => void;

const layers: Array<{ close: Close }> = [];
let installedOn: Window | null = null;

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  e.preventDefault();
  e.stopPropagation();
  top.close();
}

/**
 * Registers an open layer; Escape calls `close` while it is the newest one.
 * Returns the function that removes it (call it when the layer closes).
 */
export function pushEscapeLayer(close: Close): () => void {
  const layer = { close };
  layers.push(layer);
  if (!installedOn && typeof window !== "undefined") {
    installedOn = window;
    window.addEventListener("keydown", onKeyDown, true);
  }
  return () => {
    const i = layers.indexOf(layer);
    if (i >= 0) layers.splice(i, 1);
    if (layers.length === 0 && installedOn) {
      installedOn.removeEventListener("keydown", onKeyDown, true);
      installedOn = null;
    }
  };
}

/** While `open` is true, Escape calls the latest `onClose` and goes no further. */
export function useEscapeToClose(open: boolean, onClose: () => void): void {
  const latest = useLatest(onClose);
  useEffect(() => {
    if (!open) return;
    return pushEscapeLayer(() => latest.current());
  }, [open, latest]);
}
