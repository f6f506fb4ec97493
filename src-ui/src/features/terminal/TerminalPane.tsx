// One pseudo-terminal session drawn by xterm.js: started on mount, killed on
// unmount, with input, resize, links, paste, the splash, the exit line, the
// launch-failure screen and the context menu.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { Terminal, type IBufferLine, type ILink } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import { openUrl } from "../../app/api";
import { copyText, readText } from "../../app/bridge";
import { useLatest } from "../../app/latest";
import {
  mirdTerminalInput,
  mirdTerminalKill,
  mirdTerminalRawWrite,
  mirdTerminalResize,
  mirdTerminalStart,
} from "./api";
import { useEscapeToClose } from "../../app/escape";
import { useTranslate } from "../../app/i18n";
import { useAppDispatch, useAppStore } from "../../app/store";
import {
  type OutputData,
  getTerminalPasteApi,
  registerTerminalFocus,
  registerTerminalPasteApi,
  subscribeTerminal,
} from "./bus";
import {
  DoneMarkerScanner,
  ExitLineTracker,
  OutputPacer,
  SshPasswordResponder,
  agentPaneTabId,
  buildTerminalTheme,
  cellText,
  chooseWebgl,
  cursorScreenPosition,
  findLinks,
  linkColumns,
  linkUrl,
  loadCjkFaceOnDemand,
  markerActions,
  nextAltScreen,
  normalizeLineEndings,
  OUTPUT_SLICE,
  sliceBytes,
  parseRemoteTarget,
  restBlinkWhenIdle,
  splashLabel,
  splashLang,
  splashShouldHide,
  terminalBackground,
  terminalOptions,
  toolDisplayName,
  type ProbeContext,
} from "./paneLogic";
import { probeAttach, probeWritten } from "./probe";
import { markUserSubmitted } from "../agent-status";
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
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
  termColorScheme: string;
}

const isMac = () => typeof navigator !== "undefined" && /mac/i.test(navigator.platform);
const userAgent = () => (typeof navigator !== "undefined" ? navigator.userAgent : "");

function twoFrames(fn: () => void): () => void {
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(fn);
  });
  return () => {
    cancelAnimationFrame(first);
    if (second) cancelAnimationFrame(second);
  };
}

function probeWebgl(): boolean {
  const canvas = document.createElement("canvas");
  return chooseWebgl(
    (kind) => canvas.getContext(kind) as unknown as ProbeContext | null,
    userAgent(),
    (line) => console.log(line),
    (line) => console.warn(line),
  );
}

function lineCells(line: IBufferLine): Array<{ chars: string; width: number }> {
  const cells: Array<{ chars: string; width: number }> = [];
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x);
    cells.push(cell ? { chars: cell.getChars(), width: cell.getWidth() } : { chars: "", width: 1 });
  }
  return cells;
}

const isModifierKey = (key: string) =>
  key === "Control" || key === "Shift" || key === "Alt" || key === "Meta" || key === "AltGraph";

interface MenuState {
  x: number;
  y: number;
  hasSelection: boolean;
}

