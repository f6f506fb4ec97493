// A pane's name and its splash: the label shown while the program starts and
// when the splash gives way to the program's own screen.

import type { Translate } from "../../base/i18n";
import { AGENTS } from "../../base/tools";

const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  ...Object.fromEntries(AGENTS.map((a) => [a.key, a.name])),
  installer: "Zorvik Installer",
};

/** The tool's display name when the mounting part gives none; undefined for unknown tools. */
export function toolDisplayName(tool: string, t: Translate): string | undefined {
  if (tool === "remote") return t("tool.remote");
  if (tool === "terminal") return t("tool.terminal");
  return Object.prototype.hasOwnProperty.call(DISPLAY_NAMES, tool)
    ? DISPLAY_NAMES[tool]
    : undefined;
}

export function splashLabel(tool: string, toolName: string | undefined, t: Translate): string {
  if (tool === "insights_prerun") return `${t("tool.lumzid")} (1/2)`;
  if (tool === "lumzid") return `${t("tool.lumzid")} (2/2)`;
  return toolName || toolDisplayName(tool, t) || "Loading";
}

export interface SplashFacts {
  elapsedMs: number;
  exited: boolean;
  startFailed: boolean;
  altScreen: boolean;
  tool: string;
  /** How long the program has printed nothing since its last output; null before any. */
  quietMs: number | null;
  /** The terminal's screen shows something other than blanks. */
  screenDrawn: boolean;
  /** The user has typed or pasted into the pane. */
  typed: boolean;
}

/**
 * How long a program that has drawn must then stay quiet for its screen to
 * count as ready: an agent that draws inline (no alternate screen) waits at
 * its prompt once its output pauses, and a shell's prompt comes in one
 * burst. Output that draws nothing (a title, mode switches) does not count:
 * agents send such sequences at once and draw only seconds later.
 */
export const SPLASH_QUIET_MS = 400;

export function splashShouldHide(f: SplashFacts): boolean {
  if (f.elapsedMs < 800) return false;
  if (f.exited || f.startFailed || f.altScreen || f.typed) return true;
  if (f.screenDrawn && f.quietMs !== null && f.quietMs >= SPLASH_QUIET_MS) return true;
  return f.elapsedMs > (f.tool === "terminal" ? 3000 : 15000);
}

/** The part of a terminal's screen that `screenShowsText` reads. */
export interface ScreenLines {
  rows: number;
  buffer: {
    active: {
      viewportY: number;
      getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
    };
  };
}

/** Whether any line on the terminal's screen holds something other than blanks. */
export function screenShowsText(term: ScreenLines): boolean {
  const buf = term.buffer.active;
  for (let y = 0; y < term.rows; y++) {
    if (
      buf
        .getLine(buf.viewportY + y)
        ?.translateToString(true)
        .trim()
    )
      return true;
  }
  return false;
}

/** Alternate-screen flag after a chunk: switching on is tested first, off second. */
export function nextAltScreen(current: boolean, chunk: string | Uint8Array): boolean {
  let flag = current;
  if (contains(chunk, "\x1b[?1049h") || contains(chunk, "\x1b[?47h")) flag = true;
  if (contains(chunk, "\x1b[?1049l") || contains(chunk, "\x1b[?47l")) flag = false;
  return flag;
}

/** Whether `chunk` holds `ascii` (text, or its bytes), without decoding bytes. */
function contains(chunk: string | Uint8Array, ascii: string): boolean {
  if (typeof chunk === "string") return chunk.includes(ascii);
  const first = ascii.charCodeAt(0);
  for (let at = chunk.indexOf(first); at !== -1; at = chunk.indexOf(first, at + 1)) {
    let i = 1;
    while (i < ascii.length && chunk[at + i] === ascii.charCodeAt(i)) i++;
    if (i === ascii.length) return true;
  }
  return false;
}
