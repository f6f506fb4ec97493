// Addresses in the terminal's text become links: web addresses open in the
// user's browser, file addresses in the desktop's file manager, both through
// the native side.

import type { IBufferLine, ILink } from "@xterm/xterm";
import { openUrl, showInFolder } from "../../../base/api";
import { cellText, findLinks, linkColumns, linkTarget } from "../paneLogic";
import type { PaneAddon } from "./context";

function lineCells(line: IBufferLine): Array<{ chars: string; width: number }> {
  const cells: Array<{ chars: string; width: number }> = [];
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x);
    cells.push(cell ? { chars: cell.getChars(), width: cell.getWidth() } : { chars: "", width: 1 });
  }
  return cells;
}

/** The links on buffer line `y` (1-based, as xterm.js asks for them). */
export function linksOnLine(line: IBufferLine, y: number): ILink[] {
  const ct = cellText(lineCells(line));
  return findLinks(ct.text).map((m) => {
    const cols = linkColumns(ct, m);
    return {
      text: m.text,
      range: { start: { x: cols.start, y }, end: { x: cols.end, y } },
      activate: () => {
        const target = linkTarget(m.text);
        const opened = target.kind === "url" ? openUrl(target.url) : showInFolder(target.path);
        opened.catch(() => {});
      },
    };
  });
}

export const links: PaneAddon = {
  attach({ term }) {
    const provider = term.registerLinkProvider({
      provideLinks(y, callback) {
        const line = term.buffer.active.getLine(y - 1);
        if (!line) return callback(undefined);
        const found = linksOnLine(line, y);
        callback(found.length ? found : undefined);
      },
    });
    return () => provider.dispose();
  },
};
