// The game catalogue of the maker's web service and the rules of the DOS
// player that need no screen: which catalogue a language reads, which
// downloads are taken, how keys reach the emulator, and the splash.

import { UPDATE_BASE_URL } from "../../base/service";
import type { GameCatalogEntry } from "./games";

export interface GameCatalog {
  version: number;
  catalogs: Record<string, GameCatalogEntry[]>;
  game_configs?: Record<string, Record<string, unknown>>;
}

const EMPTY: GameCatalog = { version: 0, catalogs: {} };

/** The largest bundle taken from the service; DOS games are far smaller. */
export const MAX_BUNDLE_BYTES = 256 * 1024 * 1024;

// The service's base address: the build setting, which test drivers may
// replace (only when the shell runs the page for them).
let serviceBase: string = UPDATE_BASE_URL;
let shared: Promise<GameCatalog> | null = null;

export function gameServiceBase(): string {
  return serviceBase;
}

/** For test drivers: another service address, and the next request fetches again. */
export function setGameServiceBase(base: string): void {
  serviceBase = base;
  shared = null;
}

function asCatalog(v: unknown): GameCatalog {
  if (!v || typeof v !== "object") return EMPTY;
  const o = v as Record<string, unknown>;
  const catalogs =
    o.catalogs && typeof o.catalogs === "object" && !Array.isArray(o.catalogs)
      ? (o.catalogs as Record<string, GameCatalogEntry[]>)
      : {};
  const out: GameCatalog = {
    version: typeof o.version === "number" ? o.version : 0,
    catalogs,
  };
  if (o.game_configs && typeof o.game_configs === "object" && !Array.isArray(o.game_configs))
    out.game_configs = o.game_configs as Record<string, Record<string, unknown>>;
  return out;
}

/**
 * The catalogue, fetched once per page: later and concurrent callers share
 * the one fetch, and a failed fetch stays an empty catalogue. Without a
 * configured service there is no catalogue at all.
 */
export function fetchGameCatalog(): Promise<GameCatalog> {
  if (!shared) {
    const base = serviceBase;
    shared = !base
      ? Promise.resolve(EMPTY)
      : fetch(`${base}/play/game.json`)
          .then((r) => (r.ok ? r.json() : EMPTY))
          .then(asCatalog, () => EMPTY);
  }
  return shared;
}

/** The entries for a language: its own list, its base language's, "default", or none. */
export function pickCatalog(catalog: GameCatalog, lang: string): GameCatalogEntry[] {
  const lists = catalog.catalogs;
  const own = (k: string) =>
    Object.prototype.hasOwnProperty.call(lists, k) ? lists[k] : undefined;
  const picked = own(lang) ?? own(lang.split("-")[0]) ?? own("default") ?? [];
  const list = Array.isArray(picked) ? picked : [];
  const configs = catalog.game_configs;
  if (!configs) return list;
  return list.map((e) => {
    const id = typeof e.id === "string" ? e.id : undefined;
    const config =
      id !== undefined && Object.prototype.hasOwnProperty.call(configs, id)
        ? configs[id]
        : undefined;
    return config && typeof config === "object" ? ({ ...e, ...config } as GameCatalogEntry) : e;
  });
}

export async function loadGameCatalog(lang: string): Promise<GameCatalogEntry[]> {
  return pickCatalog(await fetchGameCatalog(), lang);
}

/** Names a bundle may be cached under: letters, digits, ".", "_" and "-". */
export function validBundleName(name: string): boolean {
  return /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,254}$/.test(name);
}

function isLoopback(u: URL): boolean {
  return u.hostname === "127.0.0.1" || u.hostname === "localhost" || u.hostname === "[::1]";
}

/** Whether a bundle may be downloaded from `url`: only over http(s) from the configured service's origin. */
export function downloadAllowed(url: string, base: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return false;
  let b: URL;
  try {
    b = new URL(base);
  } catch {
    return false;
  }
  // A service on the loopback interface (a local test server) may name
  // any loopback port; no other service may send the page there.
  return b.origin === u.origin || (isLoopback(b) && isLoopback(u));
}

/**
 * Reads a download whole, refusing more than the cap. The announced length
 * counts the bytes sent, which for a compressed response are not the bytes
 * the body decodes to, so it is used only to refuse a download that is too
 * large from the start; a body cut short of it fails to read in the network
 * layer, and what arrives must still be a whole archive (see looksLikeBundle).
 */
