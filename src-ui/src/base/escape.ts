// While a menu, a dialog or a form is open, the keyboard is its own, not the
// terminal's behind it. A focused xterm.js (or a tab's key catcher) would
// otherwise turn Escape into ESC for the program in the pane (which
// interrupts an agent) while the menu stays open, and type into that
// program what was meant for the dialog. Every open layer registers here;
// one listener on the window, in the capture phase, sees each key before any
// element does:
// - Escape closes the most recently opened layer and goes no further;
// - any other key aimed at a terminal's keyboard goes no further;
// - while a modal layer is open (one over the whole window), it owns every
//   key: keys aimed outside it go no further, and Tab moves the focus round
//   its own buttons and fields only.

import { useEffect, type RefObject } from "react";
import { useLatest } from "./latest";

type Close = () => void;

/** Marks the element that takes a terminal's keys (xterm.js's field, a key catcher). */
export const TERMINAL_KEYS_ATTR = "data-terminal-keys";

interface Layer {
  close: Close;
  /** The element of a modal layer: keys outside it are not handed on. */
  modal?: () => HTMLElement | null;
}

const layers: Layer[] = [];
let installedOn: Window | null = null;

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

function isTerminalKeys(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${TERMINAL_KEYS_ATTR}]`) !== null;
}

function newestModal(): HTMLElement | null {
  for (let i = layers.length - 1; i >= 0; i--) {
    const el = layers[i].modal?.();
    if (el) return el;
  }
  return null;
}

function swallow(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopPropagation();
}

/** Tab inside a modal layer: to the next (Shift: previous) of its own, round. */
function moveFocus(root: HTMLElement, e: KeyboardEvent): void {
  const list = focusables(root);
  swallow(e);
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next =
    at < 0
      ? e.shiftKey
        ? list.length - 1
        : 0
      : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
  list[next].focus();
}

function onKeyDown(e: KeyboardEvent) {
  const top = layers[layers.length - 1];
  if (!top || e.isComposing) return;
  if (e.key === "Escape") {
    swallow(e);
    top.close();
    return;
  }
  const modal = newestModal();
  if (modal) {
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) moveFocus(modal, e);
    else if (!(e.target instanceof Node && modal.contains(e.target))) swallow(e);
    return;
  }
  if (isTerminalKeys(e.target)) swallow(e);
}

function pushLayer(layer: Layer): () => void {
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

/**
 * Registers an open layer; Escape calls `close` while it is the newest one.
 * Returns the function that removes it (call it when the layer closes).
 */
export function pushEscapeLayer(close: Close): () => void {
  return pushLayer({ close });
}

/** Whether a menu, dialog or form is open: the keyboard is not a terminal's now. */
export function layerOpen(): boolean {
  return layers.length > 0;
}

/** Whether a modal layer is open: the keyboard belongs to it alone. */
export function modalOpen(): boolean {
  return newestModal() !== null;
}

/** While `open` is true, Escape calls the latest `onClose` and goes no further. */
export function useEscapeToClose(open: boolean, onClose: () => void): void {
  const latest = useLatest(onClose);
  useEffect(() => {
    if (!open) return;
    return pushEscapeLayer(() => latest.current());
  }, [open, latest]);
}

/**
 * A modal layer drawn in `ref`'s element while `open` is true: Escape calls
 * the latest `onClose`, keys aimed outside it go nowhere, Tab stays inside.
 * When it closes with the focus inside it (or nowhere), the focus goes back
 * to where it was when the layer opened.
 */
export function useModalLayer(
  open: boolean,
  onClose: () => void,
  ref: RefObject<HTMLElement | null>,
): void {
  const latest = useLatest(onClose);
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement;
    const pop = pushLayer({ close: () => latest.current(), modal: () => ref.current });
    return () => {
      pop();
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected;
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, [open, latest, ref]);
}
