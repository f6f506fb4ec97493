import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { Terminal as HeadlessTerminal } from "@xterm/headless";
import type { AppState } from "../../../base/state";
import { getTerminalPasteApi, registerTerminalPasteApi } from "../bus";
import { clipboardKeyAction, clipboardKeys } from "./clipboardKeys";
import type { PaneContext } from "./context";
import { TURN_QUIET_MS, doneMarkers } from "./doneMarkers";
import { SSH_ANSWER_DELAY_MS, sshAnswer } from "./sshAnswer";
import { ENTER_AFTER_PASTE_MS, typeInto } from "./typeInto";

const native = vi.hoisted(() => ({
  rawWrite: vi.fn<(sessionId: string, data: string) => Promise<null>>(() => Promise.resolve(null)),
  input: vi.fn<(sessionId: string, data: string) => Promise<null>>(() => Promise.resolve(null)),
  copy: vi.fn<(text: string) => Promise<void>>(() => Promise.resolve()),
  clipboard: { text: "" },
  // Handlers of native events, by event name, as the panes subscribed them.
  events: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
}));

vi.mock("../api", () => ({
  mirdTerminalRawWrite: native.rawWrite,
  mirdTerminalInput: native.input,
}));

vi.mock("../../../base/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../base/bridge")>()),
  copyText: native.copy,
  readText: () => Promise.resolve(native.clipboard.text),
  listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const set = native.events.get(event) ?? new Set();
    native.events.set(event, set);
    set.add(handler);
    return Promise.resolve(() => void set.delete(handler));
  },
}));

/** A native event as the bridge delivers it to every listener. */
const emitNative = (event: string, payload: unknown) =>
  native.events.get(event)?.forEach((fn) => fn({ event, payload }));

/** A pane as the controller hands it to add-ons, with every signal in reach of the test. */
function fakePane(
  over: Partial<Pick<PaneContext, "sessionId" | "tool" | "toolData">> = {},
  screen?: HeadlessTerminal,
) {
  const sets = {
    text: new Set<(t: string) => void>(),
    written: new Set<(t: string) => void>(),
    key: new Set<(e: KeyboardEvent) => boolean>(),
    input: new Set<() => void>(),
  };
  const on =
    <F>(set: Set<F>) =>
    (fn: F) => {
      set.add(fn);
      return () => {
        set.delete(fn);
      };
    };
  const term = {
    selection: "",
    hasSelection: () => term.selection !== "",
    getSelection: () => term.selection,
  };
  const pasted: string[] = [];
  const sent: string[] = [];
  const dispatched: unknown[] = [];
  let state = { terminals: [] } as unknown as AppState;
  const ctx: PaneContext = {
    sessionId: "s1",
    tool: "bash",
    toolData: null,
    term: (screen ?? term) as unknown as Terminal,
    store: { getState: () => state, dispatch: (a) => void dispatched.push(a) },
    wrap: () => null,
    later: (fn, ms) => void setTimeout(fn, ms),
    paste: (t) => {
      for (const fn of sets.input) fn();
      pasted.push(t);
    },
    input: (data) => void sent.push(data),
    onText: on(sets.text),
    onWritten: on(sets.written),
    onWrittenRaw: () => () => {},
    onKey: on(sets.key),
    onUserInput: on(sets.input),
    ...over,
  };
  return {
    ctx,
    term,
    pasted,
    sent,
    dispatched,
    setState: (s: unknown) => (state = s as AppState),
    output: (t: string) => sets.text.forEach((fn) => fn(t)),
    /** Output that arrives, is drawn by the pane's terminal, and is then reported drawn. */
    async draw(t: string) {
      sets.text.forEach((fn) => fn(t));
      if (!screen) throw new Error("a pane without a terminal draws nothing");
      const parsed = new Promise<void>((r) => screen.write(t, r));
      await vi.advanceTimersByTimeAsync(0);
      await parsed;
      sets.written.forEach((fn) => fn(t));
    },
    userTyped: () => sets.input.forEach((fn) => fn()),
    /** A keydown through the add-ons; true when none consumed it. */
    key(init: KeyboardEventInit) {
      const e = new KeyboardEvent("keydown", { cancelable: true, ...init });
      let pass = true;
      for (const fn of sets.key) if (fn(e) === false) pass = false;
      return { pass, prevented: e.defaultPrevented };
    },
    listening: () => Object.values(sets).reduce((n, s) => n + s.size, 0),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  native.rawWrite.mockClear();
  native.input.mockClear();
  native.copy.mockClear();
  native.clipboard.text = "";
});

