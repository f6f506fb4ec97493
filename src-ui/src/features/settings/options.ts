// What the appearance menu offers, in menu order.

import { ICON_THEME_IDS, type IconThemeId, type ShapeId, type ThemeId } from "../../base/ids";

export interface ThemeOption {
  id: ThemeId;
  labelKey: string;
  swatch: string;
  ring: string;
}

export const THEME_OPTIONS: readonly ThemeOption[] = [
  { id: "light", labelKey: "theme.color.light", swatch: "#FAFAF7", ring: "#c4956a" },
  { id: "dark", labelKey: "theme.color.dark", swatch: "#1a1917", ring: "#c4956a" },
  { id: "cappuccino", labelKey: "theme.color.cappuccino", swatch: "#1a1a1a", ring: "#4a4a4a" },
  { id: "sakura", labelKey: "theme.color.sakura", swatch: "#221b28", ring: "#f8b4c8" },
  { id: "lavender", labelKey: "theme.color.lavender", swatch: "#221f2e", ring: "#c8b6ff" },
  { id: "mint", labelKey: "theme.color.mint", swatch: "#142623", ring: "#7ae8c8" },
  { id: "obsidian", labelKey: "theme.color.obsidian", swatch: "#0a0a0a", ring: "#5a5a5a" },
  { id: "cobalt", labelKey: "theme.color.cobalt", swatch: "#0a1020", ring: "#5a85b8" },
  { id: "moss", labelKey: "theme.color.moss", swatch: "#0b1612", ring: "#6a9878" },
];

/** "light" is the only light theme; terminals pick their palette by this. */
export function isLightTheme(theme: string): boolean {
  return theme === "light";
}

export const SHAPE_OPTIONS: readonly { id: ShapeId; label: string }[] = [
  { id: "soft", label: "Soft" },
  { id: "slab", label: "Slab" },
  { id: "sharp", label: "Sharp" },
  { id: "blade", label: "Blade" },
  { id: "panel", label: "Panel" },
];

// The icon themes are offered in the store's own order.
export const ICON_THEME_OPTIONS: readonly IconThemeId[] = ICON_THEME_IDS;

/** The 19 files every icon theme folder holds under /icons/themes/<id>/. */
export const ICON_FILES = [
  "folder-closed.svg",
  "folder-open.svg",
  "file.svg",
  "c.svg",
  "cpp.svg",
  "css.svg",
  "go.svg",
  "html.svg",
  "java.svg",
  "js.svg",
  "json.svg",
  "jsx.svg",
  "md.svg",
  "py.svg",
  "rs.svg",
  "sh.svg",
  "toml.svg",
  "ts.svg",
  "tsx.svg",
] as const;

export function iconUrl(theme: string, file: string): string {
  return `/icons/themes/${theme}/${file}`;
}

export interface TermColorScheme {
  id: string;
  fg: string;
}

export const TERM_COLOR_SCHEMES: readonly TermColorScheme[] = [
  { id: "red", fg: "#ff5252" },
  { id: "orange", fg: "#ff8a00" },
  { id: "yellow", fg: "#ffd740" },
  { id: "green", fg: "#69f0ae" },
  { id: "cyan", fg: "#18ffff" },
  { id: "blue", fg: "#448aff" },
  { id: "pink", fg: "#ff4081" },
  { id: "purple", fg: "#b388ff" },
];

/** Single-colour icon themes, drawn as a mask filled with the accent colour. */
export const MASK_TINT_THEMES: readonly string[] = ["devicon"];

export function isMaskTintTheme(theme: string): boolean {
  return MASK_TINT_THEMES.includes(theme);
}

/** The wallpaper kind of a picked file: video for mp4 and webm, else image. */
export function wallpaperKind(path: string): "image" | "video" {
  const dot = path.lastIndexOf(".");
  const ext = dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
  return ext === "mp4" || ext === "webm" ? "video" : "image";
}

/** The asset-scheme URL of a local file: the whole path as one encoded component. */
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
