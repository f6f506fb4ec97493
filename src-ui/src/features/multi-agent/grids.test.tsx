import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppState, TabRecord } from "../../base/state";
import { useAppSelector, useAppStore, type Store } from "../../base/store";
import { AppProvider } from "../../app/store";
import { getTerminalPasteApi } from "../terminal/bus";
import { getFocusedPane } from "./focusedPane";
import { FourSplitGrid } from "./FourSplitGrid";
import { MultiAgentGrid } from "./MultiAgentGrid";

// The native side as the grids and their real terminal panes see it: every
// command is recorded, the terminal events are sent by the test, and the
// folder dialog answers what the test says.
const native = vi.hoisted(() => ({
  calls: [] as Array<[string, Record<string, unknown> | undefined]>,
  handlers: new Map<string, (e: { event: string; payload: unknown }) => void>(),
  installed: (): Promise<unknown> => Promise.resolve({}),
  dialog: (): Promise<unknown> => Promise.resolve(null),
}));
vi.mock("../../base/bridge", async (orig) => ({
  ...(await orig<typeof import("../../base/bridge")>()),
  isNativeShell: true,
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    native.calls.push([cmd, args]);
    if (cmd === "check_tools_installed") return native.installed();
    if (cmd === "enable_multi_agent_mode" || cmd === "disable_multi_agent_mode")
      return Promise.resolve({ ok: true, warnings: [] });
    return Promise.resolve(null);
  },
  listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    native.handlers.set(event, handler);
    return Promise.resolve(() => {});
  },
  openDialog: () => native.dialog(),
  // Keys travel without an answer; recorded as the command they stand for.
  typeIntoTerminal: (sessionId: string, data: string) =>
    void native.calls.push(["mird_terminal_input", { sessionId, data }]),
}));

const output = (id: string, data: string) =>
  act(() => native.handlers.get("mird-terminal-output")!({ event: "", payload: { id, data } }));
const callsOf = (cmd: string) => native.calls.filter(([c]) => c === cmd).map(([, a]) => a);
const started = () => callsOf("mird_terminal_start").map((a) => a!.sessionId);

let store: Store;

type GridComponent = typeof MultiAgentGrid;

/** The grid of the store's first tab, drawn from the live state as the centre panel does. */
function TabGrid({ Grid, paneCount }: { Grid: GridComponent; paneCount: number }) {
  const tab = useAppSelector((s: AppState) => s.terminals[0]) as TabRecord;
  return <Grid tab={tab} paneCount={paneCount} hasBg={false} bgUrl="" bgType="none" active />;
}

/**
 * Mounts one tab of the given tool in the provider, and its grid unless
 * `hidden` (then `show` draws it, after the test has set up the state).
 */
function renderGrid(
  Grid: GridComponent,
  tool: string,
  paneCount: number,
  folder: string | null,
  hidden = false,
) {
  let current: Store | null = null;
  // The provider's store, given the tab once, before any grid draws.
  const prepare = (s: Store) => {
    if (current === s) return;
    current = s;
    store = s;
    const id = s.getState().terminals[0].id;
    s.dispatch({ type: "SET_FOLDER", path: folder });
    s.dispatch({ type: "SET_TERMINAL_TOOL", id, tool });
  };
  function Setup() {
    prepare(useAppStore());
    return null;
  }
  const root = (shown: boolean) => (
    <AppProvider>
      <Setup />
      {shown && <TabGrid Grid={Grid} paneCount={paneCount} />}
    </AppProvider>
  );
  const view = render(root(!hidden));
  const tabId = store.getState().terminals[0].id;
  const pane = (n: number) => view.container.querySelector<HTMLElement>(`.pane-slot-${n}`)!;
  const choose = (n: number, label: string) =>
    fireEvent.click(
      [...pane(n).querySelectorAll<HTMLButtonElement>(".empty-pane-option")].find(
        (b) => b.textContent === label,
      )!,
    );
  const panes = () => store.getState().terminals[0].multiAgent?.panes ?? [];
  const option = (n: number, label: string) =>
    [...pane(n).querySelectorAll<HTMLButtonElement>(".empty-pane-option")].find(
      (b) => b.textContent === label,
    );
  return {
    view,
    tabId,
    pane,
    choose,
    option,
    panes,
    show: () => view.rerender(root(true)),
    hide: () => view.rerender(root(false)),
  };
}