afterEach(() => {
  vi.useRealTimers();
});

const REMOTE = JSON.stringify({ host: "box", username: "ann", password: "pw" });

describe("SSH password answer", () => {
  it("answers the prompt of a remote tab once, after the delay, with Enter", () => {
    const pane = fakePane({ tool: "remote", toolData: REMOTE });
    sshAnswer.attach(pane.ctx);
    pane.output("Warning: added host\r\nann@box's ");
    pane.output("password: ");
    expect(native.rawWrite).not.toHaveBeenCalled();
    vi.advanceTimersByTime(SSH_ANSWER_DELAY_MS);
    expect(native.rawWrite.mock.calls).toEqual([["s1", "pw\r"]]);
    pane.output("\r\nann@box's password: ");
    vi.advanceTimersByTime(SSH_ANSWER_DELAY_MS);
    expect(native.rawWrite).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the user typed first", { tool: "remote", toolData: REMOTE }, true],
    ["the tab is not remote", { tool: "bash", toolData: REMOTE }, false],
  ])("stays silent when %s", (_name, over, typed) => {
    const pane = fakePane(over);
    sshAnswer.attach(pane.ctx);
    if (typed) pane.userTyped();
    pane.output("ann@box's password: ");
    vi.runAllTimers();
    expect(native.rawWrite).not.toHaveBeenCalled();
  });

  it("a paste counts as the user taking over", () => {
    const pane = fakePane({ tool: "remote", toolData: REMOTE });
    sshAnswer.attach(pane.ctx);
    pane.ctx.paste("hello");
    pane.output("ann@box's password: ");
    vi.runAllTimers();
    expect(native.rawWrite).not.toHaveBeenCalled();
  });

  it("detaching stops listening", () => {
    const pane = fakePane({ tool: "remote", toolData: REMOTE });
    sshAnswer.attach(pane.ctx)();
    expect(pane.listening()).toBe(0);
    pane.output("ann@box's password: ");
    vi.runAllTimers();
    expect(native.rawWrite).not.toHaveBeenCalled();
  });
});

describe("clipboard keys", () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [
      "Ctrl+Shift+C with a selection",
      key("C", { ctrlKey: true, shiftKey: true }),
      true,
      false,
      "copy",
    ],
    [
      "Ctrl+Shift+C without a selection",
      key("C", { ctrlKey: true, shiftKey: true }),
      false,
      false,
      "copy",
    ],
    ["Ctrl+Shift+V", key("V", { ctrlKey: true, shiftKey: true }), false, false, "paste"],
    ["Ctrl+C with a selection", key("c", { ctrlKey: true }), true, false, "copy"],
    ["Ctrl+C without a selection (an interrupt)", key("c", { ctrlKey: true }), false, false, null],
    ["Ctrl+Alt+C with a selection", key("c", { ctrlKey: true, altKey: true }), true, false, null],
    ["Ctrl+V", key("v", { ctrlKey: true }), false, false, "paste"],
    ["Cmd+C on a Mac with a selection", key("c", { metaKey: true }), true, true, "copy"],
    ["Ctrl+C on a Mac with a selection", key("c", { ctrlKey: true }), true, true, null],
    ["Cmd+V elsewhere", key("v", { metaKey: true }), false, false, null],
    ["a plain letter", key("v"), true, false, null],
  ] as const)("%s", (_name, e, selection, mac, want) => {
    expect(clipboardKeyAction(e, selection, mac)).toBe(want);
  });

  it("copies the selection and consumes the key; Ctrl+C with nothing selected reaches the terminal", () => {
    const pane = fakePane();
    clipboardKeys.attach(pane.ctx);
    expect(pane.key({ key: "c", ctrlKey: true })).toEqual({ pass: true, prevented: false });
    expect(native.copy).not.toHaveBeenCalled();
    pane.term.selection = "picked";
    expect(pane.key({ key: "c", ctrlKey: true })).toEqual({ pass: false, prevented: true });
    expect(native.copy.mock.calls).toEqual([["picked"]]);
  });

  it("pastes the clipboard's text, and nothing when it is empty", async () => {
    const pane = fakePane();
    clipboardKeys.attach(pane.ctx);
    expect(pane.key({ key: "v", ctrlKey: true }).pass).toBe(false);
    await vi.runAllTimersAsync();
    expect(pane.pasted).toEqual([]);
    native.clipboard.text = "echo hi\n";
    pane.key({ key: "V", ctrlKey: true, shiftKey: true });
    await vi.runAllTimersAsync();
    expect(pane.pasted).toEqual(["echo hi\n"]);
  });
});

