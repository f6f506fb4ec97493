import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, type Dispatch } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, AppState } from "../../base/state";
import { useAppState } from "../../base/store";
import { AppProvider } from "../../app/store";
import { CenterPanel } from "./CenterPanel";
// The kinds of tab these tests open, registered as the page registers them.
import "../arcade/tabKinds";
import "../history/tabKinds";
import "../multi-agent/tabKinds";
import "../terminal/tabKinds";
import { LAST_CWD_KEY, PINS_KEY } from "./catalogue";

// The native side as the centre panel sees it inside the shell.
const native = vi.hoisted(() => ({
  installed: {} as Record<string, boolean>,
  dialog: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  openUrl: vi.fn(() => Promise.resolve(null)),
}));

vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  isAutomation: () => false,
  invoke: (cmd: string, args?: unknown) => native.dialog(cmd, args),
  listen: () => Promise.resolve(() => {}),
  openDialog: (options: unknown) => native.dialog("plugin:dialog|open", { options }),
}));
vi.mock("../arcade/api", async (orig) => ({
  ...(await orig<typeof import("../arcade/api")>()),
  listJsdosBundles: () => Promise.resolve([]),
}));
vi.mock("../../base/api", () => ({
  checkToolsInstalled: () => Promise.resolve(native.installed),
  openUrl: native.openUrl,
}));

// Terminal panes are recorded, not run: each mount and unmount is logged.
const panes = vi.hoisted(() => ({ log: [] as string[], renders: new Map<string, number>() }));
vi.mock("../terminal/TerminalPane", () => ({
  TerminalPane: (p: { sessionId: string; tool: string; toolName?: string; isActive: boolean }) => {
    panes.renders.set(p.sessionId, (panes.renders.get(p.sessionId) ?? 0) + 1);
    useEffect(() => {
      panes.log.push(`mount ${p.sessionId}`);
      return () => {
        panes.log.push(`unmount ${p.sessionId}`);
      };
    }, [p.sessionId]);
    return (
      <div
        className="fake-pane"
        data-session={p.sessionId}
        data-tool={p.tool}
        data-tool-name={p.toolName ?? ""}
        data-active={String(p.isActive)}
      />
    );
  },
}));

// The tab strip's dots decide their word in each render: counting the calls
// counts the dots' renders.
const dots = vi.hoisted(() => ({ renders: [] as Array<string | undefined> }));
vi.mock("../agent-status/statusDots", async (orig) => {
  const real = await orig<typeof import("../agent-status/statusDots")>();
  return {
    ...real,
    tabStatusWord: (tool: string | undefined, status?: string) => {
      dots.renders.push(tool);
      return real.tabStatusWord(tool, status);
    },
  };
});

let store: { state: AppState; dispatch: Dispatch<Action> };
function grabStore(value: typeof store) {
  store = value;
}
function Grab() {
  grabStore(useAppState());
  return null;
}

function renderPanel() {
  return render(
    <AppProvider>
      <Grab />
      <CenterPanel />
    </AppProvider>,
  );
}

