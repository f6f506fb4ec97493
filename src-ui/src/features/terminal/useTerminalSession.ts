// The session controller of a terminal pane: creates the terminal, starts
// the session once per mount and kills it on unmount, carries input, output
// (through `OutputPacer`), size changes and the exit line, and keeps the
// splash and start-failure state the pane draws. Everything else a pane does
// is an add-on (./addons) attached through a `PaneContext`.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import { TERMINAL_KEYS_ATTR } from "../../base/escape";
import { useLatest } from "../../base/latest";
import type { ResumeRequest } from "../../base/state";
import { useAppStore } from "../../base/store";
import { markUserSubmitted } from "../agent-status";
import { PANE_ADDONS, type PaneContext } from "./addons";
import {
  mirdTerminalInput,
  mirdTerminalKill,
  mirdTerminalResize,
  mirdTerminalResume,
  mirdTerminalStart,
} from "./api";
import {
  deliverCaughtTerminalKeys,
  type OutputData,
  registerTerminalFocus,
  subscribeTerminal,
} from "./bus";
import { ExitLineTracker } from "./exitLine";
import { normalizeLineEndings } from "./input";
import { OutputPacer, watchForegroundKeys } from "./outputPacer";
import { chooseWebgl, type ProbeContext } from "./renderer";
import { nextAltScreen, screenShowsText, SPLASH_QUIET_MS, splashShouldHide } from "./splash";
import { buildTerminalTheme, terminalOptions } from "./terminalLook";
import { PaneOutput, type Drawn } from "./paneOutput";

export interface TerminalSessionProps {
  sessionId: string;
  tool: string;
  theme: string;
  lang: string;
  isActive: boolean;
  toolData?: string | null;
  folderPath?: string | null;
  /** The saved conversation this pane continues: its session is resumed, not started. */
  resume?: ResumeRequest | null;
  hasBg: boolean;
  termColorScheme: string;
}

export type SplashState = "shown" | "fading" | "gone";

export interface TerminalSession {
  termRef: RefObject<Terminal | null>;
  splash: SplashState;
  exited: boolean;
  startFailed: boolean;
  hadOutput: boolean;
  /** Pastes text into the live terminal; empty text and a gone terminal do nothing. */
  paste: (text: string) => void;
}

const userAgent = () => (typeof navigator !== "undefined" ? navigator.userAgent : "");

const isModifierKey = (key: string) =>
  key === "Control" || key === "Shift" || key === "Alt" || key === "Meta" || key === "AltGraph";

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

declare global {
  interface Window {
    /** Set by the shell before any page script: whether the window composites. */
    __ZORVIK_COMPOSITING__?: unknown;
  }
}

function probeWebgl(): boolean {
  const canvas = document.createElement("canvas");
  return chooseWebgl(
    (kind) => canvas.getContext(kind) as unknown as ProbeContext | null,
    userAgent(),
    (line) => console.log(line),
    (line) => console.warn(line),
    window.__ZORVIK_COMPOSITING__ !== false,
  );
}

/** A set of listeners; `on` returns the function that removes the one added. */
function listeners<A extends unknown[], R = void>() {
  const set = new Set<(...args: A) => R>();
  return {
    on(fn: (...args: A) => R): () => void {
      set.add(fn);
      return () => set.delete(fn);
    },
    emit(...args: A): void {
      for (const fn of set) fn(...args);
    },
    each: () => set.values(),
    size: () => set.size,
  };
}

