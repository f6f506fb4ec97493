// What the rest of the page may use of the settings: the look menus, the
// terminal colour schemes and the wallpaper's address and kind.

export { LanguageDropdown } from "./LanguageDropdown";
export { ThemeMenu } from "./ThemeMenu";
export { TERM_COLOR_SCHEMES, assetUrl, wallpaperKind } from "./options";
