// The terminal pane's decisions, kept apart from React and xterm.js so that
// they can be tested on their own: terminal options and palette, renderer
// choice, links, the done-marker scan, the SSH password answer, the exit line
// and the splash.

import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import type { Translate } from "../../base/i18n";
import { AGENTS } from "../../base/tools";
import { TERM_COLOR_SCHEMES } from "../settings/options";

// ---------------------------------------------------------------------------
// Options and palette

export const TERMINAL_BACKGROUNDS: Readonly<Record<string, string>> = {
  dark: "#1a1917",
  light: "#FAFAF7",
  cappuccino: "#1a1a1a",
  sakura: "#1a1520",
  lavender: "#1a1826",
  mint: "#0f1e1c",
  obsidian: "#0a0a0a",
  cobalt: "#0a1020",
  moss: "#0b1612",
};

export function terminalBackground(theme: string): string {
  return Object.prototype.hasOwnProperty.call(TERMINAL_BACKGROUNDS, theme)
    ? TERMINAL_BACKGROUNDS[theme]
    : "#0c0c0c";
}

const DARK_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.3)",
  black: "#0c0c0c",
  red: "#e07070",
  green: "#7ec77e",
  yellow: "#d4a846",
  blue: "#78a8d4",
  magenta: "#b07cc6",
  cyan: "#5fc4c0",
  white: "#e8e4de",
  brightBlack: "#6b6762",
  foreground: "#e8e4de",
};

const LIGHT_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.25)",
  black: "#2d2c2a",
  red: "#cc3333",
  green: "#2d7a2d",
  yellow: "#8a6000",
  blue: "#2952a3",
  magenta: "#7a3d8a",
  cyan: "#1a6b6b",
  white: "#f4f3ee",
  brightBlack: "#9e9c98",
  foreground: "#2d2c2a",
};

export function buildTerminalTheme(
  theme: string,
  hasBg: boolean,
  isClaude: boolean,
  colorScheme: string,
): ITheme {
  const base = theme === "light" ? LIGHT_PALETTE : DARK_PALETTE;
  const background = hasBg ? "rgba(0,0,0,0)" : terminalBackground(theme);
  const scheme = colorScheme ? TERM_COLOR_SCHEMES.find((s) => s.id === colorScheme) : undefined;
  const foreground = scheme ? scheme.fg : base.foreground;
  return {
    ...base,
    background,
    foreground,
    cursor: isClaude ? background : foreground,
    cursorAccent: background,
  };
}

const NERD_FONTS =
  "'CaskaydiaCove Nerd Font', 'JetBrainsMono Nerd Font', 'MesloLGS NF', 'FiraCode Nerd Font', 'Hack Nerd Font'";

/**
 * The embedded CJK faces, after every monospace face: the monospace faces draw
 * what they have, and Chinese, Japanese and Korean text, which none of them
 * covers, is drawn with them instead of empty boxes when the system has no CJK
 * font (the Chinese face has no Hangul: the Korean one draws it). xterm.js
 * gives those characters two cells whatever the face.
 */
const CJK_FONT = "'Noto Sans SC', 'Noto Sans KR'";

export function terminalFontFamily(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  let mono: string;
  if (ua.includes("linux"))
    mono = "'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', 'Liberation Mono'";
  else if (ua.includes("mac")) mono = "ui-monospace, Menlo, Monaco, 'Courier New'";
  else mono = "'Cascadia Mono', Consolas, 'Courier New'";
  return `CascadiaMono, ${NERD_FONTS}, ${mono}, ${CJK_FONT}, monospace`;
}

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

/** How long the cursor keeps blinking after the last key or output. */
export const CURSOR_BLINK_IDLE_MS = 10_000;

interface BlinkingTerminal {
  options: { cursorBlink?: boolean };
  onData(fn: () => void): { dispose(): void };
  onWriteParsed(fn: () => void): { dispose(): void };
}

