// One terminal pane: the session controller (useTerminalSession) with its
// add-ons, drawn with the splash, the exit line, the launch-failure screen
// and the context menu.

import { useEffect, useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import "@xterm/xterm/css/xterm.css";
import { copyText } from "../../base/bridge";
import { useEscapeToClose } from "../../base/escape";
import { useTranslate } from "../../base/i18n";
import type { ResumeRequest } from "../../base/state";
import { isMac, pasteClipboard } from "./addons/clipboardKeys";
import { LoadingSplash } from "../../base/LoadingSplash";
import { splashLabel, toolDisplayName } from "./splash";
import { terminalBackground } from "./terminalLook";
import { keepMenuButtonFromProgram } from "./rightClick";
import { useTerminalSession } from "./useTerminalSession";
import "./terminal.css";

export interface TerminalPaneProps {
  sessionId: string;
  tool: string;
  toolName?: string;
  theme: string;
  lang: string;
  isActive: boolean;
  toolData?: string | null;
  folderPath?: string | null;
  resume?: ResumeRequest | null;
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
  termColorScheme: string;
}

interface MenuState {
  x: number;
  y: number;
  hasSelection: boolean;
}

export function TerminalPane(props: TerminalPaneProps) {
  const { sessionId, tool, toolName, theme, hasBg, bgUrl, bgType } = props;
  const t = useTranslate();
  const wrapRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const { termRef, splash, exited, startFailed, hadOutput, paste } = useTerminalSession(
    props,
    wrapRef,
    hostRef,
  );
  const [menu, setMenu] = useState<MenuState | null>(null);

  // Nothing inside the terminal scrolls sideways.
  useEffect(() => {
    const wrap = wrapRef.current;
    if (!wrap) return;
    const guard = (e: Event) => {
      const el = e.target as HTMLElement | null;
      if (el && typeof el.scrollLeft === "number" && el.scrollLeft !== 0) el.scrollLeft = 0;
    };
    wrap.addEventListener("scroll", guard, true);
    return () => wrap.removeEventListener("scroll", guard, true);
  }, []);

  // A right-click opens the menu below and nothing else.
  useEffect(() => {
    const wrap = wrapRef.current;
    if (!wrap) return;
    return keepMenuButtonFromProgram(wrap, () => termRef.current?.focus());
  }, [termRef]);

  // The context menu closes on Escape, which then does not reach the terminal,
  // or on a mouse-down outside it; that listener starts one tick late so the
  // opening click does not close it.
  useEscapeToClose(menu !== null, () => setMenu(null));
  useEffect(() => {
    if (!menu) return;
    const onDown = (e: globalThis.MouseEvent) => {
      const target = e.target as Element | null;
      if (!target?.closest?.(".term-ctx-menu")) setMenu(null);
    };
    const timer = setTimeout(() => {
      document.addEventListener("mousedown", onDown);
    }, 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onDown);
    };
  }, [menu]);

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    const term = termRef.current;
    setMenu({ x: e.clientX, y: e.clientY, hasSelection: !!term?.hasSelection() });
  };

  const menuAction = (e: MouseEvent, fn: () => void) => {
    e.preventDefault();
    fn();
    setMenu(null);
  };

  const background = terminalBackground(theme);
  const label = splashLabel(tool, toolName, t);
  const title = toolName || toolDisplayName(tool, t) || "Tool";
  const showFailure = splash === "gone" && !hadOutput && (exited || startFailed);
  const modLabel = isMac() ? "⌘" : "Ctrl";
  const showBg = hasBg && bgUrl !== "";

  return (
    <div className="mird-terminal" data-session-id={sessionId}>
      {showBg && (
        <div className="mird-terminal-bg">
          {bgType === "video" ? (
            <video src={bgUrl} autoPlay loop muted playsInline />
          ) : (
            <img src={bgUrl} alt="" draggable={false} />
          )}
          <div className="mird-terminal-bg__dim" />
        </div>
      )}
      <div
        ref={wrapRef}
        className={`mird-xterm-wrap${exited && hadOutput ? " has-exit-banner" : ""}`}
        style={{ background: showBg ? "transparent" : background }}
        onContextMenu={onContextMenu}
      >
        <div ref={hostRef} className="mird-xterm" />
      </div>

      {splash !== "gone" && (
        <LoadingSplash label={label} fading={splash === "fading"} background={background} />
      )}

      {exited && hadOutput && (
        <div className="mird-process-exited-banner">{t("terminal.process_exited")}</div>
      )}

      {showFailure && (
        <div className="mird-launch-failed" style={{ background }}>
          <svg
            width="36"
            height="36"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            aria-hidden="true"
          >
            <circle cx="12" cy="12" r="9" />
            <line x1="12" y1="7.5" x2="12" y2="13" />
            <line x1="12" y1="16.5" x2="12.01" y2="16.5" />
          </svg>
          <div className="mird-launch-failed__title">{title}</div>
          <div className="mird-launch-failed__hint">
            {t(startFailed ? "launch.error.ipc_failed" : "launch.error.tool_exited")}
          </div>
          <div className="mird-launch-failed__check">{t("launch.error.check_install")}</div>
        </div>
      )}

      {menu &&
        createPortal(
          <div
            className="term-ctx-menu"
            style={{
              left: Math.min(menu.x, window.innerWidth - 164),
              top: Math.min(menu.y, window.innerHeight - 116),
            }}
            onContextMenu={(e) => e.preventDefault()}
          >
            <div
              className={`term-ctx-item${menu.hasSelection ? "" : " disabled"}`}
              data-item="copy"
              onMouseDown={(e) =>
                menuAction(e, () => {
                  const term = termRef.current;
                  if (menu.hasSelection && term) void copyText(term.getSelection());
                })
              }
            >
              <span>{t("menu.copy")}</span>
              <span className="term-ctx-hint">{modLabel}+C</span>
            </div>
            <div
              className="term-ctx-item"
              data-item="paste"
              onMouseDown={(e) =>
                menuAction(e, () => {
                  pasteClipboard(paste);
                })
              }
            >
              <span>{t("menu.paste")}</span>
              <span className="term-ctx-hint">{modLabel}+V</span>
            </div>
            <div className="term-ctx-sep" />
            <div
              className="term-ctx-item"
              data-item="select-all"
              onMouseDown={(e) => menuAction(e, () => termRef.current?.selectAll())}
            >
              <span>{t("menu.select_all")}</span>
              <span className="term-ctx-hint">{modLabel}+A</span>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