beforeAll(() => {
  // xterm.js asks for the screen's pixel ratio changes.
  window.matchMedia = ((media: string) => ({
    matches: false,
    media,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  native.calls = [];
  native.installed = () => Promise.resolve({});
  native.dialog = () => Promise.resolve(null);
});
afterEach(() => cleanup());

describe("sentinel", () => {
  it("a done marker split over two output events marks the completion once and tells the dispatcher", async () => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, "/work");
    // The switches are set while the panes are empty, then the agents start.
    fireEvent.click(g.pane(1).querySelector(".sentinel-toggle-head")!);
    fireEvent.keyDown(g.pane(2).querySelector(".sentinel-toggle-head")!, { key: " " });
    expect(g.pane(2).querySelector(".sentinel-switch.is-on")).not.toBeNull();
    g.choose(1, "Claude Code");
    g.choose(2, "Codex");
    await waitFor(() => expect(started()).toEqual([`${g.tabId}::pane-1`, `${g.tabId}::pane-2`]));
    expect(g.pane(2).querySelector(".pane-completion-dot")).toBeNull();

    const p2 = `${g.tabId}::pane-2`;
    output(p2, "reply ready \x1b[1m[ZORVIK-DONE:pa");
    expect(g.panes()[1].completionTs).toBeUndefined();
    output(p2, "ne2->pane1]\x1b[0m\r\n\u276f ");
    output(p2, "more output, no marker\r\n");

    // Acted on once the pane's terminal has drawn it.
    await waitFor(() => expect(typeof g.panes()[1].completionTs).toBe("number"));
    expect(g.panes()[0].completionTs).toBeUndefined();
    expect(g.pane(2).querySelector(".pane-number-badge > .pane-completion-dot")).not.toBeNull();
    // Typed into pane 1 once, and submitted by the native side, which
    // presses Enter only once the pane has drawn the text.
    await waitFor(() =>
      expect(callsOf("mird_terminal_submit_line")).toEqual([
        { sessionId: `${g.tabId}::pane-1`, data: "[From pane 2] Task complete." },
      ]),
    );
    expect(callsOf("mird_terminal_input")).toEqual([]);
  });

  it("without the dispatcher's sentinel only the completion is recorded", async () => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, "/work");
    fireEvent.click(g.pane(2).querySelector(".sentinel-toggle-head")!);
    g.choose(1, "Claude Code");
    g.choose(2, "Codex");
    await waitFor(() => expect(started()).toHaveLength(2));
    output(`${g.tabId}::pane-2`, "[ZORVIK-DONE:pane2->pane1]\r\n");
    // A marker from pane 1, whose sentinel is off, records nothing.
    output(`${g.tabId}::pane-1`, "[ZORVIK-DONE:pane1->pane2]\r\n");
    await waitFor(() => expect(typeof g.panes()[1].completionTs).toBe("number"));
    expect(g.panes()[0].completionTs).toBeUndefined();
    await new Promise((r) => setTimeout(r, 200));
    expect(callsOf("mird_terminal_input")).toEqual([]);
  });

  it("a closed pane leaves no sentinel, paste target or focus behind", async () => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, "/work");
    fireEvent.click(g.pane(1).querySelector(".sentinel-toggle-head")!);
    fireEvent.click(g.pane(2).querySelector(".sentinel-toggle-head")!);
    g.choose(1, "Claude Code");
    g.choose(2, "Codex");
    const p2 = `${g.tabId}::pane-2`;
    await waitFor(() => expect(getTerminalPasteApi(p2)).toBeDefined());

    fireEvent.mouseDown(g.pane(2).querySelector(".multi-agent-pane-body")!);
    expect(getFocusedPane(g.tabId)).toBe(2);
    expect(g.pane(1).className).toContain("is-dimmed");
    expect(g.pane(2).className).not.toContain("is-dimmed");

    fireEvent.click(g.pane(2).querySelector(".pane-number-badge--closable")!);
    // Nothing runs in it (the shell answers no): it closes without a question.
    await waitFor(() => expect(callsOf("mird_terminal_kill")).toContainEqual({ sessionId: p2 }));
    expect(getFocusedPane(g.tabId)).toBeUndefined();
    expect(g.view.container.querySelectorAll(".is-dimmed")).toHaveLength(0);
    expect(g.pane(2).querySelector(".empty-pane-picker")).not.toBeNull();
    expect(g.panes()[1]).toMatchObject({ tool: null, sentinelEnabled: true });
    expect(getTerminalPasteApi(p2)).toBeUndefined();

    // Output that still arrives for the closed pane acts on nothing.
    output(p2, "[ZORVIK-DONE:pane2->pane1]\r\n");
    expect(g.panes()[1].completionTs).toBeUndefined();
    await new Promise((r) => setTimeout(r, 200));
    expect(callsOf("mird_terminal_input")).toEqual([]);
  });
});

