// The prompt composer: a text editor that floats over the window, shrinks to
// a ball or docks along the bottom of the centre column. The draft belongs to
// the host (one per tab); this component keeps only where it is and how it
// looks, which survive a tab switch but not a close.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent as ReactClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { createPortal } from "react-dom";
import { copyText, readImage, readText } from "../../base/bridge";
import { useEscapeToClose } from "../../base/escape";
import { useTranslate } from "../../base/i18n";
import { useLatest } from "../../base/latest";
import { storageGet, storageSet } from "../../base/storage";
import { assetUrl } from "../settings";
import { saveClipboardImage } from "./api";
import {
  BALL,
  DEFAULT_H,
  DEFAULT_W,
  DOCK_H_KEY,
  DOCKED_KEY,
  DRAG_THRESHOLD,
  HINT_MS,
  collapsedPosition,
  dockResize,
  dragPosition,
  expandedPosition,
  imageExtension,
  imagePathsIn,
  pathsInsertion,
  replaceRange,
  resizeSize,
  storedDockHeight,
  type Point,
  type Size,
} from "./logic";
import "./composer.css";

export interface VedivaProps {
  draft: string;
  initialPos: Point;
  onDraftChange: (draft: string) => void;
  /** Types the prompt into the target terminal; false when there is none. */
  onSend: (text: string) => boolean;
  leftPanelHidden: boolean;
  rightPanelHidden: boolean;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** Follows the mouse until the button is released; `move` gets the offsets from the press. */
function trackMouse(
  start: ReactMouseEvent,
  move: (dx: number, dy: number, e: MouseEvent) => void,
  done: () => void,
): void {
  const x0 = start.clientX;
  const y0 = start.clientY;
  const onMove = (e: MouseEvent) => move(e.clientX - x0, e.clientY - y0, e);
  const onUp = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    done();
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

function useHint(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    setShown(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setShown(false);
    }, HINT_MS);
  }, []);
  return [shown, show];
}

/** A hint that carries its own words (a refusal's text), shown like the others. */
function useMessageHint(): [string | null, (message: string) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((next: string) => {
    if (timer.current) clearTimeout(timer.current);
    setMessage(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setMessage(null);
    }, HINT_MS);
  }, []);
  return [message, show];
}

