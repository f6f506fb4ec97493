// Between the click that opens a terminal tab and the moment its pane has
// loaded and taken the keyboard, keys would land nowhere: the clicked card is
// gone and the terminal does not exist yet. An unseen field holds the
// keyboard meanwhile and keeps what is typed for the pane to send first.

import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { layerOpen, TERMINAL_KEYS_ATTR } from "../../base/escape";
import { catchTerminalKeys } from "./bus";

/** The bytes a terminal sends for a key, or null for a key it is not given here. */
export function keyBytes(e: {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}): string | null {
  if (e.metaKey || e.altKey) return null;
  if (e.ctrlKey) {
    const k = e.key.toLowerCase();
    return k.length === 1 && k >= "a" && k <= "z"
      ? String.fromCharCode(k.charCodeAt(0) - 96)
      : null;
  }
  switch (e.key) {
    case "Enter":
      return "\r";
    case "Backspace":
      return "\x7f";
    case "Tab":
      return "\t";
    case "Escape":
      return "\x1b";
  }
  return [...e.key].length === 1 ? e.key : null;
}

// The window hands keys and pointer presses to the page through separate
// queues, so a key typed just after the click that opens a terminal can be
// handled before that click, while no field has the keyboard. Such stray keys
// are kept with their event times; a catcher that mounts while that click is
// handled takes those typed after its press and drops the rest. Once the
// click is over, whatever it opened has the keyboard: the strays left were
// typed into nothing and are dropped, so they never reach a terminal opened
// later (by another click, or from the keyboard).
interface StrayKey {
  bytes: string;
  at: number;
}
const MAX_STRAY_KEYS = 256;
let strayKeys: StrayKey[] = [];
let lastPressAt = -Infinity;
/** Counts presses; a press is pending from its pointer-down until its click is over. */
let presses = 0;
let pressPending = false;
/** Clicks whose terminal opens only later (after a folder dialog): their press stays pending. */
let holds = 0;

function isTextField(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return (
    el instanceof HTMLInputElement ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement ||
    el.isContentEditable
  );
}

/**
 * Records a key that no field takes; plain typing only, no shortcuts. Keys
 * typed while a menu or dialog is open are that layer's, never a terminal's.
 */
export function noteStrayKey(e: globalThis.KeyboardEvent, at = e.timeStamp): void {
  if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  if (layerOpen()) return;
  if (isTextField(e.target) || isTextField(document.activeElement)) return;
  const bytes = keyBytes(e);
  if (bytes === null) return;
  if (strayKeys.length >= MAX_STRAY_KEYS) strayKeys.shift();
  strayKeys.push({ bytes, at });
}

/** A press: keys typed before it were not meant for what it opens. */
export function notePress(at: number): void {
  presses++;
  pressPending = true;
  lastPressAt = Math.max(lastPressAt, at);
  strayKeys = strayKeys.filter((k) => k.at >= lastPressAt);
}

/**
 * The press is over: its button was released and the click that followed
 * has been handled, with whatever it opened. Returns the function to call
 * then; a newer press since makes it do nothing.
 */
export function noteRelease(): () => void {
  const press = presses;
  return () => {
    if (press !== presses || holds > 0) return;
    pressPending = false;
    strayKeys = [];
  };
}

/**
 * For a click that opens a terminal only later, once a folder dialog has
 * answered: the keys typed after its press are kept for that terminal until
 * the returned function is called (once it has opened, or will not). The
 * dialog itself has the keyboard meanwhile; this keeps what is typed
 * between its closing and the terminal's field taking the keyboard.
 */
export function holdStrayKeys(): () => void {
  holds++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    holds--;
    // After the change that opens the terminal has been drawn.
    setTimeout(noteRelease(), 0);
  };
}

/** The stray keys typed since the pending press, in order; forgets all. */
export function takeStrayKeys(): string {
  const taken = pressPending
    ? strayKeys.filter((k) => k.at >= lastPressAt).map((k) => k.bytes)
    : [];
  strayKeys = [];
  return taken.join("");
}

if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", (e) => notePress(e.timeStamp), true);
  // The click and what it opens are handled in the same task as the
  // release, and React renders what they changed before the next task.
  window.addEventListener("pointerup", () => setTimeout(noteRelease(), 0), true);
  window.addEventListener("keydown", (e) => noteStrayKey(e), true);
}

// Inline: the terminal's style sheet comes with the pane, later.
const UNSEEN = {
  position: "fixed",
  left: -9999,
  top: 0,
  width: 1,
  height: 1,
  opacity: 0,
} as const;

export function KeyCatcher({ sessionId, active }: { sessionId: string; active: boolean }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    if (!active) return;
    const early = takeStrayKeys();
    if (early) catchTerminalKeys(sessionId, early);
    ref.current?.focus();
    // Only when the tab first shows: later the terminal itself has the keyboard.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // A press inside the starting pane (its bare space or its splash) would
  // take the keyboard from the catcher, and the keys typed after it would
  // land nowhere: while the catcher has the keyboard, such a press leaves it
  // there. A field of the pane's own still takes the press.
  useEffect(() => {
    const catcher = ref.current;
    const pane = catcher?.parentElement;
    if (!catcher || !pane) return;
    const onPress = (e: MouseEvent) => {
      if (document.activeElement === catcher && !isTextField(e.target)) e.preventDefault();
    };
    pane.addEventListener("mousedown", onPress);
    return () => pane.removeEventListener("mousedown", onPress);
  }, []);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const bytes = keyBytes(e);
    if (bytes === null) return;
    e.preventDefault();
    catchTerminalKeys(sessionId, bytes);
  };
  return (
    <textarea
      ref={ref}
      className="mird-key-catcher"
      style={UNSEEN}
      aria-hidden="true"
      tabIndex={-1}
      data-zorvik-unseen-caret=""
      {...{ [TERMINAL_KEYS_ATTR]: "" }}
      onKeyDown={onKeyDown}
    />
  );
}