describe("done-marker relay", () => {
  const tab = (
    sentinel: [boolean, boolean],
    tools: [string | null, string | null] = ["claude", "codex"],
  ) => ({
    terminals: [
      {
        id: "tab",
        multiAgent: {
          panes: [
            { paneIdx: 0, tool: tools[0], sentinelEnabled: sentinel[0] },
            { paneIdx: 1, tool: tools[1], sentinelEnabled: sentinel[1] },
          ],
        },
      },
    ],
  });

  const agentPane = (n: number) =>
    fakePane(
      { sessionId: `tab::pane-${n}` },
      new HeadlessTerminal({ cols: 40, rows: 5, scrollback: 50, allowProposedApi: true }),
    );
  const M = "[ZORVIK-DONE:pane0->pane1]";

  it("records the completion once and types the notice into the target pane", async () => {
    const pane = agentPane(0);
    const typed: string[] = [];
    const off = registerTerminalPasteApi("tab::pane-1", {
      paste: (t) => typed.push(t) > 0,
      cursorScreenPos: () => null,
    });
    doneMarkers.attach(pane.ctx);
    pane.setState(tab([true, true]));
    await pane.draw("work done [ZORVIK-DONE:pa");
    await pane.draw("ne0->pane1]\r\n$ ");
    await pane.draw("more output\r\n");
    expect(pane.dispatched).toEqual([
      { type: "SET_PANE_COMPLETION", tabId: "tab", paneIdx: 0, ts: expect.any(Number) },
    ]);
    expect(typed).toEqual(["[From pane 0] Task complete."]);
    off();
  });

  it("reads the panes when the marker comes, not when the pane mounted", async () => {
    const pane = agentPane(0);
    doneMarkers.attach(pane.ctx);
    pane.setState(tab([false, true]));
    await pane.draw(M);
    expect(pane.dispatched).toEqual([]);
    pane.setState(tab([true, true]));
    await pane.draw(M);
    expect(pane.dispatched).toHaveLength(1);
  });

  it("relays a marker drawn three times once, with one Enter, and a later completion again", async () => {
    const source = agentPane(0);
    const target = fakePane({ sessionId: "tab::pane-1" });
    const detachTarget = typeInto.attach(target.ctx);
    doneMarkers.attach(source.ctx);
    source.setState(tab([true, true]));
    // A shell echoes the typed command line, then prints the marker twice
    // more; a CLI then redraws its last line in place.
    await source.draw("$ printf '[ZORVIK-DONE:pane0->pane1]\\n%.0s' 1 2");
    vi.advanceTimersByTime(400);
    await source.draw("\r\n" + M + "\r\n" + M + "\r\n");
    await source.draw("\x1b[1A\r\x1b[2K" + M + "\r\n$ ");
    vi.advanceTimersByTime(ENTER_AFTER_PASTE_MS * 4);
    expect(target.pasted).toEqual(["[From pane 0] Task complete."]);
    // The Enter goes through the pane's own input queue, behind the paste.
    expect(target.sent).toEqual(["\r"]);
    expect(source.dispatched).toHaveLength(1);

    // The dispatcher sends new work after a quiet while; its completion counts.
    vi.advanceTimersByTime(TURN_QUIET_MS);
    await source.draw("next task\r\n" + M + "\r\n");
    expect(target.pasted).toHaveLength(2);
    expect(source.dispatched).toHaveLength(2);
    detachTarget();
  });

  it("does not relay a marker again when the CLI redraws its screen after a pause", async () => {
    const source = agentPane(0);
    doneMarkers.attach(source.ctx);
    source.setState(tab([true, true]));
    const screen = "answer\r\n".repeat(8) + M + "\r\n> ";
    await source.draw(screen);
    // A resize: the CLI clears its screen and saved lines and draws it all
    // again; later it repaints its last lines in place.
    vi.advanceTimersByTime(TURN_QUIET_MS);
    await source.draw("\x1b[H\x1b[2J\x1b[3J" + screen);
    vi.advanceTimersByTime(TURN_QUIET_MS);
    await source.draw("\x1b[2A\r\x1b[J" + M + "\r\n> ");
    expect(source.dispatched).toHaveLength(1);
  });

  it("ignores a marker that names another pane as the one that finished", async () => {
    const pane = agentPane(0);
    doneMarkers.attach(pane.ctx);
    pane.setState(tab([true, true]));
    // Pane 0 prints a file holding pane 1's marker addressed to pane 0.
    await pane.draw("$ cat notes\r\n[ZORVIK-DONE:pane1->pane0]\r\n$ ");
    expect(pane.dispatched).toEqual([]);
  });

  it("tells a hooked agent's completion once per turn, from its turn's answer alone", async () => {
    const source = fakePane(
      { sessionId: "tab::pane-0", tool: "claude" },
      new HeadlessTerminal({ cols: 40, rows: 5, scrollback: 50, allowProposedApi: true }),
    );
    const typed: string[] = [];
    const off = registerTerminalPasteApi("tab::pane-1", {
      paste: (t) => typed.push(t) > 0,
      cursorScreenPos: () => null,
    });
    const detach = doneMarkers.attach(source.ctx);
    source.setState(tab([true, true]));
    await vi.advanceTimersByTimeAsync(0);
    const turnEnd = (turn: string, markers: string[], tabId = "tab::pane-0") =>
      emitNative("agent-status", {
        tab_id: tabId,
        tool: "claude",
        status: "idle",
        event: "Stop",
        done_markers: markers,
        turn_id: turn,
      });
    // Its screen shows a marker (drawn again after a resize): not a turn's end.
    await source.draw(M + "\r\n");
    vi.advanceTimersByTime(TURN_QUIET_MS);
    await source.draw("\x1b[H\x1b[2J" + M + "\r\n");
    expect(typed).toEqual([]);
    turnEnd("t1", [M]);
    turnEnd("t1", [M]);
    turnEnd("t2", []);
    turnEnd("t3", [M], "tab::pane-1");
    turnEnd("t4", [M]);
    expect(typed).toEqual(["[From pane 0] Task complete.", "[From pane 0] Task complete."]);
    expect(source.dispatched).toHaveLength(2);
    detach();
    turnEnd("t5", [M]);
    expect(typed).toHaveLength(2);
    off();
  });

  it("ignores markers in a terminal that is not an agent pane", () => {
    const pane = fakePane({ sessionId: "plain" });
    doneMarkers.attach(pane.ctx);
    expect(pane.listening()).toBe(0);
  });
});

describe("paste registry", () => {
  it("types the text, sends Enter after a pause, and refuses once detached", () => {
    const pane = fakePane();
    let typedByUser = 0;
    pane.ctx.onUserInput(() => typedByUser++);
    const detach = typeInto.attach(pane.ctx);
    // Reached through the registry, as another pane's relay does.
    const api = getTerminalPasteApi("s1")!;
    expect(api.paste("do it")).toBe(true);
    expect(pane.pasted).toEqual(["do it"]);
    expect(typedByUser).toBe(1);
    vi.advanceTimersByTime(ENTER_AFTER_PASTE_MS - 1);
    expect(pane.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(pane.sent).toEqual(["\r"]);
    detach();
    expect(getTerminalPasteApi("s1")).toBeUndefined();
    expect(api.paste("late")).toBe(false);
    expect(pane.pasted).toEqual(["do it"]);
  });
});
