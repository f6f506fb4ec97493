// Addresses in the terminal's text become links: web addresses open in the
// user's browser, file addresses in the desktop's file manager, both through
// the native side.

import type { IBufferLine, ILink } from "@xterm/xterm";
import { openUrl, showInFolder } from "../../../base/api";
import type { PaneAddon, PaneContext } from "./context";

export interface LinkMatch {
  text: string;
  /** Index of the first character in the searched text. */
  index: number;
}

// Web addresses and this machine's file addresses: what the native side can
// open. (A Windows drive path names nothing here, so none is underlined.)
const LINK_PATTERN = /(?:https?:\/\/|file:\/\/\/)[^\s<>()"']+/g;
const PREFIX = /^(?:https?:\/\/|file:\/\/\/)/;

/** Every link of one line, left to right, with trailing ")", "," and "." cut off. */
export function findLinks(line: string): LinkMatch[] {
  const found: LinkMatch[] = [];
  for (const m of line.matchAll(LINK_PATTERN)) {
    const text = m[0].replace(/[),.]+$/, "");
    // Only the prefix left after the cut: nothing to open.
    if (text.replace(PREFIX, "") === "") continue;
    found.push({ text, index: m.index ?? 0 });
  }
  return found;
}

export interface CellText {
  text: string;
  /** For each UTF-16 unit of `text`, the first and last 0-based column of its cell. */
  firstCol: number[];
  lastCol: number[];
}

/**
 * The text of a terminal line with the columns of its characters. Wide
 * characters (CJK) fill two columns, so string positions and columns differ
 * once one stands before a link.
 */
export function cellText(cells: ReadonlyArray<{ chars: string; width: number }>): CellText {
  let text = "";
  const firstCol: number[] = [];
  const lastCol: number[] = [];
  cells.forEach((cell, col) => {
    if (cell.width === 0) return; // the right half of a wide character
    const chars = cell.chars === "" ? " " : cell.chars;
    text += chars;
    for (let i = 0; i < chars.length; i++) {
      firstCol.push(col);
      lastCol.push(col + Math.max(1, cell.width) - 1);
    }
  });
  return { text, firstCol, lastCol };
}

/** 1-based inclusive columns of a link found in `cellText(...).text`. */
export function linkColumns(ct: CellText, m: LinkMatch): { start: number; end: number } {
  return {
    start: ct.firstCol[m.index] + 1,
    end: ct.lastCol[m.index + m.text.length - 1] + 1,
  };
}

/**
 * What activating a link does: a web address goes to the browser
 * (`open_url`); a file address opens its folder (or the folder holding its
 * file) in the desktop's file manager, as the explorer's "show in folder"
 * does, since the browser path refuses file addresses. The path is the
 * address's percent-decoded path (kept as written when it does not decode).
 */
export type LinkTarget = { kind: "url"; url: string } | { kind: "folder"; path: string };

export function linkTarget(text: string): LinkTarget {
  if (!/^file:\/\/\//i.test(text)) return { kind: "url", url: text };
  const raw = text.slice("file://".length);
  try {
    return { kind: "folder", path: decodeURIComponent(raw) };
  } catch {
    return { kind: "folder", path: raw };
  }
}

function lineCells(line: IBufferLine): Array<{ chars: string; width: number }> {
  const cells: Array<{ chars: string; width: number }> = [];
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x);
    cells.push(cell ? { chars: cell.getChars(), width: cell.getWidth() } : { chars: "", width: 1 });
  }
  return cells;
}

/** How long the reason a link did not open stays in the pane. */
export const LINK_NOTICE_MS = 8000;

/** The error text of a rejected command: its message, or the rejection as text. */
function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

/**
 * Says in the pane why a link did not open: the native side's own text, as
 * the explorer shows it, until a click on it, the next one or
 * `LINK_NOTICE_MS` later.
 */
export function showLinkNotice(ctx: Pick<PaneContext, "wrap" | "later">, error: unknown): void {
  const wrap = ctx.wrap();
  if (!wrap) return;
  wrap.querySelector(":scope > .term-link-notice")?.remove();
  const notice = document.createElement("div");
  notice.className = "term-link-notice";
  notice.setAttribute("role", "alert");
  notice.textContent = errorText(error);
  notice.addEventListener("mousedown", (e) => {
    e.stopPropagation();
    notice.remove();
  });
  wrap.appendChild(notice);
  ctx.later(() => notice.remove(), LINK_NOTICE_MS);
}

/** The links on buffer line `y` (1-based, as xterm.js asks for them). */
export function linksOnLine(
  line: IBufferLine,
  y: number,
  onFailure: (error: unknown) => void = () => {},
): ILink[] {
  const ct = cellText(lineCells(line));
  return findLinks(ct.text).map((m) => {
    const cols = linkColumns(ct, m);
    return {
      text: m.text,
      range: { start: { x: cols.start, y }, end: { x: cols.end, y } },
      activate: () => {
        const target = linkTarget(m.text);
        const opened = target.kind === "url" ? openUrl(target.url) : showInFolder(target.path);
        opened.catch(onFailure);
      },
    };
  });
}

export const links: PaneAddon = {
  attach(ctx) {
    const { term } = ctx;
    const provider = term.registerLinkProvider({
      provideLinks(y, callback) {
        const line = term.buffer.active.getLine(y - 1);
        if (!line) return callback(undefined);
        const found = linksOnLine(line, y, (e) => showLinkNotice(ctx, e));
        callback(found.length ? found : undefined);
      },
    });
    return () => provider.dispose();
  },
};
