import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { ACTION_TYPES, type Action, type AppState, type TabRecord } from "../base/state";
import { useAppDispatch, useAppState } from "../base/store";
import { loadInitialState, reducer } from "./state";
import { AppProvider } from "./store";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function tab(id: string, extra: Partial<TabRecord> = {}): TabRecord {
  return { id, tool: "claude", folderPath: `/w/${id}`, ...extra };
}

function base(tabs: TabRecord[], active: string): AppState {
  localStorage.clear();
  return { ...loadInitialState(), terminals: tabs, activeTerminalId: active };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("start values", () => {
  const cases: Array<{ name: string; stored: Record<string, string>; expect: Partial<AppState> }> =
    [
      {
        name: "empty storage gives the defaults",
        stored: {},
        expect: {
          currentTheme: "dark",
          currentShape: "panel",
          iconTheme: "devicon",
          currentLang: "zh-CN",
          bgPath: "",
          bgType: "none",
          wallpaperDim: 30,
          termColorScheme: "",
          vedivaOpen: false,
          leftPanelHidden: false,
          rightPanelHidden: false,
          multiAgentLayout: "grid",
        },
      },
      {
        name: "valid stored values are taken",
        stored: {
          "zk-theme": "mint",
          "zk-shape": "blade",
          "zk-icon-theme": "zorvik",
          "zk-lang": "fr",
          "zk-bg-path": "/p/a b.png",
          "zk-bg-type": "image",
          "zk-wallpaper-dim": "0",
          "zk-term-scheme": "red",
          "zk-left-hidden": "1",
          "zk-right-hidden": "1",
          "zk-ma-layout": "columns",
        },
        expect: {
          currentTheme: "mint",
          currentShape: "blade",
          iconTheme: "zorvik",
          currentLang: "fr",
          bgPath: "/p/a b.png",
          bgType: "image",
          wallpaperDim: 0,
          termColorScheme: "red",
          leftPanelHidden: true,
          rightPanelHidden: true,
          multiAgentLayout: "columns",
        },
      },
      {
        name: "unknown ids fall back; any language code is kept",
        stored: {
          "zk-theme": "neon",
          "zk-shape": "round",
          "zk-icon-theme": "emoji",
          "zk-lang": "xx-YY",
          "zk-ma-layout": "Grid",
          "zk-left-hidden": "true",
        },
        expect: {
          currentTheme: "dark",
          currentShape: "panel",
          iconTheme: "devicon",
          currentLang: "xx-YY",
          multiAgentLayout: "grid",
          leftPanelHidden: false,
        },
      },
      {
        name: "dim out of range is ignored",
        stored: { "zk-wallpaper-dim": "95" },
        expect: { wallpaperDim: 30 },
      },
      {
        name: "dim reads leading digits",
        stored: { "zk-wallpaper-dim": "12px" },
        expect: { wallpaperDim: 12 },
      },
      {
        name: "dim that is not a number",
        stored: { "zk-wallpaper-dim": "abc" },
        expect: { wallpaperDim: 30 },
      },
      {
        name: "dim at the top of the range",
        stored: { "zk-wallpaper-dim": "80" },
        expect: { wallpaperDim: 80 },
      },
      {
        name: "empty language and type use defaults",
        stored: { "zk-lang": "", "zk-bg-type": "" },
        expect: { currentLang: "zh-CN", bgType: "none" },
      },
    ];
  for (const c of cases) {
    it(c.name, () => {
      for (const [k, v] of Object.entries(c.stored)) localStorage.setItem(k, v);
      expect(loadInitialState()).toMatchObject(c.expect);
    });
  }

  it("starts with one launchpad tab in the stored folder", () => {
    localStorage.setItem("zk-folder", "/home/u/proj");
    const s = loadInitialState();
    expect(s.terminals).toHaveLength(1);
    expect(s.terminals[0]).toEqual({
      id: s.activeTerminalId,
      tool: null,
      folderPath: "/home/u/proj",
    });
    expect(s.activeTerminalId).toMatch(UUID);
    localStorage.clear();
    expect(loadInitialState().terminals[0].folderPath).toBeNull();
  });

  it("a storage that throws leaves every field at its default", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    const s = loadInitialState();
    expect(s).toMatchObject({ currentTheme: "dark", currentShape: "panel", wallpaperDim: 30 });
    expect(s.terminals[0].folderPath).toBeNull();
  });
});