export function Vediva(props: VedivaProps) {
  const { draft, initialPos, onDraftChange, onSend, leftPanelHidden, rightPanelHidden } = props;
  const t = useTranslate();
  const [pos, setPos] = useState<Point>(initialPos);
  const [size, setSize] = useState<Size>({ w: DEFAULT_W, h: DEFAULT_H });
  const [collapsed, setCollapsed] = useState(false);
  const [docked, setDocked] = useState(() => storageGet(DOCKED_KEY) === "1");
  const [dockH, setDockH] = useState(() => storedDockHeight(storageGet(DOCK_H_KEY)));
  const [dragging, setDragging] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [menu, setMenu] = useState<Point | null>(null);
  const [broken, setBroken] = useState<ReadonlySet<string>>(() => new Set());
  const [failedHint, showFailedHint] = useHint();
  const [emptyHint, showEmptyHint] = useHint();
  const [imageRefusal, showImageRefusal] = useMessageHint();

  const rootRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const ballWasDragged = useRef(false);
  // A caret to place once the draft that an edit produced has been rendered.
  const pendingCaret = useRef<[number, number] | null>(null);
  const latestDraft = useLatest(draft);

  useEffect(() => {
    areaRef.current?.focus();
  }, []);

  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    const area = areaRef.current;
    if (!caret || !area) return;
    pendingCaret.current = null;
    area.focus();
    area.setSelectionRange(caret[0], caret[1]);
  });

  useEffect(() => storageSet(DOCKED_KEY, docked ? "1" : "0"), [docked]);
  useEffect(() => storageSet(DOCK_H_KEY, String(dockH)), [dockH]);

  // The page's style sheet makes room below the terminals for the dock.
  const dockShown = docked && !collapsed;
  useEffect(() => {
    const body = document.body;
    const root = document.documentElement;
    if (dockShown) {
      body.classList.add("vediva-docked");
      root.style.setProperty("--vediva-dock-h", `${dockH}px`);
    } else {
      body.classList.remove("vediva-docked");
      root.style.removeProperty("--vediva-dock-h");
    }
  }, [dockShown, dockH]);
  useEffect(
    () => () => {
      document.body.classList.remove("vediva-docked");
      document.documentElement.style.removeProperty("--vediva-dock-h");
    },
    [],
  );

  // Escape closes the composer's own layers and goes no further.
  const closeMenu = useCallback(() => setMenu(null), []);
  useEscapeToClose(preview !== null, () => setPreview(null));
  useEscapeToClose(menu !== null, closeMenu);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("wheel", closeMenu, true);
    window.addEventListener("blur", closeMenu);
    window.addEventListener("resize", closeMenu);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("wheel", closeMenu, true);
      window.removeEventListener("blur", closeMenu);
      window.removeEventListener("resize", closeMenu);
    };
  }, [menu, closeMenu]);

  const edit = (next: string, caretStart: number, caretEnd = caretStart) => {
    pendingCaret.current = [caretStart, caretEnd];
    onDraftChange(next);
  };

  const selection = (): [number, number] => {
    const area = areaRef.current;
    const cur = latestDraft.current;
    if (!area) return [cur.length, cur.length];
    return [area.selectionStart ?? cur.length, area.selectionEnd ?? cur.length];
  };

  const send = () => {
    const text = draft.trim();
    if (text === "") {
      showEmptyHint();
      return;
    }
    if (onSend(text)) onDraftChange("");
    else showFailedHint();
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey) || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  // Saves each image in order (a failure is logged, shown in the footer and
  // skipped) and puts the paths of those saved in place of the selection
  // [start, end). `noImage` runs when no image was there to save at all.
  const insertImages = (
    start: number,
    end: number,
    images: Array<{ ext: string; base64: () => Promise<string | null> }>,
    noImage?: () => void,
  ) => {
    void (async () => {
      const paths: string[] = [];
      let found = false;
      for (const { ext, base64 } of images) {
        try {
          const data = await base64();
          if (data === null) continue;
          found = true;
          paths.push(await saveClipboardImage(data, ext));
        } catch (err) {
          found = true;
          console.error("[Vediva] save image failed", err);
          showImageRefusal(err instanceof Error ? err.message : String(err));
        }
      }
      if (!found) noImage?.();
      if (paths.length === 0) return;
      const cur = latestDraft.current;
      const ins = pathsInsertion(cur.slice(0, start), cur.slice(end), paths);
      const next = replaceRange(cur, start, end, ins);
      edit(next.draft, next.caret);
    })();
  };

  const onPaste = (e: ReactClipboardEvent<HTMLTextAreaElement>) => {
    const items = Array.from(e.clipboardData?.items ?? []);
    const images: Array<{ ext: string; base64: () => Promise<string | null> }> = [];
    for (const item of items) {
      if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
      const file = item.getAsFile();
      if (!file) continue;
      images.push({
        ext: imageExtension(item.type),
        base64: async () => {
          const url = await readDataUrl(file);
          const comma = url.indexOf(",");
          return comma >= 0 ? url.slice(comma + 1) : url;
        },
      });
    }
    if (images.length > 0) {
      e.preventDefault();
      const [start, end] = selection();
      insertImages(start, end, images);
      return;
    }
    // An image copied on the desktop arrives as a paste that carries neither
    // text nor a file; the shell then reads it from the clipboard itself.
    // The ordinary paste is cancelled: it would read the clipboard beside
    // the shell, and an owner that serves one reader at a time (xclip) lets
    // one of the two wait out the display's selection timeout, with the
    // page held up behind it. Should the clipboard hold text after all (the
    // shell then answers nothing), that text is pasted here.
    if (items.some((i) => i.kind === "file" || i.type.startsWith("text/"))) return;
    e.preventDefault();
    const [start, end] = selection();
    insertImages(start, end, [{ ext: "png", base64: readImage }], () => {
      void readText().then((text) => {
        if (!text) return;
        const cur = latestDraft.current;
        const next = replaceRange(
          cur,
          Math.min(start, cur.length),
          Math.min(end, cur.length),
          text,
        );
        edit(next.draft, next.caret);
      });
    });
  };

  // ---- moving, resizing, collapsing, docking

  const startMove = (e: ReactMouseEvent, box: Size, isBall: boolean) => {
    if (e.button !== 0) return;
    const p0 = pos;
    let moved = false;
    if (isBall) ballWasDragged.current = false;
    setDragging(true);
    trackMouse(
      e,
      (dx, dy) => {
        if (Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD) moved = true;
        if (isBall && moved) ballWasDragged.current = true;
        setPos(dragPosition(p0, dx, dy, box, viewport()));
      },
      () => setDragging(false),
    );
  };

  const onHeaderDown = (e: ReactMouseEvent) => {
    if (docked || (e.target as HTMLElement).closest("button")) return;
    startMove(e, size, false);
  };

  const onCornerDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const s0 = size;
    const p0 = pos;
    trackMouse(
      e,
      (dx, dy) => setSize(resizeSize(s0, dx, dy, p0, viewport())),
      () => {},
    );
  };

  const onDockStripDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const h0 = dockH;
    const y0 = e.clientY;
    let h = h0;
    trackMouse(
      e,
      (_dx, _dy, ev) => {
        h = dockResize(h0, y0, ev.clientY, viewport());
        if (rootRef.current) rootRef.current.style.height = `${h}px`;
        document.documentElement.style.setProperty("--vediva-dock-h", `${h}px`);
      },
      () => setDockH(h),
    );
  };

  const collapse = () => {
    setPos(collapsedPosition(pos, size));
    setCollapsed(true);
  };

  const expand = (ballPos: Point) => {
    setPos(expandedPosition(ballPos, size, viewport()));
    setCollapsed(false);
    requestAnimationFrame(() => areaRef.current?.focus());
  };

  const toggleDock = () => {
    if (!docked && collapsed) expand(pos);
    setDocked(!docked);
  };

  // ---- context menu

  const menuAction = (action: "cut" | "copy" | "paste" | "all") => {
    setMenu(null);
    const area = areaRef.current;
    const cur = latestDraft.current;
    const [start, end] = selection();
    if (action === "all") {
      area?.focus();
      area?.select();
      return;
    }
    if (action === "paste") {
      void readText().then((text) => {
        if (!text) return;
        const next = replaceRange(latestDraft.current, start, end, text);
        edit(next.draft, next.caret);
      });
      return;
    }
    if (start === end) return;
    void copyText(cur.slice(start, end));
    if (action === "cut") edit(cur.slice(0, start) + cur.slice(end), start);
  };

  // ---- rendering

  const stopPress = (e: { stopPropagation: () => void }) => e.stopPropagation();
  const noMenu = (e: ReactMouseEvent) => e.preventDefault();

  if (collapsed && !docked) {
    return (
      <button
        type="button"
        className={`vediva-ball${dragging ? " vediva--dragging" : ""}`}
        aria-label="Expand composer"
        style={{ transform: `translate(${pos.x}px, ${pos.y}px)`, width: BALL, height: BALL }}
        onMouseDown={(e) => {
          e.stopPropagation();
          startMove(e, { w: BALL, h: BALL }, true);
        }}
        onPointerDown={stopPress}
        onContextMenu={noMenu}
        onClick={() => {
          if (ballWasDragged.current) ballWasDragged.current = false;
          else expand(pos);
        }}
      >
        <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
          <path
            d="M6 3h9l4 4v6M6 3v18h7M6 3"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.6"
            strokeLinejoin="round"
          />
          <path d="M20.5 14.5l-5.5 5.5-2.5.5.5-2.5 5.5-5.5z" fill="currentColor" />
        </svg>
      </button>
    );
  }

  const thumbs = imagePathsIn(draft);
  const blank = draft.trim() === "";
  const className = [
    "vediva",
    docked ? "vediva--docked" : "vediva--floating",
    dragging ? "vediva--dragging" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const style = docked
    ? {
        left: leftPanelHidden ? "8px" : "calc(var(--w-left) + 8px)",
        right: rightPanelHidden ? "8px" : "calc(var(--w-right) + 8px)",
        bottom: "8px",
        height: dockH,
      }
    : {
        transform: `translate(${pos.x}px, ${pos.y}px)`,
        width: size.w,
        height: size.h,
      };

  return (
    <div
      ref={rootRef}
      className={className}
      style={style}
      onMouseDown={stopPress}
      onPointerDown={stopPress}
      onContextMenu={noMenu}
    >
      {docked && <div className="vediva-dock-strip" onMouseDown={onDockStripDown} />}
      <div className="vediva-header" onMouseDown={onHeaderDown}>
        <button
          type="button"
          className={`vediva-icon-btn vediva-dock-toggle${docked ? " active" : ""}`}
          aria-label="Dock composer"
          aria-pressed={docked}
          onClick={toggleDock}
        >
          <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
            <rect x="2" y="2.5" width="12" height="11" rx="1.5" fill="none" stroke="currentColor" />
            <rect x="3.5" y="9.5" width="9" height="2.5" rx="0.5" fill="currentColor" />
          </svg>
        </button>
        {!docked && <span className="vediva-title">{t("vediva.title")}</span>}
        {!docked && (
          <button
            type="button"
            className="vediva-icon-btn vediva-collapse"
            aria-label="Collapse composer"
            onClick={collapse}
          >
            <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
              <path d="M3 8h10" stroke="currentColor" strokeWidth="1.6" />
            </svg>
          </button>
        )}
      </div>
      <textarea
        ref={areaRef}
        className="vediva-input"
        value={draft}
        placeholder={t("vediva.placeholder")}
        spellCheck={false}
        onChange={(e) => onDraftChange(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      />
      <div className="vediva-footer">
        <div className="vediva-thumbs">
          {thumbs.map((p) => (
            <button
              type="button"
              key={p}
              className={`vediva-thumb${broken.has(p) ? " vediva-thumb--broken" : ""}`}
              data-tip={p}
              onClick={() => {
                const at = draft.indexOf(p);
                const area = areaRef.current;
                if (area && at >= 0) {
                  area.focus();
                  area.setSelectionRange(at, at + p.length);
                }
                setPreview(p);
              }}
            >
              <img src={assetUrl(p)} alt="" onError={() => setBroken((b) => new Set(b).add(p))} />
            </button>
          ))}
        </div>
        {emptyHint && <span className="vediva-hint">{t("vediva.send_empty_hint")}</span>}
        {failedHint && (
          <span className="vediva-hint vediva-hint--failed">{t("vediva.send_failed_hint")}</span>
        )}
        {imageRefusal && (
          <span className="vediva-hint vediva-hint--failed" role="alert">
            {imageRefusal}
          </span>
        )}
        <button
          type="button"
          className={[
            "vediva-send",
            blank ? "vediva-send--empty" : "",
            failedHint ? "vediva-send--failed" : "",
          ]
            .filter(Boolean)
            .join(" ")}
          aria-label="Send"
          onClick={send}
        >
          <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
            <path
              d="M8 13V3M3.5 7.5L8 3l4.5 4.5"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.8"
            />
          </svg>
        </button>
      </div>
      {!docked && <div className="vediva-resize" onMouseDown={onCornerDown} />}
      {menu &&
        createPortal(
          <div
            ref={menuRef}
            className="vediva-ctx-menu"
            role="menu"
            style={{ left: menu.x, top: menu.y }}
          >
            <button type="button" role="menuitem" onClick={() => menuAction("cut")}>
              {t("vediva.ctx_cut")}
            </button>
            <button type="button" role="menuitem" onClick={() => menuAction("copy")}>
              {t("vediva.ctx_copy")}
            </button>
            <button type="button" role="menuitem" onClick={() => menuAction("paste")}>
              {t("vediva.ctx_paste")}
            </button>
            <div className="vediva-ctx-divider" />
            <button type="button" role="menuitem" onClick={() => menuAction("all")}>
              {t("vediva.ctx_select_all")}
            </button>
          </div>,
          document.body,
        )}
      {preview !== null &&
        createPortal(
          <div
            className="vediva-preview-overlay"
            onClick={(e) => {
              if ((e.target as HTMLElement).tagName !== "IMG") setPreview(null);
            }}
          >
            <img src={assetUrl(preview)} alt="" />
          </div>,
          document.body,
        )}
    </div>
  );
}
