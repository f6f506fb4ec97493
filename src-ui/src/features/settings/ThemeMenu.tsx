// The appearance menu: colour theme, shape, wallpaper with its dimming,
// terminal foreground colour and file-icon theme. It stays open after each
// choice so every change shows at once.

import { useRef, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { Translate } from "../../base/i18n";
import {
  ICON_THEME_OPTIONS,
  SHAPE_OPTIONS,
  TERM_COLOR_SCHEMES,
  THEME_OPTIONS,
  iconUrl,
  isMaskTintTheme,
} from "./options";
import { useAnchorRect, useDismiss } from "./usePopover";
import "./menus.css";

interface Props {
  anchorRef: RefObject<HTMLElement | null>;
  currentTheme: string;
  currentShape: string;
  currentIconTheme: string;
  hasBg: boolean;
  termColorScheme: string;
  wallpaperDim: number;
  onSelectTheme: (id: string) => void;
  onSelectShape: (id: string) => void;
  onSelectIconTheme: (id: string) => void;
  onSelectScheme: (id: string) => void;
  onPickBg: () => void;
  onClearBg: () => void;
  onClose: () => void;
  onSetWallpaperDim: (dim: number) => void;
  t: Translate;
}

export function ThemeMenu(p: Props) {
  const menuRef = useRef<HTMLDivElement>(null);
  useDismiss(menuRef, p.anchorRef, p.onClose);
  const rect = useAnchorRect(p.anchorRef);
  const left = Math.max(8, (rect?.left ?? 0) - 120);

  return createPortal(
    <div
      ref={menuRef}
      className="ctx-menu theme-menu"
      role="dialog"
      aria-label="Appearance menu"
      style={{ position: "fixed", top: (rect?.bottom ?? 0) + 6, left, minWidth: 260 }}
    >
      <div className="theme-menu__label">{p.t("theme.section.color")}</div>
      <div className="theme-menu__tiles">
        {THEME_OPTIONS.map((o) => (
          <button
            key={o.id}
            type="button"
            data-theme-id={o.id}
            className={`theme-tile${o.id === p.currentTheme ? " is-active" : ""}`}
            style={{ background: o.swatch, ["--ring" as string]: o.ring }}
            aria-pressed={o.id === p.currentTheme}
            onClick={() => p.onSelectTheme(o.id)}
          >
            <span className="theme-tile__label">{p.t(o.labelKey)}</span>
          </button>
        ))}
      </div>

      <div className="theme-menu__label">{p.t("theme.section.shape")}</div>
      <div className="theme-menu__chips">
        {SHAPE_OPTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            data-shape-id={s.id}
            className={`shape-chip${s.id === p.currentShape ? " is-active" : ""}`}
            aria-pressed={s.id === p.currentShape}
            onClick={() => p.onSelectShape(s.id)}
          >
            {s.label}
          </button>
        ))}
      </div>

      <div className="theme-menu__row">
        {p.hasBg ? (
          <button
            type="button"
            className="wall-btn is-active"
            aria-label="Clear wallpaper"
            onClick={p.onClearBg}
          >
            <svg
              viewBox="0 0 16 16"
              width="14"
              height="14"
              stroke="currentColor"
              strokeWidth="1.6"
              aria-hidden="true"
            >
              <line x1="3" y1="3" x2="13" y2="13" />
              <line x1="13" y1="3" x2="3" y2="13" />
            </svg>
          </button>
        ) : (
          <button
            type="button"
            className="wall-btn"
            aria-label="Pick wallpaper"
            onClick={p.onPickBg}
          >
            <svg
              viewBox="0 0 16 16"
              width="14"
              height="14"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.3"
              aria-hidden="true"
            >
              <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
              <circle cx="5.5" cy="6" r="1.3" />
              <path d="M2 12l4-4 3 3 2-2 3.5 3.5" />
            </svg>
          </button>
        )}
        <input
          type="range"
          min={0}
          max={80}
          step={5}
          value={p.wallpaperDim}
          aria-label="Wallpaper dim"
          className="wall-dim"
          onChange={(e) => p.onSetWallpaperDim(Number.parseInt(e.target.value, 10))}
        />
        <span className="wall-dim__value">{p.wallpaperDim}%</span>
      </div>

      <div className="theme-menu__row theme-menu__schemes">
        <button
          type="button"
          data-scheme-id=""
          className={`scheme-chip scheme-chip--default${p.termColorScheme === "" ? " is-active" : ""}`}
          aria-label="Default terminal colour"
          aria-pressed={p.termColorScheme === ""}
          onClick={() => p.onSelectScheme("")}
        >
          Aa
        </button>
        {TERM_COLOR_SCHEMES.map((s) => {
          const chosen = s.id === p.termColorScheme;
          return (
            <button
              key={s.id}
              type="button"
              data-scheme-id={s.id}
              className={`scheme-chip${chosen ? " is-active" : ""}`}
              style={{ color: s.fg }}
              aria-label={`Terminal colour ${s.id}`}
              aria-pressed={chosen}
              onClick={() => p.onSelectScheme(chosen ? "" : s.id)}
            >
              Aa
            </button>
          );
        })}
      </div>

      <div className="theme-menu__label">{p.t("theme.section.icons")}</div>
      <div className="theme-menu__icons">
        {ICON_THEME_OPTIONS.map((id) => {
          const src = iconUrl(id, "folder-closed.svg");
          return (
            <button
              key={id}
              type="button"
              data-icon-theme={id}
              className={`icon-chip${id === p.currentIconTheme ? " is-active" : ""}`}
              aria-label={`Icon theme ${id}`}
              aria-pressed={id === p.currentIconTheme}
              onClick={() => p.onSelectIconTheme(id)}
            >
              {isMaskTintTheme(id) ? (
                <span
                  className="icon-chip__mask"
                  style={{ maskImage: `url(${src})`, WebkitMaskImage: `url(${src})` }}
                />
              ) : (
                <img src={src} width={22} height={22} alt="" draggable={false} />
              )}
            </button>
          );
        })}
      </div>
    </div>,
    document.body,
  );
}