const flush = () => act(async () => {});
const dispatch = (a: Action) => act(() => store.dispatch(a));
const tabIds = () => store.state.terminals.map((t) => t.id);
const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  native.installed = {};
  // Every command answers null unless a test says otherwise.
  native.dialog.mockReset().mockImplementation(() => Promise.resolve(null));
  native.openUrl.mockClear();
  panes.log = [];
  panes.renders.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("tab strip", () => {
  it("refuses a sixth tab with the toast for 3 s; a hidden tab counts", async () => {
    vi.useFakeTimers();
    renderPanel();
    const newTab = q(".chrome-tab-new")!;
    for (let i = 0; i < 3; i++) fireEvent.click(newTab);
    expect(store.state.terminals).toHaveLength(4);
    dispatch({ type: "SET_TERMINAL_HIDDEN", id: tabIds()[1], isHidden: true });
    fireEvent.click(newTab);
    expect(store.state.terminals).toHaveLength(5);
    // The hidden tab is not drawn (it is not active) but still counts.
    expect(q(".chrome-tabs-header")!.dataset.count).toBe("4");

    fireEvent.click(newTab);
    expect(store.state.terminals).toHaveLength(5);
    expect(q(".toast-notification")!.textContent).toBe("Maximum 5 sessions can be open at once.");
    act(() => vi.advanceTimersByTime(2999));
    expect(q(".toast-notification")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(q(".toast-notification")).toBeNull();
  });

  it("activates on click; the close button removes without activating", async () => {
    renderPanel();
    fireEvent.click(q(".chrome-tab-new")!);
    const [first, second] = tabIds();
    expect(store.state.activeTerminalId).toBe(second);
    fireEvent.click(q(`.chrome-tab[data-tab-id="${first}"]`)!);
    expect(store.state.activeTerminalId).toBe(first);
    fireEvent.click(q(`.chrome-tab[data-tab-id="${second}"] .chrome-tab-close`)!);
    await flush(); // nothing runs in it: no question
    expect(tabIds()).toEqual([first]);
    expect(store.state.activeTerminalId).toBe(first);
  });

  it("draws titles, tooltips and status dots", async () => {
    renderPanel();
    const id = tabIds()[0];
    dispatch({ type: "SET_TERMINAL_TOOL", id, tool: "claude" });
    dispatch({ type: "SET_FOLDER", path: "/home/me/proj" });
    dispatch({ type: "SET_AGENT_STATUS", id, status: "wait_input" });
    const tab = q(`.chrome-tab[data-tab-id="${id}"]`)!;
    expect(tab.querySelector(".chrome-tab__title")!.textContent).toBe("proj");
    expect(tab.querySelector(".chrome-tab__title")!.getAttribute("data-tip")).toBe("/home/me/proj");
    expect(tab.querySelector(".tab-status-grid")!.className).toBe("tab-status-grid status-waiting");
    expect(tab.querySelectorAll(".tab-status-dot")).toHaveLength(9);
    dispatch({ type: "SET_TERMINAL_TOOL", id, tool: "history", toolData: '{"name":"Old chat"}' });
    expect(tab.querySelector(".chrome-tab__title")!.textContent).toBe("Old chat");
    expect(tab.querySelector(".tab-status-grid")).toBeNull();
  });
});

describe("render scope", () => {
  it("an agent-status event redraws that tab's dots and no terminal pane", async () => {
    renderPanel();
    fireEvent.click(q(".chrome-tab-new")!);
    const [a, b] = tabIds();
    dispatch({ type: "SET_TERMINAL_TOOL", id: a, tool: "claude" });
    dispatch({ type: "SET_TERMINAL_TOOL", id: b, tool: "claude" });
    await flush();
    expect(qa(".fake-pane")).toHaveLength(2);
    const grid = (id: string) => q(`.chrome-tab[data-tab-id="${id}"] .tab-status-grid`)!.className;

    const before = new Map(panes.renders);
    dots.renders = [];
    dispatch({ type: "SET_AGENT_STATUS", id: a, status: "thinking" });
    await flush();
    expect(panes.renders).toEqual(before);
    expect(dots.renders).toEqual(["claude"]);
    expect(grid(a)).toBe("tab-status-grid status-thinking");
    expect(grid(b)).toBe("tab-status-grid status-idle");

    // A change the panes draw still reaches each of them.
    dispatch({ type: "SET_THEME", theme: "light" });
    await flush();
    expect(panes.renders.get(a)).toBe(before.get(a)! + 1);
    expect(panes.renders.get(b)).toBe(before.get(b)! + 1);
    expect(panes.log).toEqual([`mount ${a}`, `mount ${b}`]);
  });
});

// A saved conversation without a file: the reader shows it without reading.
const SAVED_ROW = JSON.stringify({
  id: "saved-row",
  name: "Saved",
  tool: "claude",
  cwd: "",
  saved_at: "",
});

describe("routing", () => {
  async function fourTabs() {
    renderPanel();
    for (let i = 0; i < 3; i++) fireEvent.click(q(".chrome-tab-new")!);
    const ids = tabIds();
    const tools = ["claude", "history", "four-split", "hyper-agent"];
    ids.forEach((id, i) =>
      dispatch({
        type: "SET_TERMINAL_TOOL",
        id,
        tool: tools[i],
        toolData: tools[i] === "history" ? SAVED_ROW : undefined,
      }),
    );
    await flush();
    return ids;
  }

  it("gives every tab with a tool its own container, shown only while active", async () => {
    const ids = await fourTabs();
    const wrappers = qa(".terminal-wrapper");
    expect(wrappers.map((w) => w.dataset.sessionId)).toEqual(ids);
    expect(wrappers.map((w) => w.style.display)).toEqual(["none", "none", "none", "block"]);
    expect(wrappers[0].querySelector<HTMLElement>(".fake-pane")!.dataset.toolName).toBe(
      "Claude Code",
    );
    expect(wrappers[1].querySelector<HTMLElement>(".chat-reader")!.dataset.rowId).toBe("saved-row");
    const split = wrappers[2].querySelector<HTMLElement>(".multi-agent-grid-standalone")!;
    expect(split.dataset.grid).toBe("split");
    expect(split.querySelectorAll(".multi-agent-pane")).toHaveLength(4);
    expect(wrappers[3].querySelector(".hyper-agent-panel")).not.toBeNull();
    expect(q(".launchpad-container")).toBeNull();
  });

  it("keeps contents mounted across tab switches and unmounts them with their tab", async () => {
    const ids = await fourTabs();
    const pane = q(`.fake-pane[data-session="${ids[0]}"]`);
    fireEvent.click(q(`.chrome-tab[data-tab-id="${ids[0]}"]`)!);
    fireEvent.click(q(`.chrome-tab[data-tab-id="${ids[2]}"]`)!);
    fireEvent.click(q(`.chrome-tab[data-tab-id="${ids[0]}"]`)!);
    await flush();
    expect(q(`.fake-pane[data-session="${ids[0]}"]`)).toBe(pane);
    expect(pane!.dataset.active).toBe("true");
    expect(panes.log).toEqual([`mount ${ids[0]}`]);

    dispatch({ type: "RESTART_TERMINAL", id: ids[0], newId: "fresh" });
    await flush();
    expect(panes.log).toEqual([`mount ${ids[0]}`, `unmount ${ids[0]}`, "mount fresh"]);
    fireEvent.click(q('.chrome-tab[data-tab-id="fresh"] .chrome-tab-close')!);
    await flush();
    expect(panes.log.at(-1)).toBe("unmount fresh");
  });

  it("draws the launchpad after the containers while the active tab has no tool", async () => {
    const ids = await fourTabs();
    fireEvent.click(q(".chrome-tab-close")!); // makes room
    await flush();
    fireEvent.click(q(".chrome-tab-new")!);
    await flush();
    expect(q(".launchpad-container")).not.toBeNull();
    expect(qa(".terminal-wrapper").every((w) => w.style.display === "none")).toBe(true);
    expect(qa(".terminal-wrapper")).toHaveLength(ids.length - 1);
  });
});

describe("remote form", () => {
  it("shows only with the launchpad tab it was opened on, and connects that tab", async () => {
    let answerProbe: (ok: boolean) => void = () => {};
    native.dialog.mockImplementation((cmd) =>
      cmd === "check_network_port"
        ? new Promise((resolve) => {
            answerProbe = resolve;
          })
        : Promise.resolve(null),
    );
    renderPanel();
    const [shell] = tabIds();
    dispatch({ type: "SET_TERMINAL_TOOL", id: shell, tool: "terminal" });
    fireEvent.click(q(".chrome-tab-new")!);
    const [, own] = tabIds();
    fireEvent.click(q(".launchpad-card__remote-btn")!);
    expect(q(".remote-card")).not.toBeNull();

    // Another tab shown: the form is not over it; back again, it is there.
    fireEvent.click(q(`.chrome-tab[data-tab-id="${shell}"]`)!);
    expect(q(".remote-card")).toBeNull();
    fireEvent.click(q(`.chrome-tab[data-tab-id="${own}"]`)!);
    expect(q(".remote-card")).not.toBeNull();

    // Connecting, then another tab shown before the probe answers: the
    // connection still goes to the form's own tab.
    fireEvent.change(q('.remote-card input[name="host"]')!, { target: { value: "10.0.0.7" } });
    fireEvent.click(q(".remote-connect")!);
    await flush();
    fireEvent.click(q(`.chrome-tab[data-tab-id="${shell}"]`)!);
    await act(async () => answerProbe(true));
    const tool = (id: string) => store.state.terminals.find((t) => t.id === id)?.tool;
    expect(tool(own)).toBe("remote");
    expect(tool(shell)).toBe("terminal");
    fireEvent.click(q(`.chrome-tab[data-tab-id="${own}"]`)!);
    expect(q(".remote-card")).toBeNull();
  });
});

describe("launchpad", () => {
  const cardKeys = () => qa(".launchpad-grid .launchpad-card").map((c) => c.dataset.tool);

  it("shows the default pins in catalogue order and writes them", async () => {
    renderPanel();
    await flush();
    expect(cardKeys()).toEqual([
      "claude",
      "opencode",
      "codex",
      "gemini",
      "terminal",
      "multi-agent",
    ]);
    expect(JSON.parse(localStorage.getItem(PINS_KEY)!)).toHaveLength(6);
  });

  it("dims tools that are not installed; neither card nor folder button reacts; terminal never dims", async () => {
    native.installed = { claude: true, gemini: false, terminal: false, codex: true };
    renderPanel();
    await flush();
    const gemini = q('.launchpad-card[data-tool="gemini"]')!;
    expect(gemini.classList.contains("disabled")).toBe(true);
    expect(q('.launchpad-card[data-tool="terminal"]')!.classList.contains("disabled")).toBe(false);
    fireEvent.click(gemini);
    fireEvent.click(gemini.querySelector(".launchpad-card__folder-btn")!);
    await flush();
    // (The launchpad itself asks whether the personality test's skill is there.)
    expect(native.dialog.mock.calls.filter(([cmd]) => cmd !== "check_skill_installed")).toEqual([]);
    expect(store.state.terminals[0].tool).toBeNull();
  });

  it("launches a card in the tool's last folder and shows that folder's label", async () => {
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ claude: "/home/me/src/app" }));
    renderPanel();
    await flush();
    const claude = q('.launchpad-card[data-tool="claude"]')!;
    expect(claude.querySelector(".launchpad-card__folder")!.textContent).toBe("src/app");
    fireEvent.click(claude);
    await flush();
    expect(store.state.terminals[0]).toMatchObject({
      tool: "claude",
      folderPath: "/home/me/src/app",
    });
    expect(q(".fake-pane")!.dataset.tool).toBe("claude");
  });

  it("opens the folder picker from a card's folder button and launches in the picked folder", async () => {
    renderPanel();
    await flush();
    native.dialog.mockResolvedValueOnce(null);
    const folderBtn = () => q('.launchpad-card[data-tool="codex"] .launchpad-card__folder-btn')!;
    fireEvent.click(folderBtn());
    await flush();
    // Nowhere known yet: the chooser opens on the home folder (the shell's default).
    expect(native.dialog).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { directory: true, title: "Choose a folder", defaultPath: "" },
    });
    expect(store.state.terminals[0].tool).toBeNull(); // cancelled: nothing happens

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    native.dialog.mockRejectedValueOnce(new Error("no dialog"));
    fireEvent.click(folderBtn());
    await flush();
    expect(error).toHaveBeenCalledWith("[CenterPanel] Folder picker failed:", expect.any(Error));

    native.dialog.mockResolvedValueOnce("/picked/dir");
    fireEvent.click(folderBtn());
    await flush();
    expect(store.state.terminals[0]).toMatchObject({ tool: "codex", folderPath: "/picked/dir" });
    expect(JSON.parse(localStorage.getItem(LAST_CWD_KEY)!)).toEqual({ codex: "/picked/dir" });
  });

  it("opens the folder picker where the tool last ran, else in the tab's folder", async () => {
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ claude: "/work/app" }));
    renderPanel();
    await flush();
    act(() => store.dispatch({ type: "SET_FOLDER", path: "/home/u/project" }));
    native.dialog.mockResolvedValue(null);
    const startedIn = async (tool: string) => {
      native.dialog.mockClear();
      fireEvent.click(q(`.launchpad-card[data-tool="${tool}"] .launchpad-card__folder-btn`)!);
      await flush();
      return (
        native.dialog.mock.calls[0] as unknown as [string, { options: { defaultPath: string } }]
      )[1].options.defaultPath;
    };
    expect(await startedIn("claude")).toBe("/work/app");
    expect(await startedIn("codex")).toBe("/home/u/project");
  });

  it("the course card, in a build without the service's address, says why it opens nothing", async () => {
    localStorage.setItem(PINS_KEY, JSON.stringify(["agent:installer", "agent:multi-agent"]));
    renderPanel();
    await flush();
    const card = q('.launchpad-card[data-tool="installer"]')!;
    expect(card.classList.contains("disabled")).toBe(true);
    expect(card.querySelector(".launchpad-card__note")!.textContent).toBe(
      "Its course page cannot open: this build has no address for it.",
    );
    fireEvent.click(card);
    await flush();
    expect(store.state.terminals[0].tool).toBeNull();
    expect(native.openUrl).not.toHaveBeenCalled();
    // The other cards say nothing of it.
    expect(qa(".launchpad-card__note")).toHaveLength(1);
  });

  it("the library's switch and the course card's note follow the language", async () => {
    localStorage.setItem("zk-lang", "zh-CN");
    localStorage.setItem(PINS_KEY, JSON.stringify(["agent:installer"]));
    renderPanel();
    await flush();
    expect(q('.launchpad-card[data-tool="installer"] .launchpad-card__note')!.textContent).toBe(
      "无法打开课程页面：此版本没有它的地址。",
    );
    expect(qa(".library-tabs button").map((b) => b.textContent)).toEqual(["智能体", "游戏"]);
  });

  it("pins and unpins in the library, refusing a seventh pin with the reason", async () => {
    renderPanel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(q(".launchpad-track")!.classList.contains("show-library")).toBe(true);
    expect(q(".library-counter")!.textContent).toBe("6/6");
    expect(q(".toast-notification")).toBeNull();
    fireEvent.click(q('.library-item[data-pin="agent:qwen"]')!);
    expect(q(".library-counter")!.textContent).toBe("6/6");
    expect(q('.library-item[data-pin="agent:qwen"]')!.classList.contains("pinned")).toBe(false);
    expect(q(".toast-notification")!.textContent).toBe(
      "All 6 pins are in use: unpin one to pin another.",
    );

    fireEvent.click(q('.library-item[data-pin="agent:codex"]')!);
    fireEvent.click(q('.library-item[data-pin="agent:qwen"]')!);
    expect(JSON.parse(localStorage.getItem(PINS_KEY)!)).toEqual([
      "agent:claude",
      "agent:opencode",
      "agent:gemini",
      "agent:multi-agent",
      "agent:terminal",
      "agent:qwen",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(cardKeys()).toEqual(["claude", "opencode", "gemini", "qwen", "terminal", "multi-agent"]);
  });

  it("unpinning from a full library says nothing; the reason follows the language", async () => {
    localStorage.setItem("zk-lang", "de");
    renderPanel();
    await flush();
    fireEvent.click(q(".launchpad-mode-btn")!);
    fireEvent.click(q('.library-item[data-pin="agent:codex"]')!);
    expect(q(".library-counter")!.textContent).toBe("5/6");
    expect(q(".toast-notification")).toBeNull();
    fireEvent.click(q('.library-item[data-pin="agent:codex"]')!);
    fireEvent.click(q('.library-item[data-pin="agent:qwen"]')!);
    expect(q(".toast-notification")!.textContent).toBe(
      "Alle 6 Pins sind belegt: Lösen Sie einen, um einen anderen anzuheften.",
    );
  });

  it("says why the Games page is empty: this build names no game catalogue", async () => {
    renderPanel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    fireEvent.click(screen.getByRole("button", { name: "Games" }));
    await flush();
    expect(qa(".library-item")).toEqual([]);
    expect(q(".library-empty")!.textContent).toBe("No games: this build has no game catalogue.");
  });
});