export function TerminalPane(props: TerminalPaneProps) {
  const { sessionId, tool, toolName, theme, isActive, hasBg, bgUrl, bgType, termColorScheme } =
    props;
  const t = useTranslate();
  const dispatch = useAppDispatch();
  // The marker relay reads the store as it is when output arrives.
  const store = useAppStore();
  const propsRef = useLatest(props);

  const wrapRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const lastActivationSize = useRef<{ cols: number; rows: number } | null>(null);
  const flags = useRef({ exited: false, startFailed: false, altScreen: false, hadOutput: false });
  const mountedAt = useRef(0);

  const [splash, setSplash] = useState<"shown" | "fading" | "gone">("shown");
  const [exited, setExited] = useState(false);
  const [startFailed, setStartFailed] = useState(false);
  const [hadOutput, setHadOutput] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);

  const sshRef = useRef<SshPasswordResponder | null>(null);

  const pasteText = useCallback((text: string) => {
    const term = termRef.current;
    if (!term || !text) return;
    sshRef.current?.userTyped();
    term.paste(normalizeLineEndings(text));
  }, []);

  // Start sequence and teardown: once per mount (a new session id is a new pane).
  useEffect(() => {
    let alive = true;
    const cleanups: Array<() => void> = [];
    mountedAt.current = Date.now();
    const p = propsRef.current;
    const tool = p.tool;

    const term = new Terminal(
      terminalOptions(
        tool,
        buildTerminalTheme(p.theme, p.hasBg, tool === "claude", p.termColorScheme),
        userAgent(),
      ),
    );
    const fit = new FitAddon();
    term.loadAddon(fit);
    termRef.current = term;
    fitRef.current = fit;
    cleanups.push(registerTerminalFocus(sessionId, () => term.focus()));
    cleanups.push(probeAttach(sessionId, term));
    cleanups.push(loadCjkFaceOnDemand(term));
    cleanups.push(restBlinkWhenIdle(term));

    const ssh = new SshPasswordResponder(tool === "remote" ? parseRemoteTarget(p.toolData) : null);
    sshRef.current = ssh;
    const paneTabId = agentPaneTabId(sessionId);
    const scanner = paneTabId !== null ? new DoneMarkerScanner() : null;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (fn: () => void, ms: number) => {
      const id = setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
      return id;
    };
    const output = new OutputPacer((data, parsed) => term.write(data, parsed));
    const exitLine = new ExitLineTracker(
      (line) => output.push(line),
      later,
      (id) => {
        clearTimeout(id);
        timers.delete(id);
      },
    );

    const sendResize = (cols: number, rows: number) => {
      if (cols > 0 && rows > 0) mirdTerminalResize(sessionId, cols, rows).catch(() => {});
    };
    const markExited = () => {
      if (!flags.current.exited) {
        flags.current.exited = true;
        setExited(true);
      }
      dispatch({ type: "SET_AGENT_STATUS", id: sessionId, status: "idle" });
    };
    const relayMarkers = (data: string) => {
      if (!scanner || paneTabId === null) return;
      const found = scanner.push(data);
      if (found.length === 0) return;
      const tab = store.getState().terminals.find((x) => x.id === paneTabId);
      for (const a of markerActions(found, tab?.multiAgent?.panes ?? [])) {
        dispatch({
          type: "SET_PANE_COMPLETION",
          tabId: paneTabId,
          paneIdx: a.completed,
          ts: Date.now(),
        });
        if (a.notify !== null)
          getTerminalPasteApi(`${paneTabId}::pane-${a.notify}`)?.paste(
            `[From pane ${a.completed}] Task complete.`,
          );
      }
    };

    // Bytes go to xterm.js as they are; the few readers of the text (SSH
    // prompt, screen mode, done markers, the test probe) get it decoded.
    const decoder = new TextDecoder();
    const onOutput = (raw: OutputData, drawn: (bytes?: number, busyMs?: number) => void) => {
      if (!flags.current.hadOutput) {
        flags.current.hadOutput = true;
        setHadOutput(true);
      }
      const data = typeof raw === "string" ? raw : decoder.decode(raw, { stream: true });
      // Large batches go to xterm.js in slices, each reported drawn as it is
      // parsed, so the native side sends more while the rest is drawn.
      const parts = typeof raw === "string" ? [raw] : sliceBytes(raw, OUTPUT_SLICE);
      parts.forEach((part, i) =>
        output.push(part, (busyMs) => {
          drawn(part.length, busyMs);
          if (i === parts.length - 1) probeWritten(sessionId, data);
        }),
      );
      if (ssh.push(data)) {
        const answer = ssh.password + "\r";
        later(() => {
          mirdTerminalRawWrite(sessionId, answer).catch(() => {});
        }, 200);
      }
      flags.current.altScreen = nextAltScreen(flags.current.altScreen, data);
      relayMarkers(data);
    };
    const onStatus = (running: boolean) => {
      if (running) return;
      markExited();
      exitLine.status();
    };
    const onExit = (code: number) => {
      markExited();
      exitLine.exit(code);
    };
    const onCwd = (cwd: string) => dispatch({ type: "SET_FOLDER", path: cwd, sessionId });

    const pasteApi = {
      paste: (text: string) => {
        if (!alive || termRef.current !== term) return false;
        ssh.userTyped();
        term.paste(normalizeLineEndings(text));
        later(() => {
          mirdTerminalInput(sessionId, "\r").catch(() => {});
        }, 150);
        return true;
      },
      cursorScreenPos: () => {
        const wrap = wrapRef.current;
        if (!alive || !wrap) return null;
        const screen = term.element?.querySelector<HTMLElement>(".xterm-screen") ?? null;
        const rect = wrap.getBoundingClientRect();
        return cursorScreenPosition({
          rect,
          screenWidth: screen ? screen.getBoundingClientRect().width : null,
          screenHeight: screen ? screen.getBoundingClientRect().height : null,
          cols: term.cols,
          rows: term.rows,
          cursorX: term.buffer.active.cursorX,
          cursorY: term.buffer.active.cursorY,
        });
      },
    };
    cleanups.push(registerTerminalPasteApi(sessionId, pasteApi));

    const run = async () => {
      try {
        if (typeof document !== "undefined" && document.fonts?.load)
          await document.fonts.load("14px CascadiaMono");
      } catch {
        // the fallback fonts draw the terminal
      }
      if (!alive || !hostRef.current) return;
      term.open(hostRef.current);
      const rows = term.element?.querySelector<HTMLElement>(".xterm-rows");
      if (rows) rows.style.fontVariantLigatures = "none";

      if (probeWebgl()) {
        try {
          const webgl = new WebglAddon();
          webgl.onContextLoss(() => webgl.dispose());
          term.loadAddon(webgl);
        } catch (e) {
          console.log("[MirdTerminal] WebGL instantiation failed, falling back to DOM renderer", e);
        }
      }

      try {
        fit.fit();
      } catch {
        // a hidden container cannot be measured; the first activation fits
      }
      term.onData((data) => {
        mirdTerminalInput(sessionId, data).catch(() => {});
        if (tool === "claude" && /[\r\n]/.test(data)) markUserSubmitted(sessionId, tool);
      });
      term.attachCustomKeyEventHandler((e) => {
        if (e.type !== "keydown") return true;
        if (!isModifierKey(e.key)) ssh.userTyped();
        const key = e.key.toLowerCase();
        const consume = () => {
          e.preventDefault();
          return false;
        };
        if (e.ctrlKey && e.shiftKey && key === "c") {
          if (term.hasSelection()) void copyText(term.getSelection());
          return consume();
        }
        if (e.ctrlKey && e.shiftKey && key === "v") {
          void readText().then(pasteText);
          return consume();
        }
        const mod = isMac() ? e.metaKey : e.ctrlKey;
        if (mod && !e.shiftKey && !e.altKey && key === "c" && term.hasSelection()) {
          void copyText(term.getSelection());
          return consume();
        }
        if (mod && !e.shiftKey && !e.altKey && key === "v") {
          void readText().then(pasteText);
          return consume();
        }
        return true;
      });
      term.registerLinkProvider({
        provideLinks(y, callback) {
          const line = term.buffer.active.getLine(y - 1);
          if (!line) return callback(undefined);
          const ct = cellText(lineCells(line));
          const links: ILink[] = findLinks(ct.text).map((m) => {
            const cols = linkColumns(ct, m);
            return {
              text: m.text,
              range: { start: { x: cols.start, y }, end: { x: cols.end, y } },
              activate: () => {
                openUrl(linkUrl(m.text)).catch(() => {});
              },
            };
          });
          callback(links.length ? links : undefined);
        },
      });
      term.focus();

      let unsubscribe: () => void;
      try {
        unsubscribe = await subscribeTerminal(sessionId, { onOutput, onStatus, onCwd, onExit });
      } catch (e) {
        if (!alive) return;
        failStart(e);
        return;
      }
      if (!alive) {
        unsubscribe();
        return;
      }
      cleanups.push(unsubscribe);

      const cur = propsRef.current;
      try {
        await mirdTerminalStart(
          sessionId,
          tool,
          term.cols || 80,
          term.rows || 24,
          cur.theme,
          cur.lang,
          p.toolData ?? null,
          p.folderPath ?? null,
        );
      } catch (e) {
        if (alive) failStart(e);
        return;
      }
      if (!alive) return;
      cleanups.push(
        twoFrames(() => {
          if (!alive) return;
          try {
            fit.fit();
          } catch {
            return;
          }
          sendResize(term.cols, term.rows);
        }),
      );
    };

    const failStart = (e: unknown) => {
      const text = e instanceof Error ? e.message : String(e);
      console.warn("[MirdTerminal] startPty failed:", e);
      output.push(`\x1b[31mFailed to start terminal: ${text}\x1b[0m`);
      flags.current.startFailed = true;
      setStartFailed(true);
    };

    void run();

    // Splash: checked every 150 ms, hidden for good once its time has come.
    const splashTimer = setInterval(() => {
      const f = flags.current;
      const hide = splashShouldHide({
        elapsedMs: Date.now() - mountedAt.current,
        exited: f.exited,
        startFailed: f.startFailed,
        altScreen: f.altScreen,
        tool,
      });
      if (!hide) return;
      clearInterval(splashTimer);
      setSplash("fading");
      later(() => setSplash("gone"), 600);
    }, 150);

    return () => {
      alive = false;
      clearInterval(splashTimer);
      exitLine.dispose();
      output.close();
      for (const id of timers) clearTimeout(id);
      timers.clear();
      for (const fn of cleanups.splice(0).reverse()) fn();
      termRef.current = null;
      fitRef.current = null;
      term.dispose();
      mirdTerminalKill(sessionId).catch(() => {});
    };
    // The session is started once per mount; later prop changes only recolour.
  }, [sessionId, dispatch, pasteText, propsRef, store]);

  // The palette follows the look settings in place.
  useEffect(() => {
    const term = termRef.current;
    if (term)
      term.options.theme = buildTerminalTheme(theme, hasBg, tool === "claude", termColorScheme);
  }, [theme, tool, termColorScheme, hasBg]);

  // Size observer: every change of the container's size reaches the terminal and the session.
  useEffect(() => {
    const wrap = wrapRef.current;
    if (!wrap || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box || box.width < 10 || box.height < 10) return;
      const term = termRef.current;
      const fit = fitRef.current;
      if (!term || !fit || !term.element) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      if (term.cols > 0 && term.rows > 0)
        mirdTerminalResize(sessionId, term.cols, term.rows).catch(() => {});
    });
    observer.observe(wrap);
    return () => observer.disconnect();
  }, [sessionId]);

  // Activation: fit, focus and tell the session the size it now has.
  useEffect(() => {
    if (!isActive) return;
    return twoFrames(() => {
      const term = termRef.current;
      const fit = fitRef.current;
      if (!term || !fit || !term.element) return;
      try {
        fit.fit();
      } catch {
        // ignored
      }
      term.focus();
      const last = lastActivationSize.current;
      if (
        term.cols > 0 &&
        term.rows > 0 &&
        (!last || last.cols !== term.cols || last.rows !== term.rows)
      ) {
        mirdTerminalResize(sessionId, term.cols, term.rows).catch(() => {});
        lastActivationSize.current = { cols: term.cols, rows: term.rows };
      }
    });
  }, [isActive, sessionId]);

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
        className="mird-xterm-wrap"
        style={{ background: showBg ? "transparent" : background }}
        onContextMenu={onContextMenu}
      >
        <div ref={hostRef} className="mird-xterm" />
      </div>

      {splash !== "gone" && (
        <div
          className={`mird-loading-splash${splash === "fading" ? " fade-out" : ""}`}
          style={{ background }}
        >
          <div className="splash-group">
            <svg
              className="splash-icon"
              width="44"
              height="44"
              viewBox="0 0 44 44"
              aria-hidden="true"
            >
              <rect
                x="4"
                y="8"
                width="36"
                height="28"
                rx="6"
                fill="none"
                stroke="currentColor"
                strokeWidth="2"
              />
              <path
                d="M12 18l6 4-6 4"
                fill="none"
                stroke="currentColor"
                strokeWidth="2"
                strokeLinecap="round"
                strokeLinejoin="round"
              />
              <line
                className="splash-cursor"
                x1="22"
                y1="27"
                x2="30"
                y2="27"
                stroke="currentColor"
                strokeWidth="2"
                strokeLinecap="round"
              />
            </svg>
            <div className="splash-label" lang={splashLang(label)}>
              {label}
            </div>
            <div className="splash-dots">
              <span className="splash-dot" />
              <span className="splash-dot" />
              <span className="splash-dot" />
            </div>
          </div>
        </div>
      )}

      {exited && hadOutput && (
        <div className="mird-process-exited-banner">
          Process exited — close this tab and open a new one to continue
        </div>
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
              onMouseDown={(e) =>
                menuAction(e, () => {
                  void readText().then(pasteText);
                })
              }
            >
              <span>{t("menu.paste")}</span>
              <span className="term-ctx-hint">{modLabel}+V</span>
            </div>
            <div className="term-ctx-sep" />
            <div
              className="term-ctx-item"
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
