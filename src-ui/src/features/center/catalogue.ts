// The tool catalogue behind the launchpad and the library, the pins, the last
// folder remembered per tool, the folder label and the games list.

import type { Translate } from "../../app/i18n";
import { storageGet, storageSet } from "../../app/storage";

export type ToolType = "ai-cli" | "utility";

export interface CatalogueEntry {
  key: string;
  /** A fixed label, or the translation key of the label. */
  label: { text: string } | { key: string };
  type: ToolType;
  requiresCwd: boolean;
}

const fixed = (text: string) => ({ text });
const keyed = (key: string) => ({ key });

export const TOOL_CATALOGUE: readonly CatalogueEntry[] = [
  { key: "claude", label: fixed("Claude Code"), type: "ai-cli", requiresCwd: true },
  { key: "opencode", label: fixed("OpenCode"), type: "ai-cli", requiresCwd: true },
  { key: "openclaw", label: fixed("OpenClaw"), type: "ai-cli", requiresCwd: false },
  { key: "codex", label: fixed("Codex CLI"), type: "ai-cli", requiresCwd: true },
  { key: "gemini", label: fixed("Gemini CLI"), type: "ai-cli", requiresCwd: true },
  { key: "qwen", label: fixed("Qwen Code"), type: "ai-cli", requiresCwd: true },
  { key: "hermes", label: fixed("Hermes Agent"), type: "ai-cli", requiresCwd: false },
  { key: "terminal", label: keyed("tool.terminal"), type: "ai-cli", requiresCwd: true },
  { key: "multi-agent", label: keyed("tool.multi_agent"), type: "utility", requiresCwd: true },
  { key: "three-agent", label: keyed("tool.three_agent"), type: "utility", requiresCwd: true },
  { key: "two-agent", label: keyed("tool.two_agent"), type: "utility", requiresCwd: true },
  { key: "installer", label: fixed("Zorvik 101"), type: "utility", requiresCwd: false },
  { key: "four-split", label: keyed("tool.four_split"), type: "utility", requiresCwd: false },
  { key: "three-split", label: keyed("tool.three_split"), type: "utility", requiresCwd: false },
  { key: "two-split", label: keyed("tool.two_split"), type: "utility", requiresCwd: false },
  { key: "lumzid", label: keyed("tool.lumzid"), type: "utility", requiresCwd: false },
  { key: "hyper-agent", label: keyed("tool.hyper_agent"), type: "utility", requiresCwd: false },
];

export function catalogueEntry(key: string | null | undefined): CatalogueEntry | undefined {
  return key ? TOOL_CATALOGUE.find((e) => e.key === key) : undefined;
}

export function entryLabel(entry: CatalogueEntry, t: Translate): string {
  return "text" in entry.label ? entry.label.text : t(entry.label.key);
}

/** The catalogue label of a tool key; undefined for keys outside the catalogue. */
export function toolLabel(key: string | null | undefined, t: Translate): string | undefined {
  const e = catalogueEntry(key);
  return e ? entryLabel(e, t) : undefined;
}

// ---------------------------------------------------------------------------
// Pins

export const PINS_KEY = "zorvik_pinned_items";
export const MAX_PINS = 6;
export const DEFAULT_PINS: readonly string[] = [
  "agent:claude",
  "agent:codex",
  "agent:opencode",
  "agent:gemini",
  "agent:multi-agent",
  "agent:terminal",
];

