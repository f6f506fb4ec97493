// The look settings' slice: theme, shape, icon theme, language, wallpaper and
// its dim, terminal colour scheme. They start from local storage.

import { isIconThemeId, isShapeId, isThemeId } from "../../base/ids";
import type { Action, AppState, Slice } from "../../base/state";
import { storageGet } from "../../base/storage";

export const DEFAULT_THEME = "dark";
export const DEFAULT_SHAPE = "panel";
export const DEFAULT_ICON_THEME = "devicon";
export const DEFAULT_LANG = "zh-CN";
export const DEFAULT_WALLPAPER_DIM = 30;
export const MAX_WALLPAPER_DIM = 80;

function nonEmpty(v: string | null): v is string {
  return v !== null && v !== "";
}

/** The stored dim, read like parseInt (leading digits), used only from 0 to 80. */
export function parseStoredDim(v: string | null): number {
  if (v === null) return DEFAULT_WALLPAPER_DIM;
  const n = Number.parseInt(v, 10);
  return Number.isInteger(n) && n >= 0 && n <= MAX_WALLPAPER_DIM ? n : DEFAULT_WALLPAPER_DIM;
}

type LookField =
  | "currentTheme"
  | "currentShape"
  | "iconTheme"
  | "currentLang"
  | "bgPath"
  | "bgType"
  | "wallpaperDim"
  | "termColorScheme";

function reduce<S extends Pick<AppState, LookField>>(state: S, action: Action): S {
  switch (action.type) {
    case "SET_THEME":
      return { ...state, currentTheme: action.theme };
    case "SET_SHAPE":
      return { ...state, currentShape: action.shape };
    case "SET_ICON_THEME":
      return { ...state, iconTheme: action.theme };
    case "SET_LANG":
      return { ...state, currentLang: action.lang };
    case "SET_BG":
      return { ...state, bgPath: action.path, bgType: action.bgType };
    case "CLEAR_BG":
      return { ...state, bgPath: "", bgType: "none" };
    case "SET_WALLPAPER_DIM": {
      const dim = Number(action.dim);
      if (!Number.isFinite(dim)) return state;
      return {
        ...state,
        wallpaperDim: Math.min(MAX_WALLPAPER_DIM, Math.max(0, Math.round(dim))),
      };
    }
    case "SET_TERM_SCHEME":
      return { ...state, termColorScheme: action.scheme };
    default:
      return state;
  }
}

export const lookSlice: Slice<LookField> = {
  load() {
    const theme = storageGet("zk-theme");
    const shape = storageGet("zk-shape");
    const icon = storageGet("zk-icon-theme");
    const lang = storageGet("zk-lang");
    const bgType = storageGet("zk-bg-type");
    return {
      currentTheme: isThemeId(theme) ? theme : DEFAULT_THEME,
      currentShape: isShapeId(shape) ? shape : DEFAULT_SHAPE,
      iconTheme: isIconThemeId(icon) ? icon : DEFAULT_ICON_THEME,
      currentLang: nonEmpty(lang) ? lang : DEFAULT_LANG,
      bgPath: storageGet("zk-bg-path") ?? "",
      bgType: nonEmpty(bgType) ? bgType : "none",
      wallpaperDim: parseStoredDim(storageGet("zk-wallpaper-dim")),
      termColorScheme: storageGet("zk-term-scheme") ?? "",
    };
  },
  reduce,
};