describe("actions", () => {
  const A = tab("a");
  const B = tab("b");
  const C = tab("c");
  type Case = {
    name: string;
    tabs: TabRecord[];
    active: string;
    action: Action;
    check: (s: AppState) => void;
    storage?: Record<string, string | null>;
    unchanged?: boolean;
  };
  const cases: Case[] = [
    {
      name: "SET_FOLDER changes the active tab and stores the folder",
      tabs: [A, B],
      active: "b",
      action: { type: "SET_FOLDER", path: "/new" },
      check: (s) => expect(s.terminals.map((t) => t.folderPath)).toEqual(["/w/a", "/new"]),
      storage: { "zk-folder": "/new" },
    },
    {
      name: "SET_FOLDER stores the folder even when no tab is active",
      unchanged: true,
      tabs: [A],
      active: "gone",
      action: { type: "SET_FOLDER", path: "/x" },
      check: (s) => expect(s.terminals[0].folderPath).toBe("/w/a"),
      storage: { "zk-folder": "/x" },
    },
    {
      name: "SET_FOLDER from a background session changes its own tab, not the active one",
      tabs: [A, B],
      active: "b",
      action: { type: "SET_FOLDER", path: "/bg", sessionId: "a" },
      check: (s) => {
        expect(s.terminals.map((t) => t.folderPath)).toEqual(["/bg", "/w/b"]);
        expect(s.activeTerminalId).toBe("b");
      },
      // the remembered start folder is the active tab's, so it is not written
      storage: { "zk-folder": null },
    },
    {
      name: "SET_FOLDER from the active tab's session also stores the folder",
      tabs: [A, B],
      active: "b",
      action: { type: "SET_FOLDER", path: "/fg", sessionId: "b" },
      check: (s) => expect(s.terminals.map((t) => t.folderPath)).toEqual(["/w/a", "/fg"]),
      storage: { "zk-folder": "/fg" },
    },
    {
      name: "SET_FOLDER from a session whose tab is gone changes nothing",
      unchanged: true,
      tabs: [A, B],
      active: "b",
      action: { type: "SET_FOLDER", path: "/late", sessionId: "closed" },
      check: (s) => expect(s.terminals.map((t) => t.folderPath)).toEqual(["/w/a", "/w/b"]),
      storage: { "zk-folder": null },
    },
    {
      name: "SET_FOLDER from a grid pane's session changes that pane only",
      tabs: [
        A,
        tab("g", {
          tool: "multi-agent",
          multiAgent: {
            panes: [
              { paneIdx: 1, tool: "claude", folderPath: "/p1" },
              { paneIdx: 2, tool: "codex", folderPath: "/p2" },
            ],
          },
        }),
      ],
      active: "a",
      action: { type: "SET_FOLDER", path: "/moved", sessionId: "g::pane-2" },
      check: (s) => {
        expect(s.terminals[0].folderPath).toBe("/w/a");
        expect(s.terminals[1].folderPath).toBe("/w/g");
        expect(s.terminals[1].multiAgent!.panes.map((p) => p.folderPath)).toEqual([
          "/p1",
          "/moved",
        ]);
      },
      storage: { "zk-folder": null },
    },
    {
      name: "SET_FOLDER repeating a session's folder keeps the state",
      unchanged: true,
      tabs: [A, B],
      active: "b",
      action: { type: "SET_FOLDER", path: "/w/a", sessionId: "a" },
      check: () => {},
    },
    {
      name: "SET_THEME / SET_SHAPE / SET_ICON_THEME / SET_LANG set their fields",
      tabs: [A],
      active: "a",
      action: { type: "SET_THEME", theme: "light" },
      check: (s) => {
        expect(s.currentTheme).toBe("light");
        const s2 = reducer(
          reducer(reducer(s, { type: "SET_SHAPE", shape: "sharp" }), {
            type: "SET_ICON_THEME",
            theme: "fluent",
          }),
          { type: "SET_LANG", lang: "ja" },
        );
        expect([s2.currentShape, s2.iconTheme, s2.currentLang]).toEqual(["sharp", "fluent", "ja"]);
      },
    },
    {
      name: "ADD_TERMINAL appends and activates",
      tabs: [A],
      active: "a",
      action: { type: "ADD_TERMINAL", session: B },
      check: (s) => {
        expect(s.terminals.map((t) => t.id)).toEqual(["a", "b"]);
        expect(s.activeTerminalId).toBe("b");
      },
    },
    {
      name: "REMOVE_TERMINAL of the only tab leaves a new launchpad tab with its folder",
      tabs: [A],
      active: "a",
      action: { type: "REMOVE_TERMINAL", id: "a" },
      check: (s) => {
        expect(s.terminals).toHaveLength(1);
        expect(s.terminals[0]).toMatchObject({ tool: null, folderPath: "/w/a" });
        expect(s.terminals[0].id).not.toBe("a");
        expect(s.terminals[0].id).toMatch(UUID);
        expect(s.activeTerminalId).toBe(s.terminals[0].id);
      },
    },
    {
      name: "REMOVE_TERMINAL of the active middle tab activates the last tab",
      tabs: [A, B, C],
      active: "b",
      action: { type: "REMOVE_TERMINAL", id: "b" },
      check: (s) => {
        expect(s.terminals.map((t) => t.id)).toEqual(["a", "c"]);
        expect(s.activeTerminalId).toBe("c");
      },
    },
    {
      name: "REMOVE_TERMINAL of an inactive tab keeps the active one",
      tabs: [A, B, C],
      active: "a",
      action: { type: "REMOVE_TERMINAL", id: "c" },
      check: (s) => expect(s.activeTerminalId).toBe("a"),
    },
    {
      name: "SET_ACTIVE_TERMINAL",
      tabs: [A, B],
      active: "a",
      action: { type: "SET_ACTIVE_TERMINAL", id: "b" },
      check: (s) => expect(s.activeTerminalId).toBe("b"),
    },
    {
      name: "SET_TERMINAL_TOOL without toolData clears an earlier toolData",
      tabs: [tab("a", { tool: "remote", toolData: '{"host":"h"}' })],
      active: "a",
      action: { type: "SET_TERMINAL_TOOL", id: "a", tool: "codex" },
      check: (s) => {
        expect(s.terminals[0].tool).toBe("codex");
        expect(s.terminals[0].toolData).toBeUndefined();
      },
    },
    {
      name: "SET_TERMINAL_TOOL with toolData sets both",
      tabs: [A],
      active: "a",
      action: { type: "SET_TERMINAL_TOOL", id: "a", tool: "arcade", toolData: "doom.jsdos" },
      check: (s) =>
        expect(s.terminals[0]).toMatchObject({ tool: "arcade", toolData: "doom.jsdos" }),
    },
    {
      name: "SET_TERMINAL_HIDDEN",
      tabs: [A, B],
      active: "a",
      action: { type: "SET_TERMINAL_HIDDEN", id: "b", isHidden: true },
      check: (s) => expect(s.terminals.map((t) => t.isHidden)).toEqual([undefined, true]),
    },
    {
      name: "RESTART_TERMINAL of the active tab moves the active id",
      tabs: [A, B],
      active: "b",
      action: { type: "RESTART_TERMINAL", id: "b", newId: "b2" },
      check: (s) => {
        expect(s.terminals.map((t) => t.id)).toEqual(["a", "b2"]);
        expect(s.activeTerminalId).toBe("b2");
      },
    },
    {
      name: "RESTART_TERMINAL of an inactive tab leaves the active id",
      tabs: [A, B],
      active: "a",
      action: { type: "RESTART_TERMINAL", id: "b", newId: "b2" },
      check: (s) => {
        expect(s.terminals.map((t) => t.id)).toEqual(["a", "b2"]);
        expect(s.activeTerminalId).toBe("a");
      },
    },
    {
      name: "OPEN_HISTORY_TAB creates one history tab",
      tabs: [A],
      active: "a",
      action: { type: "OPEN_HISTORY_TAB", sessionData: "{1}", folderPath: "/h" },
      check: (s) => {
        expect(s.terminals).toHaveLength(2);
        expect(s.terminals[1]).toMatchObject({
          tool: "history",
          toolData: "{1}",
          folderPath: "/h",
        });
        expect(s.activeTerminalId).toBe(s.terminals[1].id);
      },
    },
    {
      name: "OPEN_HISTORY_TAB reuses the history tab for a second item",
      tabs: [tab("h", { tool: "history", toolData: "{1}" }), A],
      active: "a",
      action: { type: "OPEN_HISTORY_TAB", sessionData: "{2}", folderPath: null },
      check: (s) => {
        expect(s.terminals).toHaveLength(2);
        expect(s.terminals[0]).toMatchObject({ id: "h", toolData: "{2}", folderPath: null });
        expect(s.activeTerminalId).toBe("h");
      },
    },
    {
      name: "OPEN_HYPER_AGENT_TAB creates the tab",
      tabs: [A],
      active: "a",
      action: { type: "OPEN_HYPER_AGENT_TAB" },
      check: (s) => {
        expect(s.terminals[1]).toMatchObject({ tool: "hyper-agent", folderPath: null });
        expect(s.activeTerminalId).toBe(s.terminals[1].id);
      },
    },
    {
      name: "OPEN_HYPER_AGENT_TAB twice keeps one tab and only activates it",
      tabs: [tab("x", { tool: "hyper-agent", folderPath: null }), A],
      active: "a",
      action: { type: "OPEN_HYPER_AGENT_TAB" },
      check: (s) => {
        expect(s.terminals).toHaveLength(2);
        expect(s.activeTerminalId).toBe("x");
      },
    },
    {
      name: "SET_AGENT_STATUS",
      tabs: [A, B],
      active: "a",
      action: { type: "SET_AGENT_STATUS", id: "b", status: "working" },
      check: (s) => expect(s.terminals[1].agentStatus).toBe("working"),
    },
    {
      name: "SET_BG then CLEAR_BG",
      tabs: [A],
      active: "a",
      action: { type: "SET_BG", path: "/v.webm", bgType: "video" },
      check: (s) => {
        expect([s.bgPath, s.bgType]).toEqual(["/v.webm", "video"]);
        const c = reducer(s, { type: "CLEAR_BG" });
        expect([c.bgPath, c.bgType]).toEqual(["", "none"]);
      },
    },
    {
      name: "SET_WALLPAPER_DIM clamps above the range",
      tabs: [A],
      active: "a",
      action: { type: "SET_WALLPAPER_DIM", dim: 95 },
      check: (s) => expect(s.wallpaperDim).toBe(80),
    },
    {
      name: "SET_WALLPAPER_DIM clamps below the range",
      tabs: [A],
      active: "a",
      action: { type: "SET_WALLPAPER_DIM", dim: -5 },
      check: (s) => expect(s.wallpaperDim).toBe(0),
    },
    {
      name: "SET_WALLPAPER_DIM ignores a value that is not a number",
      unchanged: true,
      tabs: [A],
      active: "a",
      action: { type: "SET_WALLPAPER_DIM", dim: Number.NaN },
      check: (s) => expect(s.wallpaperDim).toBe(30),
    },
    {
      name: "SET_TERM_SCHEME",
      tabs: [A],
      active: "a",
      action: { type: "SET_TERM_SCHEME", scheme: "cyan" },
      check: (s) => expect(s.termColorScheme).toBe("cyan"),
    },
    {
      name: "TOGGLE_VEDIVA flips and is not stored",
      tabs: [A],
      active: "a",
      action: { type: "TOGGLE_VEDIVA" },
      check: (s) => {
        expect(s.vedivaOpen).toBe(true);
        expect(reducer(s, { type: "TOGGLE_VEDIVA" }).vedivaOpen).toBe(false);
        expect(localStorage.length).toBe(0);
      },
    },
    {
      name: "SET_VEDIVA_DRAFT",
      tabs: [A, B],
      active: "a",
      action: { type: "SET_VEDIVA_DRAFT", id: "a", draft: "hello" },
      check: (s) => expect(s.terminals[0].vedivaDraft).toBe("hello"),
    },
    {
      name: "SET_PANE_TOOL on a tab without panes creates four and changes one",
      tabs: [A, B],
      active: "a",
      action: { type: "SET_PANE_TOOL", tabId: "b", paneIdx: 3, tool: "codex", folderPath: "/p" },
      check: (s) => {
        expect(s.terminals[0].multiAgent).toBeUndefined();
        expect(s.terminals[1].multiAgent?.panes).toEqual([
          { paneIdx: 1, tool: null },
          { paneIdx: 2, tool: null },
          { paneIdx: 3, tool: "codex", folderPath: "/p" },
          { paneIdx: 4, tool: null },
        ]);
      },
    },
    {
      name: "SET_PANE_TOOL without folderPath keeps the pane's folder",
      tabs: [
        tab("a", {
          multiAgent: { panes: [{ paneIdx: 1, tool: "claude", folderPath: "/k", toolData: "d" }] },
        }),
      ],
      active: "a",
      action: { type: "SET_PANE_TOOL", tabId: "a", paneIdx: 1, tool: "gemini" },
      check: (s) =>
        expect(s.terminals[0].multiAgent?.panes[0]).toEqual({
          paneIdx: 1,
          tool: "gemini",
          folderPath: "/k",
        }),
    },
    {
      name: "SET_PANE_TOOL with tool null and no folderPath clears the folder",
      tabs: [
        tab("a", { multiAgent: { panes: [{ paneIdx: 1, tool: "claude", folderPath: "/k" }] } }),
      ],
      active: "a",
      action: { type: "SET_PANE_TOOL", tabId: "a", paneIdx: 1, tool: null },
      check: (s) => expect(s.terminals[0].multiAgent?.panes[0].folderPath).toBeNull(),
    },
    {
      name: "SET_PANE_TOOL with an explicit null folderPath sets null",
      tabs: [
        tab("a", { multiAgent: { panes: [{ paneIdx: 2, tool: "claude", folderPath: "/k" }] } }),
      ],
      active: "a",
      action: { type: "SET_PANE_TOOL", tabId: "a", paneIdx: 2, tool: "codex", folderPath: null },
      check: (s) =>
        expect(s.terminals[0].multiAgent?.panes[0]).toMatchObject({
          tool: "codex",
          folderPath: null,
        }),
    },
    {
      name: "SET_PANE_SENTINEL creates the default panes",
      tabs: [A],
      active: "a",
      action: { type: "SET_PANE_SENTINEL", tabId: "a", paneIdx: 2, enabled: true },
      check: (s) => {
        const panes = s.terminals[0].multiAgent?.panes ?? [];
        expect(panes).toHaveLength(4);
        expect(panes[1]).toEqual({ paneIdx: 2, tool: null, sentinelEnabled: true });
      },
    },
    {
      name: "SET_PANE_COMPLETION on a tab with panes",
      tabs: [tab("a", { multiAgent: { panes: [{ paneIdx: 1, tool: "claude" }] } })],
      active: "a",
      action: { type: "SET_PANE_COMPLETION", tabId: "a", paneIdx: 1, ts: 1700000000000 },
      check: (s) => expect(s.terminals[0].multiAgent?.panes[0].completionTs).toBe(1700000000000),
    },
    {
      name: "SET_PANE_COMPLETION leaves a tab without panes unchanged",
      unchanged: true,
      tabs: [A],
      active: "a",
      action: { type: "SET_PANE_COMPLETION", tabId: "a", paneIdx: 1, ts: 5 },
      check: (s) => expect(s.terminals[0]).toBe(A),
    },
    {
      name: "TOGGLE_LEFT_PANEL hides and stores 1",
      tabs: [A],
      active: "a",
      action: { type: "TOGGLE_LEFT_PANEL" },
      check: (s) => expect(s.leftPanelHidden).toBe(true),
      storage: { "zk-left-hidden": "1" },
    },
    {
      name: "TOGGLE_RIGHT_PANEL hides and stores 1",
      tabs: [A],
      active: "a",
      action: { type: "TOGGLE_RIGHT_PANEL" },
      check: (s) => {
        expect(s.rightPanelHidden).toBe(true);
        reducer(s, { type: "TOGGLE_RIGHT_PANEL" });
        expect(localStorage.getItem("zk-right-hidden")).toBe("0");
      },
    },
    {
      name: "SET_MULTI_AGENT_LAYOUT stores the layout",
      tabs: [A],
      active: "a",
      action: { type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" },
      check: (s) => expect(s.multiAgentLayout).toBe("columns"),
      storage: { "zk-ma-layout": "columns" },
    },
  ];

  for (const c of cases) {
    it(c.name, () => {
      const before = base(c.tabs, c.active);
      const snapshot = structuredClone(before);
      const after = reducer(before, c.action);
      if (c.unchanged) expect(after).toBe(before);
      else expect(after).not.toBe(before);
      // the previous state is never changed in place
      expect(before).toEqual(snapshot);
      c.check(after);
      for (const [k, v] of Object.entries(c.storage ?? {})) expect(localStorage.getItem(k)).toBe(v);
    });
  }

  it("covers all 26 actions", () => {
    expect(ACTION_TYPES).toHaveLength(26);
    const named = new Set(
      cases.flatMap((c) => [c.action.type, ...(c.name.match(/[A-Z_]{6,}/g) ?? [])]),
    );
    for (const t of ACTION_TYPES) expect(named.has(t), t).toBe(true);
  });

  it("an unknown action leaves the state unchanged", () => {
    const s = base([A], "a");
    expect(reducer(s, { type: "NOPE" } as unknown as Action)).toBe(s);
  });

  it("a failing storage does not stop an action", () => {
    const s = base([A], "a");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(reducer(s, { type: "TOGGLE_LEFT_PANEL" }).leftPanelHidden).toBe(true);
    expect(reducer(s, { type: "SET_FOLDER", path: "/q" }).terminals[0].folderPath).toBe("/q");
  });
});

describe("provider and hooks", () => {
  it("the hooks throw outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAppState())).toThrow("useAppState must be inside AppProvider");
    expect(() => renderHook(() => useAppDispatch())).toThrow(
      "useAppDispatch must be inside AppProvider",
    );
  });

  it("the provider offers state and dispatch", () => {
    localStorage.setItem("zk-theme", "cobalt");
    const wrapper = ({ children }: { children: ReactNode }) =>
      createElement(AppProvider, null, children);
    const { result } = renderHook(() => ({ s: useAppState(), d: useAppDispatch() }), { wrapper });
    expect(result.current.s.state.currentTheme).toBe("cobalt");
    expect(result.current.d).toBe(result.current.s.dispatch);
  });
});
