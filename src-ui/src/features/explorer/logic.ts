// The explorer's pure rules: icons, size badges, listing order, path texts,
// the menu's placement, the clipboard of file operations and the refusal
// shown under a node.

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
}

export interface DriveInfo {
  path: string;
  label: string;
  kind: string;
}

/** Icon themes whose icons are drawn as a mask filled with the accent colour. */
export const MASK_TINT_THEMES: readonly string[] = ["devicon"];

export function isMaskTintTheme(theme: string): boolean {
  return MASK_TINT_THEMES.includes(theme);
}

const ICONS: Record<string, string> = {
  rs: "rs.svg",
  js: "js.svg",
  jsx: "jsx.svg",
  ts: "ts.svg",
  tsx: "tsx.svg",
  py: "py.svg",
  pyw: "py.svg",
  go: "go.svg",
  java: "java.svg",
  c: "c.svg",
  cpp: "cpp.svg",
  h: "cpp.svg",
  html: "html.svg",
  css: "css.svg",
  json: "json.svg",
  md: "md.svg",
  toml: "toml.svg",
  sh: "sh.svg",
};

/** The icon file of a file name: by the text after its last ".", lower-cased. */
export function fileIcon(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.prototype.hasOwnProperty.call(ICONS, ext) ? ICONS[ext] : "file.svg";
}

export function iconUrl(theme: string, file: string): string {
  return `/icons/themes/${theme}/${file}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

/** Folders first, then by the page's locale-aware comparison of the names. */
export function sortEntries(entries: readonly DirEntry[]): DirEntry[] {
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

/** A folder text as the explorer compares them: "/" separators, no trailing "/". */
export function normDir(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const trimmed = slashed.replace(/\/+$/, "");
  return trimmed === "" && slashed.startsWith("/") ? "/" : trimmed;
}

/** The path without its last part (either separator counting). */
export function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return path;
  return cut === 0 ? "/" : path.slice(0, cut);
}

/**
 * Where the selection of a name being renamed ends: a file's name before its
 * extension, so typing replaces the name and keeps the kind, as file
 * managers do. A folder, a dot-file (".bashrc") or a name without an
 * extension is selected whole.
 */
export function renameSelectionEnd(name: string, isDir: boolean): number {
  if (isDir) return name.length;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : name.length;
}

/** `path` relative to `base` when it lies inside it, else `path` itself. */
export function relativeTo(path: string, base: string | null | undefined): string {
  if (!base) return path;
  const b = normDir(base);
  const p = normDir(path);
  if (p === b) return ".";
  const prefix = b === "/" ? "/" : `${b}/`;
  return p.startsWith(prefix) ? p.slice(prefix.length) : path;
}

export const MENU_WIDTH = 220;
export const MENU_HEIGHT = 320;

/**
 * Where the menu's top-left corner goes for a pointer at (x, y) in a window
 * of width × height: at the pointer, or ending at it where the menu would
 * pass the bottom or right edge, never above or left of the window.
 */
export function menuPlacement(
  x: number,
  y: number,
  width: number,
  height: number,
): { left: number; top: number } {
  const top = y + MENU_HEIGHT > height ? Math.max(0, y - MENU_HEIGHT) : y;
  const left = x + MENU_WIDTH > width ? Math.max(0, x - MENU_WIDTH) : x;
  return { left, top };
}

export interface FsClipboard {
  action: "cut" | "copy";
  path: string;
}

let clipboard: FsClipboard | null = null;
const clipboardListeners = new Set<() => void>();

/** The file clipboard every tree shares; it lasts until the page reloads. */
export const fsClipboard = {
  get(): FsClipboard | null {
    return clipboard;
  },
  set(value: FsClipboard | null): void {
    clipboard = value;
    for (const l of clipboardListeners) l();
  },
  subscribe(listener: () => void): () => void {
    clipboardListeners.add(listener);
    return () => clipboardListeners.delete(listener);
  },
};

export interface ExplorerNotice {
  /** The node the user acted on, as `normDir` gives it. */
  path: string;
  text: string;
}

/** How long a refusal stays under the node it concerns. */
export const NOTICE_MS = 8000;

let notice: ExplorerNotice | null = null;
let noticeTimer: ReturnType<typeof setTimeout> | null = null;
const noticeListeners = new Set<() => void>();

/** The error text of a rejected command: its message, or the rejection as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

/**
 * The last refusal of a file operation, shown under the node the user acted
 * on: the native side's own text, until the next one, a click on it or
 * `NOTICE_MS` later.
 */
export const explorerNotice = {
  get(): ExplorerNotice | null {
    return notice;
  },
  show(path: string, error: unknown): void {
    notice = { path: normDir(path), text: errorText(error) };
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => explorerNotice.clear(), NOTICE_MS);
    for (const l of noticeListeners) l();
  },
  clear(): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = null;
    if (notice === null) return;
    notice = null;
    for (const l of noticeListeners) l();
  },
  subscribe(listener: () => void): () => void {
    noticeListeners.add(listener);
    return () => noticeListeners.delete(listener);
  },
};

/** Asks every open view of `dir` to list it again. */
export function refreshDir(dir: string): void {
  window.dispatchEvent(new CustomEvent("fs-refresh", { detail: { dirPath: dir } }));
}

/** The shimmer rows shown while the root listing loads. */
export function shimmerRows(): { opacity: number; width: number }[] {
  return Array.from({ length: 12 }, (_, i) => ({
    opacity: Math.max(0.1, 1 - 0.08 * i),
    width: 30 + ((7 * i) % 40),
  }));
}