describe("completion dot", () => {
  it.each([
    ["29 minutes old, sentinel on", 29, true, true],
    ["31 minutes old, sentinel on", 31, true, false],
    ["29 minutes old, sentinel off", 29, false, false],
  ])("%s", (_name, minutes, sentinel, shown) => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, null, true);
    act(() => {
      store.dispatch({ type: "SET_PANE_SENTINEL", tabId: g.tabId, paneIdx: 1, enabled: sentinel });
      store.dispatch({
        type: "SET_PANE_COMPLETION",
        tabId: g.tabId,
        paneIdx: 1,
        ts: Date.now() - minutes * 60_000,
      });
    });
    g.show();
    expect(!!g.pane(1).querySelector(".pane-completion-dot")).toBe(shown);
  });
});

describe("multi-agent mode", () => {
  const enables = () => callsOf("enable_multi_agent_mode");

  it("announces the folder and sorted tools once per change and withdraws them on unmount", async () => {
    const g = renderGrid(MultiAgentGrid, "three-agent", 3, "/work/proj", true);
    act(() => {
      store.dispatch({ type: "SET_PANE_TOOL", tabId: g.tabId, paneIdx: 1, tool: "codex" });
      store.dispatch({ type: "SET_PANE_TOOL", tabId: g.tabId, paneIdx: 2, tool: "claude" });
    });
    g.show();
    await waitFor(() =>
      expect(enables()).toEqual([{ workspace: "/work/proj", tools: ["claude", "codex"] }]),
    );
    g.choose(3, "Claude Code");
    await new Promise((r) => setTimeout(r, 20));
    expect(enables()).toHaveLength(1);
    fireEvent.click(g.pane(2).querySelector(".pane-number-badge--closable")!);
    fireEvent.click(g.pane(3).querySelector(".pane-number-badge--closable")!);
    await waitFor(() => expect(enables()).toHaveLength(2));
    expect(enables()[1]).toEqual({ workspace: "/work/proj", tools: ["codex"] });
    expect(callsOf("disable_multi_agent_mode")).toEqual([]);

    g.hide();
    await waitFor(() =>
      expect(callsOf("disable_multi_agent_mode")).toEqual([{ workspace: "/work/proj" }]),
    );
  });

  it("a tab without a folder starts its panes but announces nothing", async () => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, null);
    g.choose(1, "Codex");
    await waitFor(() => expect(started()).toEqual([`${g.tabId}::pane-1`]));
    expect(callsOf("mird_terminal_start")[0]).toMatchObject({ tool: "codex", cwd: null });
    g.hide();
    await new Promise((r) => setTimeout(r, 20));
    expect(enables()).toEqual([]);
    expect(callsOf("disable_multi_agent_mode")).toEqual([]);
  });
});

