// The composer's rules that need no component: where a prompt goes, where the
// composer sits as it moves, shrinks, grows or docks, which image paths the
// draft names, and how pasted image paths are spliced into the draft.

export const MIN_W = 320;
export const MIN_H = 120;
export const DEFAULT_W = 520;
export const DEFAULT_H = 180;
export const BALL = 48;
/** Where the collapse button sits in the header, from the right edge and the top. */
export const COLLAPSE_RIGHT = 20;
export const COLLAPSE_TOP = 14;
export const DEFAULT_DOCK_H = 200;
export const MIN_DOCK_H = 120;
export const HINT_MS = 2500;
export const DRAG_THRESHOLD = 3;
export const TOP_LIMIT = 30;
export const INITIAL_TOP_LIMIT = 40;

export const DOCKED_KEY = "zk-vediva-docked";
export const DOCK_H_KEY = "zk-vediva-dock-h";

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  w: number;
  h: number;
}
export interface Viewport {
  width: number;
  height: number;
}

const AGENT_GRID_TOOLS = new Set(["multi-agent", "two-agent", "three-agent"]);
const SPLIT_GRID_TOOLS = new Set(["two-split", "three-split", "four-split"]);

/**
 * The terminal session a prompt for this tab goes to: the tab itself, or the
 * focused pane of a grid tab; null for a grid with no pane focused yet.
 */
export function sendTarget(
  tab: { id: string; tool: string | null },
  focusedPane: (tabId: string) => number | undefined,
): string | null {
  if (tab.tool !== null && AGENT_GRID_TOOLS.has(tab.tool)) {
    const n = focusedPane(tab.id);
    return n === undefined ? null : `${tab.id}::pane-${n}`;
  }
  if (tab.tool !== null && SPLIT_GRID_TOOLS.has(tab.tool)) {
    const n = focusedPane(tab.id);
    return n === undefined ? null : `${tab.id}::split-${n}`;
  }
  return tab.id;
}

/** Where the composer opens: just below the terminal's cursor when it is known. */
export function initialPosition(cursor: Point | null, vp: Viewport): Point {
  if (!cursor) return { x: 120, y: 120 };
  return {
    x: Math.max(8, Math.min(cursor.x, vp.width - DEFAULT_W - 8)),
    y: Math.max(INITIAL_TOP_LIMIT, Math.min(cursor.y, vp.height - DEFAULT_H - 8)),
  };
}

/** The position while moving by (dx, dy) from `start`, kept inside the window. */
export function dragPosition(start: Point, dx: number, dy: number, box: Size, vp: Viewport): Point {
  return {
    x: Math.min(Math.max(0, start.x + dx), Math.max(0, vp.width - box.w)),
    y: Math.min(Math.max(TOP_LIMIT, start.y + dy), Math.max(TOP_LIMIT, vp.height - box.h)),
  };
}

/** The size while dragging the resize corner by (dx, dy) from `start`. */
export function resizeSize(start: Size, dx: number, dy: number, pos: Point, vp: Viewport): Size {
  return {
    w: Math.max(MIN_W, Math.min(start.w + dx, vp.width - pos.x)),
    h: Math.max(MIN_H, Math.min(start.h + dy, vp.height - pos.y)),
  };
}

/** The dock height while dragging its top strip from `startY` to `pointerY`. */
export function dockResize(startH: number, startY: number, pointerY: number, vp: Viewport): number {
  return Math.max(MIN_DOCK_H, Math.min(startH + (startY - pointerY), Math.floor(0.7 * vp.height)));
}

/** A stored dock height, or the default when it is missing or unusable. */
export function storedDockHeight(stored: string | null): number {
  if (stored === null || stored.trim() === "") return DEFAULT_DOCK_H;
  const n = Number(stored);
  return Number.isFinite(n) && n >= MIN_DOCK_H ? n : DEFAULT_DOCK_H;
}

/** The ball's place when collapsing: it covers the collapse button. */
export function collapsedPosition(pos: Point, size: Size): Point {
  return {
    x: pos.x + size.w - COLLAPSE_RIGHT - BALL / 2,
    y: pos.y + COLLAPSE_TOP - BALL / 2,
  };
}

/** The composer's place when the ball at `ball` expands, kept inside the window. */
export function expandedPosition(ball: Point, size: Size, vp: Viewport): Point {
  const x = ball.x + BALL / 2 - (size.w - COLLAPSE_RIGHT);
  const y = ball.y + BALL / 2 - COLLAPSE_TOP;
  return {
    x: Math.max(8, Math.min(x, vp.width - size.w - 8)),
    y: Math.max(TOP_LIMIT, Math.min(y, vp.height - size.h - 8)),
  };
}

// An absolute path ("/..." or a drive letter) ending in an image extension,
// with no white space, quote, backquote or angle bracket inside; the shortest
// such run wins.
const IMAGE_PATH = /(?:\/|[a-z]:[\\/])[^\s"'`<>]*?\.(?:png|jpe?g|gif|webp|bmp)/gi;

/** The distinct image paths the text names, in order of first appearance. */
export function imagePathsIn(text: string): string[] {
  const seen = new Set<string>();
  for (const m of text.matchAll(IMAGE_PATH)) seen.add(m[0]);
  return [...seen];
}

/** The file extension the native side is asked to save a clipboard image under. */
export function imageExtension(mimeType: string): string {
  const slash = mimeType.indexOf("/");
  const ext = (slash >= 0 ? mimeType.slice(slash + 1) : "").toLowerCase();
  return ext === "" ? "png" : ext;
}

/**
 * The text that replaces the selection when images are pasted: their paths
 * separated by spaces, and set apart by a space from a neighbouring word.
 */
export function pathsInsertion(before: string, after: string, paths: string[]): string {
  let text = paths.join(" ");
  if (before !== "" && !/\s$/.test(before)) text = " " + text;
  if (after !== "" && !/^\s/.test(after)) text = text + " ";
  return text;
}

/** The draft with [start, end) replaced by `text`, and where the caret goes after it. */
export function replaceRange(
  draft: string,
  start: number,
  end: number,
  text: string,
): { draft: string; caret: number } {
  return { draft: draft.slice(0, start) + text + draft.slice(end), caret: start + text.length };
}
