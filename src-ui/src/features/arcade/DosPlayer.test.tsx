import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Dispatch } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, AppState, TabRecord } from "../../base/state";
import { useAppState } from "../../base/store";
import { AppProvider } from "../../app/store";
import type { TabContentProps } from "../../base/tabKinds";
import { DosPlayer } from "./DosPlayer";
import { setGameServiceBase } from "./catalog";
import { EMULATORS_SCRIPT } from "./engine";
import { pushEscapeLayer } from "../../base/escape";

// The native side and the catalogue as the player sees them in the shell.
const native = vi.hoisted(() => ({
  bundles: [] as Array<{ name: string; path: string; size: number }>,
  catalog: [] as Array<Record<string, unknown>>,
  read: vi.fn<(path: string) => Promise<Uint8Array>>(),
  save: vi.fn<(name: string, data: Uint8Array) => Promise<null>>(),
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  isAutomation: () => false,
  invoke: () => Promise.reject("not here"),
  listen: () => Promise.resolve(() => {}),
}));
vi.mock("./api", () => ({
  listJsdosBundles: () => Promise.resolve(native.bundles),
  readJsdosBundle: native.read,
  saveJsdosBundle: native.save,
}));
vi.mock("./catalog", async (orig) => ({
  ...(await orig<typeof import("./catalog")>()),
  loadGameCatalog: () => Promise.resolve(native.catalog),
}));

// The smallest bytes that pass for a bundle: a zip's first header and its
// end record, with a tag between them.
const zipLike = (tag: number) =>
  new Uint8Array([0x50, 0x4b, 3, 4, tag, 0x50, 0x4b, 5, 6, ...new Array(18).fill(0)]);

let store: { state: AppState; dispatch: Dispatch<Action> };
function grabStore(value: typeof store) {
  store = value;
}
function Grab() {
  grabStore(useAppState());
  return null;
}

function Player({ toolData }: { toolData?: string }) {
  const s = useAppState();
  const first = s.state.terminals[0];
  if (first.tool !== "arcade") return null;
  const tab = { ...first, toolData } as TabRecord & { tool: string };
  const props = { tab, active: true, bg: { hasBg: false, bgUrl: "", bgType: "none" } };
  return <DosPlayer {...(props as unknown as TabContentProps)} />;
}

async function renderPlayer(toolData?: string) {
  render(
    <AppProvider>
      <Grab />
      <Player toolData={toolData} />
    </AppProvider>,
  );
  await act(async () => {
    store.dispatch({ type: "SET_TERMINAL_TOOL", id: store.state.terminals[0].id, tool: "arcade" });
  });
  await act(async () => {});
}

beforeEach(() => {
  localStorage.clear();
  native.bundles = [];
  native.catalog = [];
  native.read.mockReset().mockResolvedValue(zipLike(1));
  native.save.mockReset().mockResolvedValue(null);
  delete window.emulators;
});
afterEach(() => {
  cleanup();
  document.querySelectorAll("script").forEach((s) => s.remove());
  vi.unstubAllGlobals();
  setGameServiceBase("");
});

