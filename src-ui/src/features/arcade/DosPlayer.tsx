// The DOS player of an "arcade" tab: picks a game from the catalogue, loads
// its bundle from the local bundle folders or downloads (and caches) it, and
// runs it in the emulator on a canvas with sound, keyboard and mouse, a
// splash, mute (F9) and the boss key (F10).

import { useEffect, useRef, useState } from "react";
import { layerOpen } from "../../base/escape";
import { isNativeShell } from "../../base/bridge";
import { useLatest } from "../../base/latest";
import { newId, type AppState } from "../../base/state";
import { useAppDispatch, useAppSelector } from "../../base/store";
import { buildGamesList, type GameItem } from "./games";
import type { TabContentProps } from "../../base/tabKinds";
import { listJsdosBundles, readJsdosBundle, saveJsdosBundle } from "./api";
import {
  SPLASH_FADE_MS,
  downloadAllowed,
  gameKeyCode,
  gameServiceBase,
  labelLang,
  loadGameCatalog,
  looksLikeBundle,
  readDownload,
  rgbToRgba,
  splashDone,
  splashTitle,
  validBundleName,
} from "./catalog";
import { loadEmulators, type CommandInterface } from "./engine";
import "./arcade.css";

interface DosGame extends GameItem {
  dosbox_conf?: string;
  /** The catalogue's download address, kept when a local bundle is used. */
  download?: string;
}

interface RunningGame {
  name: string;
  url: string;
  title?: string;
  dosbox_conf?: string;
  download?: string;
}

const selectTabs = (s: AppState) => s.terminals;
const selectActive = (s: AppState) => s.activeTerminalId;
const selectLang = (s: AppState) => s.currentLang;

function errorText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return "Failed to start DOSBox";
}

// Bytes a bundle command answered: an array of numbers or a binary value.
function asBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  throw new Error("Failed to read bundle");
}

async function loadBundle(game: RunningGame): Promise<Uint8Array> {
  if (!game.url.startsWith("http")) {
    const local = asBytes(await readJsdosBundle(game.url));
    if (!looksLikeBundle(local)) throw new Error(`Not a DOS bundle: ${game.url}`);
    return local;
  }
  if (!downloadAllowed(game.url, gameServiceBase()) || !validBundleName(game.name))
    throw new Error(`Failed to fetch ${game.url}: refused`);
  // Redirects are refused: the same-origin rule above holds for the one
  // address it checked, not for wherever a redirect would lead.
  const response = await fetch(game.url, { cache: "no-store", redirect: "error" });
  if (!response.ok) throw new Error(`Failed to fetch ${game.url}: ${response.status}`);
  const bytes = await readDownload(response);
  // Neither cached nor run: it would only ever show a black screen.
  if (!looksLikeBundle(bytes)) throw new Error(`Failed to fetch ${game.url}: not a DOS bundle`);
  if (isNativeShell) {
    try {
      await saveJsdosBundle(game.name, bytes);
      console.log(`[DosPlayer] Successfully cached ${game.name} to local disk`);
    } catch (e) {
      console.warn(`[DosPlayer] Failed to cache ${game.name} locally:`, e);
    }
  }
  return bytes;
}

