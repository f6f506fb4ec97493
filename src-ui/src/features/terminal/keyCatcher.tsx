// Between the click that opens a terminal tab and the moment its pane has
// loaded and taken the keyboard, keys would land nowhere: the clicked card is
// gone and the terminal does not exist yet. An unseen field holds the
// keyboard meanwhile and keeps what is typed for the pane to send first.

import { useLayoutEffect, useRef, type KeyboardEvent } from "react";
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
    if (active) ref.current?.focus();
    // Only when the tab first shows: later the terminal itself has the keyboard.
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
      onKeyDown={onKeyDown}
    />
  );
}
