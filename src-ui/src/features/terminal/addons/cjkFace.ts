// The CJK face is fetched piece by piece as its characters first appear.

import type { PaneAddon } from "./context";
import { CJK_FONT } from "../terminalLook";

// Chinese, Japanese and Korean characters: the ideographs, kana, Hangul and
// full-width forms that the embedded CJK face draws.
const CJK_CHARS =
  /[\u2e80-\u2fdf\u3000-\u30ff\u3100-\u31ff\u3200-\u9fff\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]/g;

/**
 * The embedded CJK face comes in over a hundred pieces split by character
 * range. A page element asks for a piece when it needs one, but the terminal
 * draws on a canvas, which only uses what is already loaded, and xterm.js
 * keeps each glyph it drew. So the pane shows each drawn row to this loader:
 * the first time a CJK character appears it asks for the pieces that cover
 * it, and once they have arrived the terminal draws its glyphs again.
 */
export class CjkFaceLoader {
  private readonly asked = new Set<string>();
  private disposed = false;

  constructor(
    private readonly load: (text: string) => Promise<readonly unknown[]>,
    private readonly redraw: (text: string) => void,
  ) {}

  see(text: string): void {
    if (this.disposed) return;
    let fresh = "";
    for (const m of text.matchAll(CJK_CHARS)) {
      if (this.asked.has(m[0])) continue;
      this.asked.add(m[0]);
      fresh += m[0];
    }
    if (!fresh) return;
    this.load(fresh).then(
      (faces) => {
        if (faces.length > 0 && !this.disposed) this.redraw(fresh);
      },
      () => {},
    );
  }

  dispose(): void {
    this.disposed = true;
  }
}

interface DrawnTerminal {
  rows: number;
  options: { fontSize?: number };
  buffer: {
    active: {
      viewportY: number;
      getLine(y: number): { translateToString(trim?: boolean): string } | undefined;
    };
  };
  onRender(fn: (e: { start: number; end: number }) => void): { dispose(): void };
  clearTextureAtlas(): void;
  refresh(start: number, end: number): void;
}

/**
 * Calls `fn` once a canvas draws `text` in `font` with a face of its own: the
 * web view tells its canvases about a newly loaded face a little after the
 * load has been reported, and a glyph drawn before that would be the box
 * again. Checked once a frame by the width of each character against that of
 * a code point no face has; after about two seconds `fn` runs anyway (a
 * character that the loaded pieces still lack). Returns the function that
 * cancels.
 */
function whenCanvasDraws(font: string, text: string, fn: () => void): () => void {
  const ctx = document.createElement("canvas").getContext("2d");
  let frame = 0;
  let left = 120;
  const drawable = () => {
    if (!ctx) return true;
    ctx.font = font;
    const missing = ctx.measureText("\u0378").width;
    return [...text].every((ch) => ctx.measureText(ch).width !== missing);
  };
  const tick = () => {
    if (drawable() || --left <= 0) fn();
    else frame = requestAnimationFrame(tick);
  };
  frame = requestAnimationFrame(tick);
  return () => cancelAnimationFrame(frame);
}

type WhenDrawable = (font: string, text: string, fn: () => void) => () => void;

/** Feeds every row the terminal draws to a `CjkFaceLoader`; returns the function that stops. */
export function loadCjkFaceOnDemand(
  term: DrawnTerminal,
  fonts: Pick<FontFaceSet, "load"> | undefined = typeof document !== "undefined"
    ? document.fonts
    : undefined,
  whenDrawable: WhenDrawable = whenCanvasDraws,
): () => void {
  if (!fonts || typeof fonts.load !== "function") return () => {};
  const font = () => `${term.options.fontSize ?? 14}px ${CJK_FONT}`;
  const pending = new Set<() => void>();
  const loader = new CjkFaceLoader(
    (text) => fonts.load(font(), text),
    (text) => {
      const cancel = whenDrawable(font(), text, () => {
        pending.delete(cancel);
        term.clearTextureAtlas();
        term.refresh(0, Math.max(0, term.rows - 1));
      });
      pending.add(cancel);
    },
  );
  const sub = term.onRender(({ start, end }) => {
    const buf = term.buffer.active;
    for (let row = start; row <= end; row++)
      loader.see(buf.getLine(buf.viewportY + row)?.translateToString(true) ?? "");
  });
  return () => {
    sub.dispose();
    loader.dispose();
    for (const cancel of pending) cancel();
    pending.clear();
  };
}

export const cjkFace: PaneAddon = {
  attach: ({ term }) => loadCjkFaceOnDemand(term),
};