export function DosPlayer({ tab, active: tabActive }: TabContentProps) {
  const dispatch = useAppDispatch();
  const tabs = useAppSelector(selectTabs);
  const activeId = useAppSelector(selectActive);
  const lang = useAppSelector(selectLang);
  const [games, setGames] = useState<DosGame[]>([]);
  const [loading, setLoading] = useState(true);
  const [running, setRunning] = useState<RunningGame | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [muted, setMuted] = useState(false);
  const [splash, setSplash] = useState(true);
  const [fading, setFading] = useState(false);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const ciRef = useRef<CommandInterface | null>(null);
  const audioRef = useRef<AudioContext | null>(null);
  const isActive = tabActive && activeId === tab.id && !tab.isHidden;
  const activeRef = useLatest(isActive);
  const mutedRef = useLatest(muted);
  const tabsRef = useLatest(tabs);
  const activeIdRef = useLatest(activeId);

  // --- the game list: local bundles matched to the catalogue
  useEffect(() => {
    let live = true;
    if (!isNativeShell) {
      Promise.resolve().then(() => live && setLoading(false));
      return () => {
        live = false;
      };
    }
    void Promise.allSettled([listJsdosBundles(), loadGameCatalog(lang)]).then(([b, c]) => {
      if (!live) return;
      const catalog = c.status === "fulfilled" ? c.value : [];
      const list = buildGamesList(b.status === "fulfilled" ? b.value : [], catalog);
      const named = catalog.filter((e) => typeof e.file === "string" && e.file !== "");
      setGames(
        list.map((g, i) => {
          const { dosbox_conf: conf, download } = named[i] ?? {};
          const game: DosGame = { ...g };
          if (typeof conf === "string") game.dosbox_conf = conf;
          if (typeof download === "string") game.download = download;
          return game;
        }),
      );
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [lang]);

  const start = (g: DosGame) => {
    setRunning({
      name: g.name,
      url: g.path,
      title: g.title,
      dosbox_conf: g.dosbox_conf,
      download: g.download,
    });
    setError(null);
    setSplash(true);
    setFading(false);
  };

  // --- what to start while nothing runs
  const wanted = tab.toolData?.toLowerCase();
  const pick =
    running || loading
      ? null
      : ((wanted !== undefined ? games.find((g) => g.name.toLowerCase() === wanted) : undefined) ??
        (games.length === 1 ? games[0] : null));
  // Started while this render is drawn: the next render has a running game,
  // so this happens once.
  if (pick) start(pick);
  const backToLaunchpad = !running && !loading && games.length === 0;
  useEffect(() => {
    if (backToLaunchpad) dispatch({ type: "SET_TERMINAL_TOOL", id: tab.id, tool: null });
  }, [backToLaunchpad, dispatch, tab.id]);

  // --- the emulator for the running game
  useEffect(() => {
    if (!running) return;
    let cancelled = false;
    let ci: CommandInterface | null = null;
    let audio: AudioContext | null = null;
    let processor: ScriptProcessorNode | null = null;
    const cleanups: Array<() => void> = [];
    const started = performance.now();
    let frames = 0;
    let splashEnding = false;

    const run = async () => {
      const emu = await loadEmulators();
      if (cancelled) return;
      emu.pathPrefix = "/js-dos/emulators/";
      const startOn = async (bytes: Uint8Array) => {
        if (running.dosbox_conf && emu.bundleUpdateConfig) {
          try {
            bytes = await emu.bundleUpdateConfig(bytes, {
              dosboxConf: running.dosbox_conf,
              jsdosConf: { version: "8.xx" },
            });
          } catch (e) {
            console.warn("[DosPlayer] bundleUpdateConfig failed, using original bundle:", e);
          }
        }
        return emu.dosboxWorker(bytes);
      };
      try {
        const bytes = await loadBundle(running);
        if (cancelled) return;
        ci = await startOn(bytes);
      } catch (e) {
        // A local bundle that does not start (a broken copy) is fetched
        // again from the catalogue, once; the fresh copy replaces it.
        if (running.url.startsWith("http") || !running.download || cancelled) throw e;
        console.warn(`[DosPlayer] ${running.name} did not start, fetching it again:`, e);
        const fresh = await loadBundle({ ...running, url: running.download });
        if (cancelled) return;
        ci = await startOn(fresh);
      }
      if (cancelled) {
        void ci.exit();
        return;
      }
      ciRef.current = ci;
      console.log("[DosPlayer] Emulator started, CI:", Object.keys(ci));
      const canvas = canvasRef.current;
      const ctx = canvas?.getContext("2d") ?? null;
      let image: ImageData | null = null;
      ci.events().onFrameSize((w, h) => {
        if (!canvas || !ctx) return;
        canvas.width = w;
        canvas.height = h;
        image = ctx.createImageData(w, h);
      });
      ci.events().onFrame((rgb, rgba) => {
        if (!ctx || !image) return;
        if (rgba) image.data.set(rgba.subarray(0, image.data.length));
        else if (rgb) rgbToRgba(rgb, image.data);
        else return;
        ctx.putImageData(image, 0, 0);
        frames++;
        if (!splashEnding && splashDone(performance.now() - started, frames)) {
          splashEnding = true;
          setFading(true);
          const timer = setTimeout(() => setSplash(false), SPLASH_FADE_MS);
          cleanups.push(() => clearTimeout(timer));
        }
      });

      // Sound: pushed blocks queued, played by a mono script processor.
      const rate = ci.soundFrequency() || 44100;
      audio = new AudioContext({ sampleRate: rate });
      audioRef.current = audio;
      processor = audio.createScriptProcessor(2048, 0, 1);
      const queue: Float32Array[] = [];
      ci.events().onSoundPush((samples) => queue.push(samples));
      processor.onaudioprocess = (ev) => {
        const out = ev.outputBuffer.getChannelData(0);
        let at = 0;
        while (at < out.length && queue.length > 0) {
          const head = queue[0];
          const n = Math.min(head.length, out.length - at);
          out.set(head.subarray(0, n), at);
          at += n;
          if (n === head.length) queue.shift();
          else queue[0] = head.subarray(n);
        }
        out.fill(0, at);
      };
      processor.connect(audio.destination);
      const wake = () => {
        if (!mutedRef.current && activeRef.current) void audio?.resume();
      };
      document.addEventListener("click", wake, { once: true });
      document.addEventListener("keydown", wake, { once: true });
      cleanups.push(() => {
        document.removeEventListener("click", wake);
        document.removeEventListener("keydown", wake);
      });

      // Keyboard, ahead of every other handler, except while a menu or a
      // dialog is open: its keys are its own (a release still reaches the
      // game, so no key stays held down in it).
      const onKey = (e: KeyboardEvent) => {
        if (!activeRef.current) return;
        if (e.type === "keydown" && layerOpen()) return;
        const code = gameKeyCode(e);
        if (code === null) return;
        e.preventDefault();
        e.stopPropagation();
        ci?.sendKeyEvent(code, e.type === "keydown");
      };
      window.addEventListener("keydown", onKey, true);
      window.addEventListener("keyup", onKey, true);
      cleanups.push(() => {
        window.removeEventListener("keydown", onKey, true);
        window.removeEventListener("keyup", onKey, true);
      });

      // Mouse: fractions of the canvas; pointer lock for games that want it.
      if (canvas) {
        const relative = running.name.toLowerCase().includes("redalert");
        let rx = 0.5;
        let ry = 0.5;
        const clamp = (v: number) => Math.min(1, Math.max(0, v));
        const onMove = (e: MouseEvent) => {
          const r = canvas.getBoundingClientRect();
          if (relative && document.pointerLockElement === canvas) {
            rx = clamp(rx + e.movementX / r.width);
            ry = clamp(ry + e.movementY / r.height);
          } else {
            rx = clamp((e.clientX - r.left) / r.width);
            ry = clamp((e.clientY - r.top) / r.height);
          }
          ci?.sendMouseMotion(rx, ry);
        };
        const onDown = (e: MouseEvent) => {
          if (relative && document.pointerLockElement !== canvas)
            void canvas.requestPointerLock?.();
          canvas.focus();
          ci?.sendMouseButton(e.button === 0 ? 0 : 1, true);
        };
        const onUp = (e: MouseEvent) => ci?.sendMouseButton(e.button === 0 ? 0 : 1, false);
        const onMenu = (e: MouseEvent) => e.preventDefault();
        canvas.addEventListener("mousemove", onMove);
        canvas.addEventListener("mousedown", onDown);
        canvas.addEventListener("mouseup", onUp);
        canvas.addEventListener("contextmenu", onMenu);
        canvas.focus();
        cleanups.push(() => {
          canvas.removeEventListener("mousemove", onMove);
          canvas.removeEventListener("mousedown", onDown);
          canvas.removeEventListener("mouseup", onUp);
          canvas.removeEventListener("contextmenu", onMenu);
        });
      }
    };

    run().catch((e: unknown) => {
      if (cancelled) return;
      console.error("[DosPlayer]", e);
      setError(errorText(e));
    });

    return () => {
      cancelled = true;
      for (const c of cleanups) c();
      processor?.disconnect();
      void audio?.close().catch(() => {});
      if (audioRef.current === audio) audioRef.current = null;
      if (ciRef.current === ci) ciRef.current = null;
      try {
        void Promise.resolve(ci?.exit()).catch(() => {});
      } catch {
        // already ended
      }
    };
  }, [running, activeRef, mutedRef]);

  // --- F9 (mute) and F10 (boss key), while a game runs
  useEffect(() => {
    if (!running) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F9" && e.key !== "F10") return;
      e.preventDefault();
      const audio = audioRef.current;
      if (e.key === "F9") {
        const next = !mutedRef.current;
        setMuted(next);
        if (next) void audio?.suspend();
        else if (activeIdRef.current === tab.id) void audio?.resume();
        return;
      }
      const ci = ciRef.current;
      if (activeIdRef.current === tab.id && !tab.isHidden) {
        try {
          ci?.pause();
        } catch {
          // ignored
        }
        void audio?.suspend();
        dispatch({ type: "SET_TERMINAL_HIDDEN", id: tab.id, isHidden: true });
        const other = tabsRef.current.find((t) => t.id !== tab.id);
        if (other) dispatch({ type: "SET_ACTIVE_TERMINAL", id: other.id });
        else
          dispatch({
            type: "ADD_TERMINAL",
            session: { id: newId(), tool: null, folderPath: null },
          });
      } else {
        dispatch({ type: "SET_TERMINAL_HIDDEN", id: tab.id, isHidden: false });
        dispatch({ type: "SET_ACTIVE_TERMINAL", id: tab.id });
        try {
          ci?.resume();
        } catch {
          // ignored
        }
        if (!mutedRef.current) void audio?.resume();
        setTimeout(() => canvasRef.current?.focus(), 100);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [running, tab.id, tab.isHidden, dispatch, activeIdRef, mutedRef, tabsRef]);

  if (error) {
    return (
      <div className="dos-player-container">
        <div className="dos-loading dos-error">{error}</div>
      </div>
    );
  }
  if (!running) {
    if (loading || backToLaunchpad || pick)
      return (
        <div className="dos-player-container">
          <div className="dos-loading">Loading...</div>
        </div>
      );
    return (
      <div className="launchpad-container">
        <div className="launchpad-inner">
          <div className="launchpad-grid">
            {games.map((g) => (
              <div key={g.name} className="launchpad-card" role="button" onClick={() => start(g)}>
                <span className="launchpad-icon">
                  {g.icon ? (
                    <img src={g.icon} alt="" style={{ width: "1.4em", height: "1.4em" }} />
                  ) : (
                    "🎮"
                  )}
                </span>
                <span className="launchpad-card__label">
                  {g.title || g.name.replace(/\.jsdos$/i, "")}
                </span>
              </div>
            ))}
          </div>
        </div>
      </div>
    );
  }
  const label = splashTitle(running.name, running.title, lang);
  const zh = lang.startsWith("zh");
  return (
    <div className="dos-player-container" data-game={running.name}>
      <canvas ref={canvasRef} className="dos-canvas" tabIndex={-1} />
      {splash && (
        <div className={`mird-loading-splash${fading ? " fade-out" : ""}`}>
          <div className="splash-group">
            <svg
              className="splash-icon"
              width="48"
              height="48"
              viewBox="0 0 48 48"
              aria-hidden="true"
            >
              <defs>
                <mask id={`splashMask-dos-${tab.id}`}>
                  <rect width="48" height="48" fill="#fff" />
                </mask>
              </defs>
              <rect
                x="6"
                y="12"
                width="36"
                height="24"
                rx="6"
                fill="currentColor"
                mask={`url(#splashMask-dos-${tab.id})`}
              />
            </svg>
            <span className="splash-label" lang={labelLang(label)}>
              {label}
            </span>
            <span className="splash-dots">
              <span className="splash-dot" />
              <span className="splash-dot" />
              <span className="splash-dot" />
            </span>
          </div>
        </div>
      )}
      {!splash && (
        <div className="dos-hud-hint">
          {"[F9] "}
          {zh ? "静音" : "Mute"}
          <span className="separator">·</span>
          {"[F10] "}
          {zh ? "老板键" : "Boss Key"}
        </div>
      )}
    </div>
  );
}
