// The language list under the header's language button.

import { useRef, type RefObject } from "react";
import { createPortal } from "react-dom";
import { LANGUAGES } from "../../base/i18n";
import { useAnchorRect, useDismiss } from "./usePopover";
import "./menus.css";

interface Props {
  anchorRef: RefObject<HTMLElement | null>;
  currentLang: string;
  onSelect: (code: string) => void;
  onClose: () => void;
}

export function LanguageDropdown({ anchorRef, currentLang, onSelect, onClose }: Props) {
  const menuRef = useRef<HTMLDivElement>(null);
  useDismiss(menuRef, anchorRef, onClose);
  const rect = useAnchorRect(anchorRef);
  return createPortal(
    <div
      ref={menuRef}
      className="ctx-menu lang-menu"
      role="menu"
      style={{
        position: "fixed",
        top: (rect?.bottom ?? 0) + 4,
        left: rect?.left ?? 0,
        minWidth: 160,
      }}
    >
      {LANGUAGES.map((l) => {
        const current = l.code === currentLang;
        return (
          <button
            key={l.code}
            type="button"
            role="menuitemradio"
            aria-checked={current}
            data-lang={l.code}
            className={`ctx-menu__item${current ? " is-current" : ""}`}
            onClick={() => onSelect(l.code)}
          >
            <span className="lang-menu__glyph">{l.glyph}</span>
            <span className="lang-menu__name">{l.name}</span>
            {current && <span className="lang-menu__check">✓</span>}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
