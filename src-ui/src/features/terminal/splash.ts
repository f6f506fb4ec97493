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
}

export function splashShouldHide(f: SplashFacts): boolean {
  if (f.elapsedMs < 800) return false;
  if (f.exited || f.startFailed || f.altScreen) return true;
  return f.elapsedMs > (f.tool === "terminal" ? 3000 : 15000);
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