describe("library page at start", () => {
  it("is drawn after the first frames, or at once when opened before them", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
    renderPanel();
    await flush();
    // Off screen at start: the page is there, its items are not yet.
    expect(q(".library-page")).not.toBeNull();
    expect(qa(".library-item")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(qa(".library-item").length).toBeGreaterThan(0);
    cleanup();

    renderPanel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(q('.library-item[data-pin="agent:qwen"]')).not.toBeNull();
  });
});

describe("unmount", () => {
  // A timer that outlives the panel fires into a torn-down document (under a
  // loaded test run: "window is not defined"); every one must be cleared.
  it("leaves no timer pending: mode button, toast and refocus", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const view = renderPanel();
    await flush();
    // The library is drawn a few frames after start; let that pass first.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    // React's own test scheduling may hold a timer of its own: count from here.
    const before = vi.getTimerCount();
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(q(".launchpad-mode-btn")!.classList.contains("instant-click")).toBe(true);
    const newTab = q(".chrome-tab-new")!;
    for (let i = 0; i < 5; i++) fireEvent.click(newTab);
    expect(q(".toast-notification")).not.toBeNull();
    fireEvent.mouseUp(document.body);
    expect(vi.getTimerCount()).toBe(before + 3);
    view.unmount();
    expect(vi.getTimerCount()).toBe(before);
  });

  it("a second click restarts the mode button's pressed look", async () => {
    vi.useFakeTimers();
    renderPanel();
    await flush();
    const btn = () => q(".launchpad-mode-btn")!;
    fireEvent.click(btn());
    act(() => vi.advanceTimersByTime(400));
    fireEvent.click(btn());
    act(() => vi.advanceTimersByTime(400));
    expect(btn().classList.contains("instant-click")).toBe(true);
    act(() => vi.advanceTimersByTime(100));
    expect(btn().classList.contains("instant-click")).toBe(false);
  });
});

