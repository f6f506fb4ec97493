// What the launchpad and the library keep around the tool table: the pins,
// the last folder remembered per tool, the folder label and which cards are
// disabled.

import { storageGet, storageSet } from "../../base/storage";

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
