import { act, cleanup, render, screen } from "@testing-library/react";
import type { Dispatch } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, AppState, TabRecord } from "../../app/state";
import { AppProvider, useAppState } from "../../app/store";
import type { TabContentProps } from "../center/registry";
import { DosPlayer } from "./DosPlayer";

// The native side and the catalogue as the player sees them in the shell.
const native = vi.hoisted(() => ({
  bundles: [] as Array<{ name: string; path: string; size: number }>,
  catalog: [] as Array<Record<string, unknown>>,
  read: vi.fn<(path: string) => Promise<Uint8Array>>(),
}));
vi.mock("../../app/bridge", () => ({
  isNativeShell: true,
  isAutomation: () => false,
  invoke: () => Promise.reject("not here"),
  listen: () => Promise.resolve(() => {}),
}));
vi.mock("../center/api", () => ({ listJsdosBundles: () => Promise.resolve(native.bundles) }));
vi.mock("./api", () => ({ readJsdosBundle: native.read, saveJsdosBundle: vi.fn() }));
vi.mock("./catalog", async (orig) => ({
  ...(await orig<typeof import("./catalog")>()),
  loadGameCatalog: () => Promise.resolve(native.catalog),
}));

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
  native.read.mockReset().mockResolvedValue(new Uint8Array([80, 75]));
  delete window.emulators;
});
afterEach(cleanup);

describe("DOS player", () => {
  it("returns the tab to the launchpad when there is no game", async () => {
    await renderPlayer();
    expect(store.state.terminals[0].tool).toBeNull();
  });

  it("starts the tab's game by name without regard to case, reading the local bundle", async () => {
    native.bundles = [{ name: "DOOM.JSDOS", path: "/p/DOOM.JSDOS", size: 9 }];
    native.catalog = [
      { file: "doom.jsdos", download: "https://x/doom.jsdos" },
      { file: "keen.jsdos", download: "https://x/keen.jsdos" },
    ];
    window.emulators = {
      pathPrefix: "",
      dosboxWorker: () => Promise.reject(new Error("no worker here")),
    };
    await renderPlayer("Doom.jsdos");
    await act(async () => {});
    expect(native.read).toHaveBeenCalledWith("/p/DOOM.JSDOS");
    expect(window.emulators?.pathPrefix).toBe("/js-dos/emulators/");
    expect(screen.getByText("no worker here")).toBeTruthy();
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
    expect(screen.getByText("DOSBox engine not loaded")).toBeTruthy();
  });
});