export async function readDownload(
  response: Response,
  cap = MAX_BUNDLE_BYTES,
): Promise<Uint8Array> {
  const announced = response.headers.get("content-length");
  const expected = announced !== null && /^\d+$/.test(announced) ? Number(announced) : null;
  if (expected !== null && expected > cap) throw new Error(`Bundle too large: ${expected} bytes`);
  const body = new Uint8Array(await response.arrayBuffer());
  if (body.length > cap) throw new Error(`Bundle too large: ${body.length} bytes`);
  return body;
}

/**
 * Whether bytes can be a bundle at all: a zip archive, which begins with a
 * local file header and ends with its end-of-central-directory record. The
 * emulator starts on anything and shows a black screen for the rest.
 */
export function looksLikeBundle(bytes: Uint8Array): boolean {
  if (bytes.length < 22) return false;
  if (bytes[0] !== 0x50 || bytes[1] !== 0x4b || bytes[2] !== 0x03 || bytes[3] !== 0x04)
    return false;
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let i = bytes.length - 22; i >= lowest; i--)
    if (
      bytes[i] === 0x50 &&
      bytes[i + 1] === 0x4b &&
      bytes[i + 2] === 0x05 &&
      bytes[i + 3] === 0x06
    )
      return true;
  return false;
}

// --- keys

const BY_CODE: Record<string, number> = {
  ArrowLeft: 37,
  ArrowUp: 38,
  ArrowRight: 39,
  ArrowDown: 40,
  Enter: 13,
  NumpadEnter: 13,
  Space: 32,
  Escape: 27,
  Backspace: 8,
  Tab: 9,
  ShiftLeft: 16,
  ShiftRight: 16,
  ControlLeft: 17,
  ControlRight: 17,
  AltLeft: 18,
  AltRight: 18,
};

/** The legacy key code of a physical key, for events that carry none (IME, 229 or 0). */
export function codeOfPhysicalKey(code: string): number | null {
  if (code in BY_CODE) return BY_CODE[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return 111 + Number(m[1]);
  return null;
}

const GLFW: Record<number, number> = {
  8: 259,
  9: 258,
  13: 257,
  16: 340,
  17: 341,
  18: 342,
  19: 284,
  27: 256,
  33: 266,
  34: 267,
  35: 269,
  36: 268,
  37: 263,
  38: 265,
  39: 262,
  40: 264,
  45: 260,
  46: 261,
  144: 282,
  145: 281,
};

/** The emulator's (GLFW) key code for a legacy key code. */
export function toGlfwKey(keyCode: number): number {
  if (keyCode >= 112 && keyCode <= 123) return 290 + (keyCode - 112);
  return GLFW[keyCode] ?? keyCode;
}

/** The key code a key event sends to the game, or null when it sends none. */
export function gameKeyCode(e: { keyCode: number; code: string; key: string }): number | null {
  if (e.key === "F9" || e.key === "F10" || e.key === "F12") return null;
  if (e.code === "F9" || e.code === "F10" || e.code === "F12") return null;
  let code = e.keyCode;
  if (code === 229 || code === 0) {
    const physical = codeOfPhysicalKey(e.code);
    if (physical === null) return null;
    code = physical;
  }
  if (code === 120 || code === 121 || code === 123) return null;
  return toGlfwKey(code);
}

// --- splash

export const SPLASH_MIN_MS = 4000;
export const SPLASH_MIN_FRAMES = 30;
export const SPLASH_FADE_MS = 600;

/** True on the frame at which the splash starts to fade. */
export function splashDone(elapsedMs: number, frames: number): boolean {
  return elapsedMs > SPLASH_MIN_MS && frames > SPLASH_MIN_FRAMES;
}

export function splashTitle(name: string, title: string | undefined, lang: string): string {
  if (title) return title;
  const zh = lang.startsWith("zh");
  if (/pal/i.test(name)) return zh ? "仙剑奇侠传" : "Sword and Fairy";
  if (/stardom/i.test(name)) return zh ? "明星志愿" : "Stardom";
  return name.replace(/\.jsdos$/i, "").replace(/[_-]/g, " ");
}

/** "zh" when the text holds CJK, kana or Hangul characters, else "en". */
export function labelLang(text: string): "zh" | "en" {
  return /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uf900-\ufaff]/.test(text) ? "zh" : "en";
}

/** RGB triplets to RGBA with alpha 255, into `out`. */
export function rgbToRgba(rgb: Uint8Array, out: Uint8ClampedArray): void {
  const n = Math.min(rgb.length / 3, out.length / 4);
  for (let i = 0, j = 0, k = 0; i < n; i++, j += 3, k += 4) {
    out[k] = rgb[j];
    out[k + 1] = rgb[j + 1];
    out[k + 2] = rgb[j + 2];
    out[k + 3] = 255;
  }
}
