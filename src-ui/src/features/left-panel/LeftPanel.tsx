// The left panel: its header (brand, update notice, language, appearance and
// composer buttons) above the file explorer.

import { useCallback, useEffect, useRef, useState } from "react";
import { openUrl } from "../../base/api";
import { isNativeShell, openDialog } from "../../base/bridge";
import { languageGlyph, useTranslate } from "../../base/i18n";
import { shallowEqual, useAppDispatch, useAppSelector } from "../../base/store";
import { storageRemove, storageSet } from "../../base/storage";
import { Explorer } from "../explorer";
import { LanguageDropdown, ThemeMenu, wallpaperKind } from "../settings";
import { BrandMark } from "../../base/BrandMark";
import { UPDATE_BASE_URL } from "../../base/service";
import { checkForUpdate, downloadPageUrl } from "./updateCheck";
import "./leftPanel.css";

const BG_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "mp4", "webm"];

export function LeftPanel() {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  const state = useAppSelector(
    (s) => ({
      bgPath: s.bgPath,
      bgType: s.bgType,
      currentLang: s.currentLang,
      currentTheme: s.currentTheme,
      currentShape: s.currentShape,
      iconTheme: s.iconTheme,
      termColorScheme: s.termColorScheme,
      wallpaperDim: s.wallpaperDim,
      vedivaOpen: s.vedivaOpen,
    }),
    shallowEqual,
  );
  const [langOpen, setLangOpen] = useState(false);
  const [themeOpen, setThemeOpen] = useState(false);
  const [updateFound, setUpdateFound] = useState(false);
  const langBtn = useRef<HTMLButtonElement>(null);
  const themeBtn = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let alive = true;
    checkForUpdate().then((found) => {
      if (alive && found) setUpdateFound(true);
    });
    return () => {
      alive = false;
    };
  }, []);

  const closeLang = useCallback(() => setLangOpen(false), []);
  const closeTheme = useCallback(() => setThemeOpen(false), []);

  const selectLang = (code: string) => {
    dispatch({ type: "SET_LANG", lang: code });
    storageSet("zk-lang", code);
    setLangOpen(false);
  };

  const pickBg = async () => {
    try {
      const picked = await openDialog({
        multiple: false,
        directory: false,
        filters: [{ name: "Background", extensions: BG_EXTENSIONS }],
      });
      if (typeof picked !== "string" || picked === "") return;
      const kind = wallpaperKind(picked);
      storageSet("zk-bg-path", picked);
      storageSet("zk-bg-type", kind);
      dispatch({ type: "SET_BG", path: picked, bgType: kind });
    } catch (e) {
      console.error("[ThemeMenu] Background picker failed:", e);
    }
  };

  const clearBg = () => {
    storageRemove("zk-bg-path");
    storageRemove("zk-bg-type");
    dispatch({ type: "CLEAR_BG" });
  };

  const selectScheme = (id: string) => {
    if (id) storageSet("zk-term-scheme", id);
    else storageRemove("zk-term-scheme");
    dispatch({ type: "SET_TERM_SCHEME", scheme: id });
  };

  const hasBg = state.bgType !== "none" && state.bgPath !== "";

  return (
    <div className="left-panel">
      <div className="left-header">
        <div className="left-header__brand">
          <BrandMark size={18} />
          <span className="left-header__title">{t("app.title")}</span>
        </div>
        <div className="left-header__buttons">
          {updateFound && (
            <button
              type="button"
              className="icon-btn left-header__update"
              aria-label="Update available"
              onClick={() => {
                if (isNativeShell) openUrl(downloadPageUrl(UPDATE_BASE_URL)).catch(() => {});
              }}
            >
              <svg
                viewBox="0 0 16 16"
                width="14"
                height="14"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.6"
                strokeLinecap="round"
                strokeLinejoin="round"
                aria-hidden="true"
              >
                <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13.5h10" />
              </svg>
            </button>
          )}
          <button
            ref={langBtn}
            type="button"
            className={`icon-btn left-header__lang${langOpen ? " is-active" : ""}`}
            aria-label="Language"
            aria-expanded={langOpen}
            onClick={() => setLangOpen((o) => !o)}
          >
            {languageGlyph(state.currentLang)}
          </button>
          <button
            ref={themeBtn}
            type="button"
            className={`icon-btn left-header__theme${themeOpen ? " is-active" : ""}`}
            aria-label="Appearance"
            aria-expanded={themeOpen}
            onClick={() => setThemeOpen((o) => !o)}
          >
            <svg
              viewBox="0 0 16 16"
              width="15"
              height="15"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.3"
              aria-hidden="true"
            >
              <rect x="2" y="2" width="5" height="5" rx="1.4" />
              <rect x="9" y="2" width="5" height="5" rx="1.4" />
              <rect x="2" y="9" width="5" height="5" rx="1.4" />
              <rect x="9" y="9" width="5" height="5" rx="1.4" />
            </svg>
          </button>
          <button
            type="button"
            className={`icon-btn left-header__composer${state.vedivaOpen ? " is-active" : ""}`}
            aria-label="Toggle composer"
            aria-pressed={state.vedivaOpen}
            onClick={() => dispatch({ type: "TOGGLE_VEDIVA" })}
          >
            {state.vedivaOpen ? (
              <svg
                viewBox="0 0 16 16"
                width="15"
                height="15"
                stroke="currentColor"
                strokeWidth="1.5"
                aria-hidden="true"
              >
                <line x1="3.5" y1="3.5" x2="12.5" y2="12.5" />
                <line x1="12.5" y1="3.5" x2="3.5" y2="12.5" />
              </svg>
            ) : (
              <svg
                viewBox="0 0 16 16"
                width="15"
                height="15"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.3"
                strokeLinejoin="round"
                aria-hidden="true"
              >
                <path d="M7 2.5H3.5a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V9" />
                <path d="M12 1.8 14.2 4 8 10.2l-2.8.6.6-2.8z" />
              </svg>
            )}
          </button>
        </div>
      </div>
      <div className="left-panel__body">
        <Explorer />
      </div>
      {langOpen && (
        <LanguageDropdown
          anchorRef={langBtn}
          currentLang={state.currentLang}
          onSelect={selectLang}
          onClose={closeLang}
        />
      )}
      {themeOpen && (
        <ThemeMenu
          anchorRef={themeBtn}
          currentTheme={state.currentTheme}
          currentShape={state.currentShape}
          currentIconTheme={state.iconTheme}
          hasBg={hasBg}
          termColorScheme={state.termColorScheme}
          wallpaperDim={state.wallpaperDim}
          onSelectTheme={(id) => dispatch({ type: "SET_THEME", theme: id })}
          onSelectShape={(id) => dispatch({ type: "SET_SHAPE", shape: id })}
          onSelectIconTheme={(id) => {
            dispatch({ type: "SET_ICON_THEME", theme: id });
            storageSet("zk-icon-theme", id);
          }}
          onSelectScheme={selectScheme}
          onPickBg={pickBg}
          onClearBg={clearBg}
          onClose={closeTheme}
          onSetWallpaperDim={(dim) => dispatch({ type: "SET_WALLPAPER_DIM", dim })}
          t={t}
        />
      )}
    </div>
  );
}