describe("personality test", () => {
  // The native side of the flow: the language file, the report's time and
  // the kill, recorded; the report's time is what the test sets.
  let reportMtime = 0;
  beforeEach(() => {
    reportMtime = 0;
    localStorage.setItem(PINS_KEY, JSON.stringify(["agent:lumzid", "agent:multi-agent"]));
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ lumzid: "/home/me/work" }));
    native.dialog.mockImplementation((cmd: string) => {
      if (cmd === "check_lumzid_report_mtime") return Promise.resolve(reportMtime);
      return Promise.resolve(null);
    });
  });
  const calls = (name: string) => native.dialog.mock.calls.filter(([cmd]) => cmd === name);

  it("runs stage 1 in the active tab, then stage 2 under a new id once a fresh report is there", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    renderPanel();
    await flush();
    const first = tabIds()[0];
    fireEvent.click(q('.launchpad-card[data-tool="lumzid"]')!);
    await flush();
    expect(calls("write_skill_file")).toEqual([
      ["write_skill_file", { relPath: ".user_lang", bytes: [101, 110] }],
    ]);
    expect(store.state.terminals[0]).toMatchObject({
      id: first,
      tool: "insights_prerun",
      folderPath: "/home/me/work",
    });
    expect(q(".fake-pane")!.dataset.tool).toBe("insights_prerun");

    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(calls("check_lumzid_report_mtime")).toHaveLength(1);
    expect(store.state.terminals[0].tool).toBe("insights_prerun");

    reportMtime = Math.floor(Date.now() / 1000);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(calls("mird_terminal_kill")).toEqual([["mird_terminal_kill", { sessionId: first }]]);
    const second = tabIds()[0];
    expect(second).not.toBe(first);
    expect(store.state.terminals[0].tool).toBe("lumzid");
    expect(store.state.activeTerminalId).toBe(second);
    expect(panes.log).toEqual([`mount ${first}`, `unmount ${first}`, `mount ${second}`]);
    expect(q(".fake-pane")!.dataset.tool).toBe("lumzid");
  });

  it("without its skill, and nowhere to fetch it from, the card says so and starts no run", async () => {
    native.dialog.mockImplementation((cmd: string) =>
      Promise.resolve(cmd === "check_skill_installed" ? false : null),
    );
    renderPanel();
    await flush();
    const card = q('.launchpad-card[data-tool="lumzid"]')!;
    expect(card.classList.contains("disabled")).toBe(true);
    expect(card.querySelector(".launchpad-card__note")!.textContent).toBe(
      "Its skill is not installed, and this build has no address to fetch it from.",
    );
    fireEvent.click(card);
    await flush();
    expect(calls("write_skill_file")).toEqual([]);
    expect(store.state.terminals[0].tool).toBeNull();

    // Installed meanwhile (by hand): the next view of the launchpad offers it again.
    native.dialog.mockImplementation(() => Promise.resolve(null));
    fireEvent.click(q(".launchpad-mode-btn")!);
    await flush();
    fireEvent.click(q(".launchpad-mode-btn")!);
    await flush();
    expect(q('.launchpad-card[data-tool="lumzid"]')!.classList.contains("disabled")).toBe(false);
    fireEvent.click(q('.launchpad-card[data-tool="lumzid"]')!);
    await flush();
    expect(store.state.terminals[0].tool).toBe("insights_prerun");
  });

  it("shows the time-out notice when no report comes and leaves stage 1 running", async () => {
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
    });
    renderPanel();
    await flush();
    fireEvent.click(q('.launchpad-card[data-tool="lumzid"]')!);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(q(".toast-notification")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(q(".toast-notification")!.textContent).toBe(
      "Report generation took too long. Please try again, or run /insights manually in a Claude Code tab.",
    );
    expect(store.state.terminals[0].tool).toBe("insights_prerun");
    expect(calls("mird_terminal_kill")).toEqual([]);
  });
});
