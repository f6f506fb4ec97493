// The values the store accepts for the look settings, in the store's order.
// The settings menus show them in their own order.

export const THEME_IDS = [
  "dark",
  "light",
  "cappuccino",
  "sakura",
  "lavender",
  "mint",
  "obsidian",
  "cobalt",
  "moss",
] as const;
export type ThemeId = (typeof THEME_IDS)[number];

export const SHAPE_IDS = ["soft", "slab", "sharp", "blade", "panel"] as const;
export type ShapeId = (typeof SHAPE_IDS)[number];

export const ICON_THEME_IDS = [
  "outline",
  "material",
  "vscode-icons",
  "catppuccin-mocha",
  "devicon",
  "fluent",
  "symbols",
  "zorvik",
] as const;
export type IconThemeId = (typeof ICON_THEME_IDS)[number];

export function isThemeId(v: unknown): v is ThemeId {
  return typeof v === "string" && (THEME_IDS as readonly string[]).includes(v);
}
export function isShapeId(v: unknown): v is ShapeId {
  return typeof v === "string" && (SHAPE_IDS as readonly string[]).includes(v);
}
export function isIconThemeId(v: unknown): v is IconThemeId {
  return typeof v === "string" && (ICON_THEME_IDS as readonly string[]).includes(v);
}