/**
 * A blinking cursor repaints the terminal twice a second for as long as it
 * blinks; at a quiet prompt that is most of what an idle window costs. As
 * desktop text fields do, the cursor blinks while keys or output come and
 * rests, shown steadily, after ten quiet seconds; the next key or output
 * starts it again. A terminal whose options say not to blink is left alone.
 * Returns the function that stops this.
 */
export function restBlinkWhenIdle(
  term: BlinkingTerminal,
  timers: {
    set: (fn: () => void, ms: number) => ReturnType<typeof setTimeout>;
    clear: (t: ReturnType<typeof setTimeout>) => void;
  } = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) },
): () => void {
  if (!term.options.cursorBlink) return () => {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  const rest = () => {
    timer = null;
    term.options.cursorBlink = false;
  };
  const wake = () => {
    if (timer !== null) timers.clear(timer);
    else if (!term.options.cursorBlink) term.options.cursorBlink = true;
    timer = timers.set(rest, CURSOR_BLINK_IDLE_MS);
  };
  wake();
  const subs = [term.onData(wake), term.onWriteParsed(wake)];
  return () => {
    if (timer !== null) timers.clear(timer);
    for (const s of subs) s.dispose();
  };
}

export function terminalOptions(tool: string, theme: ITheme, userAgent: string): ITerminalOptions {
  return {
    fontSize: 14,
    lineHeight: 1.3,
    letterSpacing: 0,
    fontWeight: "400",
    fontWeightBold: "400",
    fontFamily: terminalFontFamily(userAgent),
    allowTransparency: true,
    customGlyphs: true,
    rescaleOverlappingGlyphs: true,
    cursorStyle: "bar",
    cursorBlink: tool !== "claude",
    scrollback: 5000,
    theme,
  };
}

// ---------------------------------------------------------------------------
// Names and the splash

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

// ---------------------------------------------------------------------------
// Input helpers

/** Every "\r\n" and every lone "\r" become "\n". */
export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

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

// ---------------------------------------------------------------------------
// Renderer choice

const SOFTWARE_RENDERER =
  /llvmpipe|softpipe|swrast|swiftshader|software|microsoft basic render|mesa offscreen/i;
const DEDICATED_GPU = /nvidia|geforce|radeon|amd|rx ?\d|arc ?a/i;

export interface ProbeContext {
  getExtension(name: string): unknown;
  getParameter(p: number): unknown;
}

/**
 * Whether to draw with WebGL. `makeContext` asks a scratch canvas for a
 * "webgl" context, then for "experimental-webgl"; `log`/`warn` take the
 * console lines. `compositing` tells whether the window composites: without
 * it a WebGL canvas shows a new frame only when something else on the page
 * repaints, so output that arrives while the page is quiet would stay
 * undrawn. A renderer name the engine masks (it answers "Apple GPU" on any
 * machine then) says nothing about the hardware and is not trusted either.
 */
export function chooseWebgl(
  makeContext: (kind: "webgl" | "experimental-webgl") => ProbeContext | null,
  userAgent: string,
  log: (line: string) => void,
  warn: (line: string) => void,
  compositing = true,
): boolean {
  if (!compositing) {
    log("[MirdTerminal] accelerated compositing off → DOM renderer");
    return false;
  }
  try {
    const gl = makeContext("webgl") ?? makeContext("experimental-webgl");
    if (!gl) {
      log("[MirdTerminal] WebGL unavailable → DOM renderer");
      return false;
    }
    const info = gl.getExtension("WEBGL_debug_renderer_info") as {
      UNMASKED_RENDERER_WEBGL: number;
    } | null;
    if (!info) {
      log(
        "[MirdTerminal] GPU info unavailable → DOM renderer (cannot verify hardware acceleration)",
      );
      return false;
    }
    const renderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? "");
    if (isMaskedRenderer(renderer, userAgent)) {
      log(`[MirdTerminal] GPU name masked (${renderer || "empty"}) → DOM renderer`);
      return false;
    }
    const software = SOFTWARE_RENDERER.test(renderer);
    const dedicated = DEDICATED_GPU.test(renderer);
    const useWebgl = !software && (/linux/i.test(userAgent) || dedicated);
    log(
      `[MirdTerminal] GPU: ${renderer} → ${useWebgl ? "WebGL" : "DOM"} (software=${software}, dedicated=${dedicated})`,
    );
    return useWebgl;
  } catch {
    warn("[MirdTerminal] WebGL probe failed → DOM renderer");
    return false;
  }
}

