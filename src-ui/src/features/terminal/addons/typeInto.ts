// Other parts of the page (such as another pane's done-marker relay) type
// into this pane through the paste registry: the text is pasted and Enter
// follows once the program has drawn it (the native side presses it, and for
// a program that reports its state makes sure a turn started). They can also
// ask where its cursor is.

import { isNativeShell } from "../../../base/bridge";
import { mirdTerminalSubmitLine } from "../api";
import { registerTerminalPasteApi } from "../bus";
import { normalizeLineEndings } from "../input";
import type { PaneAddon } from "./context";

export interface CursorGeometry {
  rect: { left: number; top: number };
  screenWidth: number | null;
  screenHeight: number | null;
  cols: number;
  rows: number;
  cursorX: number;
  cursorY: number;
}

export function cursorScreenPosition(g: CursorGeometry): { x: number; y: number } {
  const cellW = g.cols > 0 && g.screenWidth !== null ? g.screenWidth / g.cols : 8;
  const cellH = g.rows > 0 && g.screenHeight !== null ? g.screenHeight / g.rows : 17;
  return {
    x: g.rect.left + 24 + g.cursorX * cellW,
    y: g.rect.top + 20 + g.cursorY * cellH + cellH + 4,
  };
}

/** How long after the pasted text its Enter is sent where the native side cannot pace it. */
export const ENTER_AFTER_PASTE_MS = 150;

/** The bytes a paste of `text` sends: line breaks as Enter, bracketed when the program asked. */
export function pasteBytes(text: string, bracketed: boolean): string {
  const body = normalizeLineEndings(text).replace(/\n/g, "\r");
  return bracketed ? `\x1b[200~${body}\x1b[201~` : body;
}

export const typeInto: PaneAddon = {
  attach(ctx) {
    const { term, sessionId } = ctx;
    let attached = true;
    const unregister = registerTerminalPasteApi(sessionId, {
      paste: (text) => {
        if (!attached) return false;
        const fallback = () => {
          ctx.paste(text);
          ctx.later(() => ctx.input("\r"), ENTER_AFTER_PASTE_MS);
        };
        if (!isNativeShell || !text) {
          fallback();
          return true;
        }
        mirdTerminalSubmitLine(sessionId, pasteBytes(text, term.modes.bracketedPasteMode)).then(
          (r) => {
            if (r?.status === "not_submitted")
              console.warn(
                `[MirdTerminal] typed into ${sessionId} but not submitted (no turn started): ${text}`,
              );
          },
          (e: unknown) => {
            // Not typed at all (a session not started yet, or gone): the
            // pane's own paste queues it until the session is there.
            console.warn(`[MirdTerminal] could not type into ${sessionId}: ${String(e)}`);
            if (attached) fallback();
          },
        );
        return true;
      },
      cursorScreenPos: () => {
        const wrap = ctx.wrap();
        if (!attached || !wrap) return null;
        const screen = term.element?.querySelector<HTMLElement>(".xterm-screen") ?? null;
        const rect = wrap.getBoundingClientRect();
        return cursorScreenPosition({
          rect,
          screenWidth: screen ? screen.getBoundingClientRect().width : null,
          screenHeight: screen ? screen.getBoundingClientRect().height : null,
          cols: term.cols,
          rows: term.rows,
          cursorX: term.buffer.active.cursorX,
          cursorY: term.buffer.active.cursorY,
        });
      },
    });
    return () => {
      attached = false;
      unregister();
    };
  },
};
