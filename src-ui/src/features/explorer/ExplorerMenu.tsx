// The right-click menu of a tree node: copying its path, cut/copy/paste,
// rename, delete (asked twice, the second time not by the same double-click)
// and showing it in the desktop's file manager.
// A refused operation is shown under the node it was asked on.

import {
  type MouseEvent as ReactMouseEvent,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { createPortal } from "react-dom";
import { copyText } from "../../base/bridge";
import { useEscapeToClose } from "../../base/escape";
import { useTranslate } from "../../base/i18n";
import { showInFolder } from "../../base/api";
import { fsDelete, fsPaste } from "./api";
import type { MenuRecord } from "./FileTree";
import {
  MENU_WIDTH,
  explorerNotice,
  fsClipboard,
  menuPlacement,
  parentOf,
  refreshDir,
} from "./logic";

/**
 * How long an armed delete ignores presses. The second press of a
 * double-click follows the first by up to the desktop's double-click time
 * (400-500 ms), so a double-click on Delete would otherwise arm and confirm it
 * at once; a confirmation counts only from a press that began after this.
 */
export const CONFIRM_QUIET_MS = 500;

export function ExplorerMenu({ menu, onClose }: { menu: MenuRecord; onClose: () => void }) {
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  const clip = useSyncExternalStore(fsClipboard.subscribe, fsClipboard.get);
  // A delete is asked for twice: the first click arms the item.
  const [deleteArmed, setDeleteArmed] = useState(false);
  const armedAt = useRef(0);
  const pressedAt = useRef(0);

  // Escape closes it and goes no further (the terminal that still has the
  // keyboard would take it as ESC), as does a press outside it.
  useEscapeToClose(true, onClose);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [onClose]);

  const place = menuPlacement(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const path = menu.absolutePath;

  const copy = (text: string) => {
    void copyText(text);
    onClose();
  };

  const paste = () => {
    const c = fsClipboard.get();
    onClose();
    if (!c) return;
    const target = menu.isDir ? path : parentOf(path);
    fsPaste(c.action, c.path, target).then(
      () => {
        refreshDir(target);
        if (c.action === "cut") {
          refreshDir(parentOf(c.path));
          fsClipboard.set(null);
        }
      },
      (e) => {
        console.error("[Explorer] paste failed:", e);
        explorerNotice.show(path, e);
      },
    );
  };

  const remove = (e: ReactMouseEvent) => {
    const now = performance.now();
    if (!deleteArmed) {
      armedAt.current = now;
      setDeleteArmed(true);
      return;
    }
    // A click from the keyboard, or one whose press was not seen since the
    // item was armed (synthesised), has no press of its own: it begins now.
    const began = e.detail > 0 && pressedAt.current >= armedAt.current ? pressedAt.current : now;
    if (began - armedAt.current < CONFIRM_QUIET_MS) return;
    onClose();
    fsDelete(path).then(
      () => refreshDir(parentOf(path)),
      (e) => {
        console.error("[Explorer] delete failed:", e);
        explorerNotice.show(path, e);
      },
    );
  };

  const name = path.slice(path.lastIndexOf("/") + 1) || path;

  return createPortal(
    <div
      ref={ref}
      className="ctx-menu"
      role="menu"
      style={{ position: "fixed", width: MENU_WIDTH, left: place.left, top: place.top }}
    >
      <button
        type="button"
        className="ctx-menu-item"
        data-item="copy_abs"
        onClick={() => copy(path)}
      >
        {t("menu.copy_abs")}
      </button>
      <button
        type="button"
        className="ctx-menu-item"
        data-item="copy_rel"
        onClick={() => copy(menu.relativePath)}
      >
        {t("menu.copy_rel")}
      </button>
      <div className="ctx-menu-divider" />
      <button
        type="button"
        className="ctx-menu-item ctx-menu-hint"
        data-item="copy_ref"
        onClick={() => copy(`@${menu.relativePath}`)}
      >
        {t("menu.copy_ref")}
      </button>
      <div className="ctx-menu-divider" />
      <button
        type="button"
        className="ctx-menu-item"
        data-item="cut"
        onClick={() => {
          fsClipboard.set({ action: "cut", path });
          onClose();
        }}
      >
        {t("menu.cut")}
      </button>
      <button
        type="button"
        className="ctx-menu-item"
        data-item="copy"
        onClick={() => {
          fsClipboard.set({ action: "copy", path });
          onClose();
        }}
      >
        {t("menu.copy")}
      </button>
      {clip && (
        <button type="button" className="ctx-menu-item" data-item="paste" onClick={paste}>
          {t("menu.paste")}
        </button>
      )}
      <div className="ctx-menu-divider" />
      <button
        type="button"
        className="ctx-menu-item"
        data-item="rename"
        onClick={() => {
          onClose();
          menu.onRename();
        }}
      >
        {t("menu.rename")}
      </button>
      <button
        type="button"
        className={`ctx-menu-item ctx-menu-danger${deleteArmed ? " armed" : ""}`}
        data-item="delete"
        onPointerDown={() => {
          pressedAt.current = performance.now();
        }}
        onClick={remove}
      >
        {deleteArmed ? `${t("menu.delete")} “${name}”?` : t("menu.delete")}
      </button>
      <div className="ctx-menu-divider" />
      <button
        type="button"
        className="ctx-menu-item"
        data-item="show_in_folder"
        onClick={() => {
          onClose();
          showInFolder(path).catch((e) => {
            console.error("[Explorer] show in folder failed:", e);
            explorerNotice.show(path, e);
          });
        }}
      >
        {t("menu.show_in_folder")}
      </button>
    </div>,
    document.body,
  );
}