/** The engine's stand-in name (or none) instead of the real renderer's. */
function isMaskedRenderer(renderer: string, userAgent: string): boolean {
  const name = renderer.trim();
  if (name === "") return true;
  return /^apple gpu$/i.test(name) && !/mac os x|macintosh/i.test(userAgent);
}

// ---------------------------------------------------------------------------
// Links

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

// ---------------------------------------------------------------------------
// Escape sequences split across output events

const CSI = /\x1b\[[0-9;?]*[\x40-\x7e]/g;
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const TWO_CHAR = /\x1b[\x40-\x5a\\\]^_]/g;
// An escape sequence that the end of a chunk cut short: kept for the next one.
const INCOMPLETE_TAIL = /\x1b(?:\[[0-9;?]*|\][^\x07\x1b]*\x1b?)?$/;

/**
 * Removes CSI, OSC and two-character escape sequences from a stream of
 * chunks. A sequence cut by the end of a chunk is held back and completed by
 * the next chunk, so its remains never reach the text.
 */
export class EscapeStripper {
  private pending = "";

  push(chunk: string): string {
    let text = this.pending + chunk;
    this.pending = "";
    const tail = INCOMPLETE_TAIL.exec(text);
    if (tail) {
      // An OSC that never ends must not hold back text without limit.
      if (tail[0].length <= 4096) this.pending = tail[0];
      text = text.slice(0, tail.index);
    }
    return text.replace(CSI, "").replace(OSC, "").replace(TWO_CHAR, "");
  }
}

// ---------------------------------------------------------------------------
// Done markers

export const SCAN_BUFFER_LIMIT = 8192;
const MARKER_HINT = "[ZORVIK-DONE:pane";
const MARKER = /\[ZORVIK-DONE:pane(\d+)->pane(\d+)\]/g;

export interface DoneMarker {
  from: number;
  to: number;
}

/** `<tabId>::pane-<n>` gives the tab id; other session ids give null. */
export function agentPaneTabId(sessionId: string): string | null {
  const m = /^(.*)::pane-\d+$/.exec(sessionId);
  return m ? m[1] : null;
}

/**
 * Finds done markers in a pane's output. Each marker is reported once, also
 * when it arrives over several chunks or with escape sequences split between
 * chunks.
 */
export class DoneMarkerScanner {
  private buffer = "";
  private offset = 0;
  private readonly stripper = new EscapeStripper();

  push(chunk: string): DoneMarker[] {
    this.buffer += this.stripper.push(chunk);
    if (this.buffer.length > SCAN_BUFFER_LIMIT) {
      const dropped = this.buffer.length - SCAN_BUFFER_LIMIT;
      this.buffer = this.buffer.slice(dropped);
      this.offset = Math.max(0, this.offset - dropped);
    }
    const rest = this.buffer.slice(this.offset);
    if (!rest.includes(MARKER_HINT)) return [];
    const found: DoneMarker[] = [];
    let end = 0;
    for (const m of rest.matchAll(MARKER)) {
      found.push({ from: Number(m[1]), to: Number(m[2]) });
      end = (m.index ?? 0) + m[0].length;
    }
    this.offset += end;
    return found;
  }
}

export interface MarkerAction {
  /** The reporting pane, whose completion time is recorded. */
  completed: number;
  /** The pane told that the task is complete, if any. */
  notify: number | null;
}

