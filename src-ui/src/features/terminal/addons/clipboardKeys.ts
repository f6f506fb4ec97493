// Copy and paste from the keyboard. Ctrl+Shift+C and Ctrl+Shift+V always
// mean the clipboard; plain Ctrl+C (Cmd+C on a Mac) copies only while text is
// selected and otherwise reaches the program as an interrupt; plain Ctrl+V
// (Cmd+V) pastes. The context menu uses the same two actions.

import type { Terminal } from "@xterm/xterm";
import { copyText, readText } from "../../../base/bridge";
import type { PaneAddon } from "./context";

export const isMac = () => typeof navigator !== "undefined" && /mac/i.test(navigator.platform);

/** Copies the terminal's selection, if there is one. */
export function copySelection(term: Pick<Terminal, "hasSelection" | "getSelection">): void {
  if (term.hasSelection()) void copyText(term.getSelection());
}

/** Pastes the clipboard's text through `paste`; an empty clipboard pastes nothing. */
export function pasteClipboard(paste: (text: string) => void): void {
  void readText().then((text) => {
    if (text) paste(text);
  });
}

export type ClipboardKeyAction = "copy" | "paste" | null;

/** What a keydown asks of the clipboard; null leaves the key to the terminal. */
export function clipboardKeyAction(
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">,
  hasSelection: boolean,
  mac: boolean,
): ClipboardKeyAction {
  const key = e.key.toLowerCase();
  if (e.ctrlKey && e.shiftKey && key === "c") return "copy";
  if (e.ctrlKey && e.shiftKey && key === "v") return "paste";
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (mod && !e.shiftKey && !e.altKey && key === "c" && hasSelection) return "copy";
  if (mod && !e.shiftKey && !e.altKey && key === "v") return "paste";
  return null;
}

export const clipboardKeys: PaneAddon = {
  attach(ctx) {
    const { term } = ctx;
    return ctx.onKey((e) => {
      const action = clipboardKeyAction(e, term.hasSelection(), isMac());
      if (action === null) return true;
      if (action === "copy") copySelection(term);
      else pasteClipboard(ctx.paste);
      e.preventDefault();
      return false;
    });
  },
};
