// Shared closing rules of the header popovers: Escape (which then goes no
// further, see escape.ts), or a mouse-down that lands outside both the popover
// and the button that opened it (the button itself toggles).

import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
import { useEscapeToClose } from "../../base/escape";

export function useDismiss(
  menuRef: RefObject<HTMLElement | null>,
  anchorRef: RefObject<HTMLElement | null>,
  onClose: () => void,
) {
  useEscapeToClose(true, onClose);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (!target) return;
      if (menuRef.current?.contains(target)) return;
      if (anchorRef.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("mousedown", onDown);
    };
  }, [menuRef, anchorRef, onClose]);
}

/** The anchor's rectangle, measured when the popover opens. */
export function useAnchorRect(anchorRef: RefObject<HTMLElement | null>): DOMRect | null {
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => {
    if (anchorRef.current) setRect(anchorRef.current.getBoundingClientRect());
  }, [anchorRef]);
  return rect;
}