/**
 * What the markers cause, given the tab's panes: only a reporting pane with
 * its sentinel on counts; its target hears of it when the target has its
 * sentinel on, runs a tool and is another pane.
 */
export function markerActions(
  markers: readonly DoneMarker[],
  panes: ReadonlyArray<{ paneIdx: number; tool: string | null; sentinelEnabled?: boolean }>,
): MarkerAction[] {
  const actions: MarkerAction[] = [];
  for (const { from, to } of markers) {
    const source = panes.find((p) => p.paneIdx === from);
    if (!source?.sentinelEnabled) continue;
    const target = panes.find((p) => p.paneIdx === to);
    const notify = target && target.sentinelEnabled && target.tool !== null && to !== from;
    actions.push({ completed: from, notify: notify ? to : null });
  }
  return actions;
}

// ---------------------------------------------------------------------------
// SSH password

export interface RemoteTarget {
  protocol: string;
  host: string;
  username: string;
  password: string;
}

/** The remote tab's connection data; the defaults are those the native side uses. */
export function parseRemoteTarget(toolData: string | null | undefined): RemoteTarget | null {
  if (typeof toolData !== "string") return null;
  let v: unknown;
  try {
    v = JSON.parse(toolData);
  } catch {
    return null;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const text = (k: string, def: string) => (typeof o[k] === "string" ? (o[k] as string) : def);
  return {
    protocol: text("protocol", "ssh"),
    host: text("host", "localhost"),
    username: text("username", "root"),
    password: text("password", ""),
  };
}

const PROMPT_LINE_LIMIT = 1024;

/**
 * Answers ssh's own password prompt for the connection's user and host with
 * the stored password: once, and only while the connection is starting (until
 * the user first types). The prompt is recognised on the whole current output
 * line, so a prompt that arrives in pieces is still recognised, and a
 * "password:" that a remote program prints for something else is not.
 */
export class SshPasswordResponder {
  private line = "";
  private done = false;
  private readonly prompts: string[];
  private readonly stripper = new EscapeStripper();

  constructor(private readonly target: RemoteTarget | null) {
    const t = target;
    const who = t ? `${t.username}@${t.host}`.toLowerCase() : "";
    // OpenSSH's password prompt, and its keyboard-interactive form.
    this.prompts = [`${who}'s password:`, `(${who}) password:`];
    if (!t || t.protocol !== "ssh" || t.password === "" || t.username === "" || t.host === "")
      this.done = true;
  }

  /** The user took over the terminal: no prompt is answered from now on. */
  userTyped(): void {
    this.done = true;
  }

  /** Feeds one output chunk; true when the password is to be sent now. */
  push(chunk: string): boolean {
    if (this.done) return false;
    const text = this.stripper.push(chunk);
    const nl = Math.max(text.lastIndexOf("\n"), text.lastIndexOf("\r"));
    this.line = nl >= 0 ? text.slice(nl + 1) : this.line + text;
    if (this.line.length > PROMPT_LINE_LIMIT) this.line = this.line.slice(-PROMPT_LINE_LIMIT);
    const current = this.line.trimEnd().toLowerCase();
    if (!this.prompts.includes(current)) return false;
    this.done = true;
    return true;
  }

  get password(): string {
    return this.target?.password ?? "";
  }

  /** Nothing more will be answered (no password to give, answered, or the user took over). */
  get finished(): boolean {
    return this.done;
  }
}

// ---------------------------------------------------------------------------
// Output flow

/** Text handed to xterm.js but not yet parsed, above which further output waits. */
export const WRITE_HIGH_WATER = 1 << 21;

/**
 * Hands output to xterm.js in order without ever letting its unparsed backlog
 * grow past a limit: xterm.js throws away data beyond about 50 MB of backlog,
 * which a fast program reaches in seconds. Everything written to a pane goes
 * through here, so the exit line also stays after the last output.
 */
/** Bytes handed to xterm.js in one write at most. */
export const OUTPUT_SLICE = 64 * 1024;

/** Views of `bytes` of at most `size` bytes each (no copies); xterm.js joins split characters. */
export function sliceBytes(bytes: Uint8Array, size: number): Uint8Array[] {
  if (bytes.length <= size) return [bytes];
  const parts: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) parts.push(bytes.subarray(at, at + size));
  return parts;
}

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