export function useTerminalSession(
  props: TerminalSessionProps,
  wrapRef: RefObject<HTMLDivElement | null>,
  hostRef: RefObject<HTMLDivElement | null>,
): TerminalSession {
  const { sessionId, tool, theme, isActive, hasBg, termColorScheme } = props;
  // The marker relay and the status updates read the store as it is when output arrives.
  const store = useAppStore();
  const propsRef = useLatest(props);

  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const pasteRef = useRef<((text: string) => void) | null>(null);
  const lastActivationSize = useRef<{ cols: number; rows: number } | null>(null);
  const flags = useRef({
    exited: false,
    startFailed: false,
    altScreen: false,
    hadOutput: false,
    typed: false,
    lastOutputAt: 0,
  });
  const mountedAt = useRef(0);

  const [splash, setSplash] = useState<SplashState>("shown");
  const [exited, setExited] = useState(false);
  const [startFailed, setStartFailed] = useState(false);
  const [hadOutput, setHadOutput] = useState(false);

  const paste = useCallback((text: string) => {
    if (text) pasteRef.current?.(text);
  }, []);

  // Start sequence and teardown: once per mount (a new session id is a new pane).
  useEffect(() => {
    let alive = true;
    const cleanups: Array<() => void> = [];
    mountedAt.current = Date.now();
    const p = propsRef.current;
    const tool = p.tool;
    const { dispatch } = store;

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

    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (fn: () => void, ms: number) => {
      const id = setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
      return id;
    };
    const pacer = new OutputPacer((data, parsed) => term.write(data, parsed));
    watchForegroundKeys();
    // A pane out of sight (another tab shown) parses its output only in the
    // time keys and the shown pane leave over.
    const wrapEl = wrapRef.current;
    if (wrapEl && typeof IntersectionObserver !== "undefined") {
      const seen = new IntersectionObserver((entries) => {
        const last = entries[entries.length - 1];
        if (last) pacer.setHidden(!last.isIntersecting);
      });
      seen.observe(wrapEl);
      cleanups.push(() => seen.disconnect());
    }
    const exitLine = new ExitLineTracker(
      (line) => pacer.push(line),
      later,
      (id) => {
        clearTimeout(id);
        timers.delete(id);
      },
    );

    const text = listeners<[string]>();
    const written = listeners<[string]>();
    const writtenRaw = listeners<[OutputData]>();
    const keys = listeners<[KeyboardEvent], boolean>();
    const userInput = listeners<[]>();
    // The user typing into the pane wants to see it: the splash goes.
    cleanups.push(
      userInput.on(() => {
        flags.current.typed = true;
      }),
    );

    // Keys typed before the session exists wait here and go out in order
    // once it does: the native side has nothing to write them to until the
    // start has answered, and would drop them.
    let waitingInput: string[] | null = [];
    const sendInput = (data: string) => {
      if (waitingInput) waitingInput.push(data);
      else mirdTerminalInput(sessionId, data).catch(() => {});
    };
    const sessionReady = (started: boolean) => {
      const waiting = waitingInput;
      waitingInput = null;
      if (started && waiting && waiting.length > 0)
        mirdTerminalInput(sessionId, waiting.join("")).catch(() => {});
    };

    const pasteInto = (data: string) => {
      if (!alive) return;
      userInput.emit();
      term.paste(normalizeLineEndings(data));
    };
    pasteRef.current = pasteInto;
    cleanups.push(() => {
      if (pasteRef.current === pasteInto) pasteRef.current = null;
    });

    const ctx: PaneContext = {
      sessionId,
      tool,
      toolData: p.toolData ?? null,
      term,
      store,
      wrap: () => wrapRef.current,
      later: (fn, ms) => {
        if (alive) later(fn, ms);
      },
      paste: pasteInto,
      input: sendInput,
      onText: text.on,
      onWritten: written.on,
      onWrittenRaw: writtenRaw.on,
      onKey: keys.on,
      onUserInput: userInput.on,
    };
    for (const addon of PANE_ADDONS) cleanups.push(addon.attach(ctx));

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

    const output = new PaneOutput(pacer, {
      onText: text.emit,
      onWritten: written.emit,
      wantsText: () => text.size() > 0 || written.size() > 0,
      onWrittenRaw: writtenRaw.emit,
    });
    const onOutput = (raw: OutputData, drawn: Drawn) => {
      flags.current.lastOutputAt = Date.now();
      if (!flags.current.hadOutput) {
        flags.current.hadOutput = true;
        setHadOutput(true);
      }
      flags.current.altScreen = nextAltScreen(flags.current.altScreen, raw);
      output.deliver(raw, drawn);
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

    const run = async () => {
      try {
        if (typeof document !== "undefined" && document.fonts?.load)
          await document.fonts.load("14px CascadiaMono");
      } catch {
        // the fallback fonts draw the terminal
      }
      if (!alive || !hostRef.current) return;
      term.open(hostRef.current);
      // The field that catches the terminal's keys is invisible (the terminal
      // draws its own cursor): its caret need not blink, and each blink costs
      // the page a frame.
      term.textarea?.setAttribute("data-zorvik-unseen-caret", "");
      // Keys aimed at it stop short while a menu or dialog is open.
      term.textarea?.setAttribute(TERMINAL_KEYS_ATTR, "");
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
      const typedInput = (data: string) => {
        sendInput(data);
        if (tool === "claude" && /[\r\n]/.test(data)) markUserSubmitted(sessionId, tool);
      };
      term.onData(typedInput);
      // A key the user presses, other than a modifier alone, means the user has
      // taken over; the add-ons then see it and may consume it.
      term.attachCustomKeyEventHandler((e) => {
        if (e.type !== "keydown") return true;
        if (!isModifierKey(e.key)) userInput.emit();
        for (const fn of keys.each()) if (fn(e) === false) return false;
        return true;
      });
      // Keys typed while the pane loaded go first, and any the catcher still
      // gets once the terminal has the keyboard follow them.
      cleanups.push(
        deliverCaughtTerminalKeys(sessionId, (data) => {
          flags.current.typed = true;
          typedInput(data);
        }),
      );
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
        // A resumed conversation is started here, after the subscription,
        // so its first output reaches this pane and no fresh start replaces it.
        if (p.resume)
          await mirdTerminalResume(
            p.resume.sessionId,
            sessionId,
            tool,
            p.resume.sessionToken,
            term.cols || 80,
            term.rows || 24,
            p.folderPath ?? "",
          );
        else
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
      sessionReady(true);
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
      sessionReady(false);
      const text = e instanceof Error ? e.message : String(e);
      console.warn("[MirdTerminal] startPty failed:", e);
      pacer.push(`\x1b[31mFailed to start terminal: ${text}\x1b[0m`);
      flags.current.startFailed = true;
      setStartFailed(true);
    };

    void run();

    // Splash: checked every 150 ms, hidden for good once its time has come.
    const splashTimer = setInterval(() => {
      const f = flags.current;
      const now = Date.now();
      const quietMs = f.hadOutput ? now - f.lastOutputAt : null;
      const hide = splashShouldHide({
        elapsedMs: now - mountedAt.current,
        exited: f.exited,
        startFailed: f.startFailed,
        altScreen: f.altScreen,
        tool,
        quietMs,
        // Read only once the output has paused: what is on screen then stays.
        screenDrawn: quietMs !== null && quietMs >= SPLASH_QUIET_MS && screenShowsText(term),
        typed: f.typed,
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
      pacer.close();
      for (const id of timers) clearTimeout(id);
      timers.clear();
      for (const fn of cleanups.splice(0).reverse()) fn();
      termRef.current = null;
      fitRef.current = null;
      term.dispose();
      mirdTerminalKill(sessionId).catch(() => {});
    };
    // The session is started once per mount; later prop changes only recolour.
  }, [sessionId, propsRef, store, wrapRef, hostRef]);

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
  }, [sessionId, wrapRef]);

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

  return { termRef, splash, exited, startFailed, hadOutput, paste };
}