describe("DOS player", () => {
  it("returns the tab to the launchpad when there is no game", async () => {
    await renderPlayer();
    expect(store.state.terminals[0].tool).toBeNull();
  });

  it("starts the tab's game by name without regard to case, and fetches a local copy that fails again", async () => {
    setGameServiceBase("https://games.example");
    native.bundles = [{ name: "DOOM.JSDOS", path: "/p/DOOM.JSDOS", size: 9 }];
    native.catalog = [
      { file: "doom.jsdos", download: "https://games.example/play/doom.jsdos" },
      { file: "keen.jsdos", download: "https://games.example/play/keen.jsdos" },
    ];
    const fetched = zipLike(2);
    const fetchMock = vi.fn(() => Promise.resolve(new Response(fetched)));
    vi.stubGlobal("fetch", fetchMock);
    const started: number[] = [];
    window.emulators = {
      pathPrefix: "",
      dosboxWorker: (b: Uint8Array | Uint8Array[]) => {
        started.push((b as Uint8Array)[4]);
        return Promise.reject(new Error("no worker here"));
      },
    };
    await renderPlayer("Doom.jsdos");
    await act(async () => {});
    expect(native.read).toHaveBeenCalledWith("/p/DOOM.JSDOS");
    expect(window.emulators?.pathPrefix).toBe("/js-dos/emulators/");
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(started).toEqual([1, 2]);
    expect(native.save).toHaveBeenCalledWith("doom.jsdos", fetched);
    expect(screen.getByText("no worker here")).toBeTruthy();
  });

  it("never starts a local copy that is no bundle, and fetches it again", async () => {
    setGameServiceBase("https://games.example");
    native.bundles = [{ name: "doom.jsdos", path: "/p/doom.jsdos", size: 9 }];
    native.catalog = [{ file: "doom.jsdos", download: "https://games.example/play/doom.jsdos" }];
    native.read.mockResolvedValue(new Uint8Array(40));
    vi.stubGlobal("fetch", () => Promise.resolve(new Response(zipLike(7))));
    const started: number[] = [];
    window.emulators = {
      pathPrefix: "",
      dosboxWorker: (b: Uint8Array | Uint8Array[]) => {
        started.push((b as Uint8Array)[4]);
        return new Promise(() => {});
      },
    };
    await renderPlayer();
    await act(async () => {});
    expect(started).toEqual([7]);
    expect(native.save).toHaveBeenCalledWith("doom.jsdos", zipLike(7));
  });

  it("lists the games when several could start, and names a missing engine", async () => {
    native.catalog = [
      { file: "a_game.jsdos", download: "https://x/a" },
      { file: "b.JSDOS", title: "Bee", download: "https://x/b" },
    ];
    await renderPlayer();
    const cards = [...document.querySelectorAll(".launchpad-card")].map((c) => c.textContent);
    expect(cards).toEqual(["🎮a_game", "🎮Bee"]);
    await act(async () => {
      (document.querySelectorAll(".launchpad-card")[1] as HTMLElement).click();
    });
    await act(async () => {});
    // The engine's script is added only now; it fails to load here.
    const scripts = document.querySelectorAll(`script[src="${EMULATORS_SCRIPT}"]`);
    expect(scripts.length).toBe(1);
    await act(async () => {
      scripts[0].dispatchEvent(new Event("error"));
    });
    expect(screen.getByText("DOSBox engine not loaded")).toBeTruthy();
    expect(document.querySelector(`script[src="${EMULATORS_SCRIPT}"]`)).toBeNull();
  });

  it("hands keys to a running game, but not while a menu or dialog is open", async () => {
    setGameServiceBase("https://games.example");
    native.bundles = [{ name: "doom.jsdos", path: "/p/doom.jsdos", size: 9 }];
    native.catalog = [{ file: "doom.jsdos", download: "https://games.example/play/doom.jsdos" }];
    const sent: string[] = [];
    const quiet = () => {};
    const ci = {
      events: () => ({ onFrameSize: quiet, onFrame: quiet, onSoundPush: quiet }),
      soundFrequency: () => 44100,
      sendKeyEvent: (code: number, down: boolean) => sent.push(`${code}${down ? "+" : "-"}`),
      sendMouseMotion: quiet,
      sendMouseButton: quiet,
      pause: quiet,
      resume: quiet,
      exit: () => Promise.resolve(),
    };
    vi.stubGlobal(
      "AudioContext",
      class {
        destination = {};
        createScriptProcessor = () => ({ connect: quiet, disconnect: quiet });
        suspend = () => Promise.resolve();
        resume = () => Promise.resolve();
        close = () => Promise.resolve();
      },
    );
    window.emulators = {
      pathPrefix: "",
      dosboxWorker: () => Promise.resolve(ci as never),
    };
    await renderPlayer();
    await act(async () => {});
    await act(async () => {});
    const key = (type: "keyDown" | "keyUp") =>
      fireEvent[type](document.body, { key: "a", code: "KeyA", keyCode: 65 });
    key("keyDown");
    key("keyUp");
    expect(sent).toEqual(["65+", "65-"]);
    const pop = pushEscapeLayer(() => {});
    expect(key("keyDown")).toBe(true);
    key("keyUp");
    pop();
    expect(sent).toEqual(["65+", "65-", "65-"]);
  });

  it("loads the engine's script once, when the first game starts", async () => {
    setGameServiceBase("https://games.example");
    native.bundles = [{ name: "doom.jsdos", path: "/p/doom.jsdos", size: 9 }];
    native.catalog = [{ file: "doom.jsdos", download: "https://games.example/play/doom.jsdos" }];
    expect(document.querySelector(`script[src="${EMULATORS_SCRIPT}"]`)).toBeNull();
    await renderPlayer();
    await act(async () => {});
    const scripts = document.querySelectorAll(`script[src="${EMULATORS_SCRIPT}"]`);
    expect(scripts.length).toBe(1);
    const started: number[] = [];
    await act(async () => {
      window.emulators = {
        pathPrefix: "",
        dosboxWorker: (b: Uint8Array | Uint8Array[]) => {
          started.push((b as Uint8Array)[4]);
          return new Promise(() => {});
        },
      };
      scripts[0].dispatchEvent(new Event("load"));
    });
    await act(async () => {});
    expect(started).toEqual([1]);
    expect(window.emulators?.pathPrefix).toBe("/js-dos/emulators/");
  });
});