/**
 * Hands data to xterm.js in order, keeping at most `highWater` of it unparsed
 * there. Each item's `done` runs once it is parsed, with the time xterm.js
 * spent on it (from its write, or from the previous item's end when it had
 * to wait its turn), or with 0 when it was dropped.
 */
export class OutputPacer {
  private readonly queue: Array<{ data: string | Uint8Array; done?: (busyMs: number) => void }> =
    [];
  private inFlight = 0;
  private queued = 0;
  private closed = false;
  private lastParsedAt = 0;

  constructor(
    private readonly write: (data: string | Uint8Array, parsed: () => void) => void,
    private readonly highWater = WRITE_HIGH_WATER,
    private readonly clock: () => number = now,
  ) {}

  push(data: string | Uint8Array, done?: (busyMs: number) => void): void {
    if (this.closed) {
      done?.(0);
      return;
    }
    this.queue.push({ data, done });
    this.queued += data.length;
    this.pump();
  }

  /** Data waiting for xterm.js, queued or being parsed. */
  get backlog(): number {
    return this.inFlight + this.queued;
  }

  /** Drops what waits; its `done` callbacks still run, since nothing more will draw it. */
  close(): void {
    this.closed = true;
    const waiting = this.queue.splice(0);
    this.queued = 0;
    for (const item of waiting) item.done?.(0);
  }

  private pump(): void {
    while (!this.closed && this.queue.length > 0 && this.inFlight < this.highWater) {
      const item = this.queue.shift()!;
      this.queued -= item.data.length;
      this.inFlight += item.data.length;
      const writtenAt = this.clock();
      this.write(item.data, () => {
        const at = this.clock();
        const busy = Math.max(0, at - Math.max(writtenAt, this.lastParsedAt));
        this.lastParsedAt = at;
        this.inFlight -= item.data.length;
        item.done?.(busy);
        this.pump();
      });
    }
  }
}

// ---------------------------------------------------------------------------
// Exit line

export function exitLine(code: number): string {
  return code === 0
    ? "\r\n\x1b[32m[Process exited normally]\x1b[0m\r\n"
    : `\r\n\x1b[31m[Process exited with code ${code}]\x1b[0m\r\n`;
}

/** How long the exit line waits for the session's last output after the exit code is known. */
export const EXIT_LINE_GRACE_MS = 500;

/**
 * Decides when the exit line is written. The status event closes the
 * session's output but always reports code 0; the exit event carries the
 * child's real code but can overtake the last output. So the line is written
 * once both have come, with the exit event's code, or a short while after the
 * exit event when the output never closes (a background child keeps the
 * terminal open).
 */
export class ExitLineTracker {
  private code: number | null = null;
  private statusSeen = false;
  private written = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly write: (line: string) => void,
    private readonly schedule: (fn: () => void, ms: number) => ReturnType<typeof setTimeout> = (
      fn,
      ms,
    ) => setTimeout(fn, ms),
    private readonly cancel: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  status(): void {
    this.statusSeen = true;
    if (this.code !== null) this.flush();
  }

  exit(code: number): void {
    if (this.code !== null) return;
    this.code = code;
    if (this.statusSeen) this.flush();
    else this.timer = this.schedule(() => this.flush(), EXIT_LINE_GRACE_MS);
  }

  dispose(): void {
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
    this.written = true;
  }

  private flush(): void {
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
    if (this.written || this.code === null) return;
    this.written = true;
    this.write(exitLine(this.code));
  }
}