describe("split grid", () => {
  it("asks for each pane's folder, starts there, and the tab's folder follows the focused pane", async () => {
    const g = renderGrid(FourSplitGrid, "four-split", 4, "/home/u");
    expect(g.pane(1).querySelector(".sentinel-toggle-row")).toBeNull();

    native.dialog = () => Promise.resolve(null);
    g.choose(1, "OpenCode");
    await new Promise((r) => setTimeout(r, 20));
    expect(g.panes()[0]?.tool ?? null).toBeNull();
    expect(g.pane(1).querySelector(".empty-pane-picker")).not.toBeNull();

    native.dialog = () => Promise.resolve("/srv/a");
    g.choose(1, "OpenCode");
    await waitFor(() => expect(started()).toEqual([`${g.tabId}::split-1`]));
    expect(callsOf("mird_terminal_start")[0]).toMatchObject({ tool: "opencode", cwd: "/srv/a" });
    expect(store.getState().terminals[0].folderPath).toBe("/srv/a");

    // OpenClaw starts in the tab's folder without asking.
    native.dialog = () => Promise.reject(new Error("must not be asked"));
    g.choose(2, "OpenClaw");
    await waitFor(() => expect(started()).toHaveLength(2));
    expect(callsOf("mird_terminal_start")[1]).toMatchObject({
      sessionId: `${g.tabId}::split-2`,
      tool: "openclaw",
      cwd: "/srv/a",
    });

    act(() => store.dispatch({ type: "SET_FOLDER", path: "/elsewhere" }));
    fireEvent.mouseDown(g.pane(1).querySelector(".multi-agent-pane-body")!);
    expect(store.getState().terminals[0].folderPath).toBe("/srv/a");
    expect(getFocusedPane(g.tabId)).toBe(1);
    // No MCP registration, mode or sentinel for split panes.
    expect(callsOf("enable_multi_agent_mode")).toEqual([]);
  });

  it("focusing an agent pane leaves the tab's folder alone", async () => {
    const g = renderGrid(MultiAgentGrid, "two-agent", 2, "/work");
    act(() =>
      store.dispatch({
        type: "SET_PANE_TOOL",
        tabId: g.tabId,
        paneIdx: 1,
        tool: "claude",
        folderPath: "/pane/own",
      }),
    );
    fireEvent.mouseDown(g.pane(1));
    expect(getFocusedPane(g.tabId)).toBe(1);
    expect(store.getState().terminals[0].folderPath).toBe("/work");
  });
});

describe("tool choices", () => {
  it.each([
    ["a missing gemini is dimmed", () => Promise.resolve({ gemini: false, codex: true }), true],
    ["a failed probe leaves every choice on", () => Promise.reject(new Error("no")), false],
  ])("%s", async (_name, probe, geminiOff) => {
    native.installed = probe;
    const agent = renderGrid(MultiAgentGrid, "two-agent", 2, null);
    expect(agent.pane(1).querySelectorAll(".empty-pane-option")).toHaveLength(3);
    await waitFor(() => expect(agent.option(1, "Gemini")!.disabled).toBe(geminiOff));
    cleanup();
    const split = renderGrid(FourSplitGrid, "two-split", 2, null);
    expect(
      [...split.pane(2).querySelectorAll(".empty-pane-option")].map((b) => b.textContent),
    ).toEqual(["Claude Code", "Codex", "Gemini", "OpenCode", "OpenClaw", "Hermes Agent"]);
    await waitFor(() => expect(split.option(2, "Gemini")!.disabled).toBe(geminiOff));
    expect(split.option(2, "Codex")!.disabled).toBe(false);
  });
});

describe("layout", () => {
  const classes = (g: ReturnType<typeof renderGrid>) =>
    g.view.container.querySelector(".multi-agent-grid-standalone")!.className;

  it("four agent panes follow the layout setting, two always stand in columns", () => {
    const four = renderGrid(MultiAgentGrid, "multi-agent", 4, null);
    expect(classes(four)).toContain("multi-agent-grid--grid");
    act(() => store.dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" }));
    expect(classes(four)).toContain("multi-agent-grid--columns-4");
    cleanup();
    const two = renderGrid(MultiAgentGrid, "two-agent", 2, null);
    act(() => store.dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout: "grid" }));
    expect(classes(two)).toBe(
      "multi-agent-grid-standalone multi-agent-grid--columns multi-agent-grid--columns-2",
    );
    expect(two.view.container.querySelectorAll(".multi-agent-pane")).toHaveLength(2);
  });
});