/** The pins at page load, with the stored list repaired and written back. */
export function loadPins(): string[] {
  let raw: string | null;
  try {
    raw = window.localStorage.getItem(PINS_KEY);
  } catch {
    return [];
  }
  if (raw === null) {
    const pins = [...DEFAULT_PINS];
    storageSet(PINS_KEY, JSON.stringify(pins));
    return pins;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  let pins = Array.isArray(parsed) ? parsed.filter((p): p is string => typeof p === "string") : [];
  if (!pins.includes("agent:multi-agent")) {
    if (pins.length >= MAX_PINS) pins = pins.slice(1);
    pins.push("agent:multi-agent");
  }
  pins = pins.slice(0, MAX_PINS);
  storageSet(PINS_KEY, JSON.stringify(pins));
  return pins;
}

/** A library click: unpin, or pin while there is room. Writes the result. */
export function togglePin(pins: readonly string[], pin: string): string[] {
  let next: string[];
  if (pins.includes(pin)) next = pins.filter((p) => p !== pin);
  else if (pins.length >= MAX_PINS) return [...pins];
  else next = [...pins, pin];
  storageSet(PINS_KEY, JSON.stringify(next));
  return next;
}

// ---------------------------------------------------------------------------
// Last folder per tool

export const LAST_CWD_KEY = "zorvik:last-cwd-by-tool";

/** The stored map, or null when nothing usable is stored (the caller keeps what it has). */
export function readLastFolders(): Record<string, string> | null {
  const raw = storageGet(LAST_CWD_KEY);
  if (raw === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const map: Record<string, string> = {};
  for (const [k, v] of Object.entries(parsed as Record<string, unknown>))
    if (typeof v === "string") map[k] = v;
  return map;
}

export function rememberFolder(
  map: Readonly<Record<string, string>>,
  tool: string,
  folder: string,
): Record<string, string> {
  const next = { ...map, [tool]: folder };
  storageSet(LAST_CWD_KEY, JSON.stringify(next));
  return next;
}

// ---------------------------------------------------------------------------
// Folder label

function clip(label: string): string {
  return label.length > 30 ? "…" + label.slice(-28) : label;
}

export function folderLabel(path: string): string {
  if (path === "") return "";
  if (/^[A-Za-z]:/.test(path))
    return clip(path[0].toUpperCase() + ":" + path.slice(2).replace(/\//g, "\\"));
  const parts = path.split("/").filter((p) => p !== "");
  if (parts.length === 0) return clip(path);
  return clip(parts.length >= 2 ? parts.slice(-2).join("/") : parts[0]);
}

// ---------------------------------------------------------------------------
// Disabled rule

/** A card is disabled when its tool is known not to be installed; the terminal never is. */
export function isToolDisabled(key: string, installed: Readonly<Record<string, boolean>>): boolean {
  if (key === "terminal") return false;
  return Object.prototype.hasOwnProperty.call(installed, key) && installed[key] === false;
}

// ---------------------------------------------------------------------------
// Games

export interface GameCatalogEntry {
  file: string;
  download?: string;
  icon?: string;
  title?: string;
  [field: string]: unknown;
}

export interface LocalBundle {
  name: string;
  path: string;
  size: number;
}

export interface GameItem {
  name: string;
  path: string;
  size: number;
  icon?: string;
  title?: string;
}

function asBundles(v: unknown): LocalBundle[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (b): b is LocalBundle =>
      b !== null &&
      typeof b === "object" &&
      typeof (b as LocalBundle).name === "string" &&
      typeof (b as LocalBundle).path === "string",
  );
}

/** One games-list item per catalogue entry, in catalogue order; a local bundle wins over the download. */
export function buildGamesList(bundles: unknown, catalog: readonly GameCatalogEntry[]): GameItem[] {
  const local = asBundles(bundles);
  return catalog
    .filter((e) => typeof e.file === "string" && e.file !== "")
    .map((e) => {
      const hit = local.find((b) => b.name.toLowerCase() === e.file.toLowerCase());
      return {
        name: e.file,
        path: hit ? hit.path : (e.download ?? ""),
        size: hit && typeof hit.size === "number" ? hit.size : 0,
        icon: e.icon,
        title: e.title,
      };
    });
}

/** A game card's title: the catalogue title, else the file name made readable. */
export function gameTitle(name: string, title?: string): string {
  if (title) return title;
  return name.replace(/\.jsdos$/i, "").replace(/[_-]/g, " ");
}
