import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";

const invokeMock = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
vi.mock("../../base/bridge", async (orig) => {
  const real = await orig<typeof import("../../base/bridge")>();
  return {
    ...real,
    invoke: (cmd: string, args?: Record<string, unknown>) => invokeMock(cmd, args),
    copyText: (text: string) =>
      invokeMock("plugin:clipboard-manager|write_text", { text }).then(() => undefined),
    readText: () =>
      invokeMock("plugin:clipboard-manager|read_text").then((v) =>
        typeof v === "string" ? v : "",
      ),
    readImage: () =>
      invokeMock("plugin:clipboard-manager|read_image").then((v) =>
        typeof v === "string" && v !== "" ? v : null,
      ),
  };
});

import { useAppStore, type Store } from "../../base/store";
import { AppProvider } from "../../app/store";
import { pushEscapeLayer } from "../../base/escape";
import { registerTerminalPasteApi } from "../terminal/bus";
import { setFocusedPane } from "../multi-agent/focusedPane";
import { ComposerHost } from "./ComposerHost";

const held: { store: Store | null } = { store: null };
function Grab() {
  const s = useAppStore();
  useEffect(() => {
    held.store = s;
  });
  return null;
}
const store = {
  getState: () => held.store!.getState(),
  dispatch: (a: Parameters<Store["dispatch"]>[0]) => held.store!.dispatch(a),
};

function mount() {
  render(
    <AppProvider>
      <Grab />
      <ComposerHost />
    </AppProvider>,
  );
}

const cleanups: Array<() => void> = [];

/** A terminal that records what it was asked to type. */
function terminal(id: string, accepts = true, cursor: { x: number; y: number } | null = null) {
  const paste = vi.fn<(text: string) => boolean>(() => accepts);
  cleanups.push(registerTerminalPasteApi(id, { paste, cursorScreenPos: () => cursor }));
  return paste;
}

function addTab(id: string, tool: string | null) {
  act(() => store.dispatch({ type: "ADD_TERMINAL", session: { id, tool, folderPath: null } }));
}

function open() {
  act(() => store.dispatch({ type: "TOGGLE_VEDIVA" }));
}

const area = () => document.querySelector<HTMLTextAreaElement>("textarea.vediva-input")!;
const draftOf = (id: string) => store.getState().terminals.find((t) => t.id === id)?.vedivaDraft;
const type = (text: string) => fireEvent.change(area(), { target: { value: text } });
const ctrlEnter = (extra: Record<string, unknown> = {}) =>
  fireEvent.keyDown(area(), { key: "Enter", ctrlKey: true, ...extra });

/** A paste event carrying image files, as the web view hands clipboard images over. */
function pasteImages(images: Array<{ type: string; bytes: number[] }>) {
  const items = images.map(({ type, bytes }) => ({
    kind: "file",
    type,
    getAsFile: () => new File([new Uint8Array(bytes)], "clip", { type }),
  }));
  return fireEvent.paste(area(), { clipboardData: { items } });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  for (const c of cleanups.splice(0)) c();
  vi.useRealTimers();
});

describe("composer host", () => {
  it("is shown only while open, and keeps one draft per tab across tab switches", () => {
    mount();
    addTab("a", "bash");
    addTab("b", "bash");
    expect(area()).toBeNull();
    open();
    const box = document.querySelector(".vediva");
    expect(document.activeElement).toBe(area());

    type("draft of b");
    act(() => store.dispatch({ type: "SET_ACTIVE_TERMINAL", id: "a" }));
    expect(area().value).toBe("");
    type("draft of a");
    act(() => store.dispatch({ type: "SET_ACTIVE_TERMINAL", id: "b" }));
    expect(area().value).toBe("draft of b");
    expect(draftOf("a")).toBe("draft of a");
    // The same composer, in the same place, shows the other tab's draft.
    expect(document.querySelector(".vediva")).toBe(box);

    open();
    expect(document.querySelector(".vediva")).toBeNull();
    open();
    expect(area().value).toBe("draft of b");
  });

  it("opens just below the active terminal's cursor, else at 120,120", () => {
    mount();
    addTab("a", "bash");
    terminal("a", true, { x: 200, y: 300 });
    open();
    expect((document.querySelector(".vediva") as HTMLElement).style.transform).toBe(
      "translate(200px, 300px)",
    );
    open();
    addTab("b", "bash");
    open();
    expect((document.querySelector(".vediva") as HTMLElement).style.transform).toBe(
      "translate(120px, 120px)",
    );
  });
});

describe("sending", () => {
  it.each([
    { tool: "bash", focus: null, target: "t" },
    { tool: "claude", focus: null, target: "t" },
    { tool: "multi-agent", focus: 2, target: "t::pane-2" },
    { tool: "three-agent", focus: 1, target: "t::pane-1" },
    { tool: "two-split", focus: 0, target: "t::split-0" },
    { tool: "three-split", focus: 3, target: "t::split-3" },
  ])("a $tool tab with focused pane $focus types into $target", ({ tool, focus, target }) => {
    mount();
    addTab("t", tool);
    setFocusedPane("t", focus);
    // Every candidate session has a terminal, so only the right choice gets the text.
    const pastes = Object.fromEntries(
      ["t", "t::pane-1", "t::pane-2", "t::split-0", "t::split-3"].map((id) => [id, terminal(id)]),
    );
    open();
    type("  first line\nsecond line \n");
    ctrlEnter();
    for (const [id, paste] of Object.entries(pastes)) {
      if (id === target) expect(paste.mock.calls).toEqual([["first line\nsecond line"]]);
      else expect(paste).not.toHaveBeenCalled();
    }
    expect(draftOf("t")).toBe("");
    expect(area().value).toBe("");
    setFocusedPane("t", null);
  });

  it.each([
    { why: "an agent grid with no pane focused", tool: "multi-agent", register: "t::pane-1" },
    { why: "a split grid with no pane focused", tool: "four-split", register: "t::split-1" },
    { why: "a launchpad", tool: null, register: "other" },
    { why: "a history tab", tool: "history", register: "other" },
  ])("$why accepts nothing: failed hint, the draft stays", ({ tool, register }) => {
    vi.useFakeTimers();
    mount();
    addTab("t", tool);
    const paste = terminal(register);
    open();
    type("hello");
    ctrlEnter();
    expect(paste).not.toHaveBeenCalled();
    expect(draftOf("t")).toBe("hello");
    expect(screen.getByText("Click a pane first, then send")).toBeTruthy();
    const send = document.querySelector(".vediva-send")!;
    expect(send.classList.contains("vediva-send--failed")).toBe(true);
    act(() => vi.advanceTimersByTime(2499));
    expect(send.classList.contains("vediva-send--failed")).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(send.classList.contains("vediva-send--failed")).toBe(false);
    expect(screen.queryByText("Click a pane first, then send")).toBeNull();
  });

  it("a terminal that refuses the text keeps the draft", () => {
    mount();
    addTab("t", "bash");
    const paste = terminal("t", false);
    open();
    type("hello");
    fireEvent.click(document.querySelector(".vediva-send")!);
    expect(paste).toHaveBeenCalledWith("hello");
    expect(draftOf("t")).toBe("hello");
    expect(document.querySelector(".vediva-send--failed")).not.toBeNull();
  });
});

describe("keys", () => {
  it("Ctrl+Enter and Meta+Enter send; Enter, and Ctrl+Enter mid-composition, do not", () => {
    mount();
    addTab("t", "bash");
    const paste = terminal("t");
    open();
    type("one");
    expect(fireEvent.keyDown(area(), { key: "Enter" })).toBe(true);
    ctrlEnter({ isComposing: true });
    expect(paste).not.toHaveBeenCalled();
    expect(ctrlEnter()).toBe(false); // the newline is not inserted
    type("two");
    fireEvent.keyDown(area(), { key: "Enter", metaKey: true });
    expect(paste.mock.calls).toEqual([["one"], ["two"]]);
  });

  it("a draft of spaces only shows the empty hint and sends nothing", () => {
    mount();
    addTab("t", "bash");
    const paste = terminal("t");
    open();
    type("   \n  ");
    expect(document.querySelector(".vediva-send--empty")).not.toBeNull();
    ctrlEnter();
    expect(paste).not.toHaveBeenCalled();
    expect(draftOf("t")).toBe("   \n  ");
    expect(screen.getByText("Type a message or paste an image first (Ctrl+V)")).toBeTruthy();
  });

  it("Escape closes the composer's own preview only, not the composer nor an older layer", () => {
    mount();
    addTab("t", "bash");
    open();
    const older = vi.fn();
    const release = pushEscapeLayer(older);
    type("see /tmp/shot.png");
    fireEvent.click(document.querySelector(".vediva-thumb")!);
    expect(document.querySelector(".vediva-preview-overlay")).not.toBeNull();
    expect(area().selectionStart).toBe(4);
    expect(area().selectionEnd).toBe(4 + "/tmp/shot.png".length);

    const ev = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => {
      area().dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(document.querySelector(".vediva-preview-overlay")).toBeNull();
    expect(document.querySelector(".vediva")).not.toBeNull();
    expect(older).not.toHaveBeenCalled();
    release();
  });
});

describe("pasted images", () => {
  const saved = (paths: Array<string | Error>) => {
    const queue = [...paths];
    invokeMock.mockImplementation((cmd) => {
      if (cmd !== "save_clipboard_image") return Promise.resolve(null);
      const next = queue.shift();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    });
  };
  const saveCalls = () => invokeMock.mock.calls.filter(([c]) => c === "save_clipboard_image");

  it("saves each image and puts its path into the draft, which is then sent", async () => {
    mount();
    addTab("t", "bash");
    const paste = terminal("t");
    open();
    saved(["/tmp/zorvik-cli/pasted-images/clip-1-2-0.png"]);
    type("describe");
    area().setSelectionRange(8, 8);
    pasteImages([{ type: "image/PNG", bytes: [137, 80, 78, 71] }]);
    await vi.waitFor(() =>
      expect(draftOf("t")).toBe("describe /tmp/zorvik-cli/pasted-images/clip-1-2-0.png"),
    );
    expect(saveCalls()).toEqual([
      ["save_clipboard_image", { dataBase64: btoa("\x89PNG"), extension: "png" }],
    ]);
    expect(area().selectionStart).toBe(draftOf("t")!.length);
    const thumb = document.querySelector<HTMLImageElement>(".vediva-thumb img")!;
    expect(thumb.getAttribute("src")).toBe(
      "asset://localhost/" + encodeURIComponent("/tmp/zorvik-cli/pasted-images/clip-1-2-0.png"),
    );
    ctrlEnter();
    expect(paste).toHaveBeenCalledWith("describe /tmp/zorvik-cli/pasted-images/clip-1-2-0.png");
  });

  it("two images pasted into the middle of a word; a refused one is logged and skipped", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    mount();
    addTab("t", "bash");
    open();
    saved(["/p/one.png", new Error("Unsupported image extension: svg+xml"), "/p/two.gif"]);
    type("abcdef");
    area().setSelectionRange(3, 3);
    pasteImages([
      { type: "image/png", bytes: [1] },
      { type: "image/svg+xml", bytes: [2] },
      { type: "image/gif", bytes: [3] },
    ]);
    await vi.waitFor(() => expect(draftOf("t")).toBe("abc /p/one.png /p/two.gif def"));
    expect(saveCalls().map(([, a]) => a?.extension)).toEqual(["png", "svg+xml", "gif"]);
    expect(log).toHaveBeenCalledWith("[Vediva] save image failed", expect.any(Error));
    log.mockRestore();
  });

  it("a paste without images stays an ordinary text paste", () => {
    mount();
    addTab("t", "bash");
    open();
    const notCancelled = fireEvent.paste(area(), {
      clipboardData: { items: [{ kind: "string", type: "text/plain", getAsFile: () => null }] },
    });
    expect(notCancelled).toBe(true);
    expect(saveCalls()).toEqual([]);
    expect(invokeMock.mock.calls.map(([c]) => c)).not.toContain(
      "plugin:clipboard-manager|read_image",
    );
  });

  it("a paste that carries nothing takes the desktop clipboard's image from the shell", async () => {
    mount();
    addTab("t", "bash");
    open();
    const clipboard: Array<string | null> = ["iVBORw0=", null];
    invokeMock.mockImplementation((cmd) => {
      if (cmd === "plugin:clipboard-manager|read_image") return Promise.resolve(clipboard.shift());
      if (cmd === "save_clipboard_image") return Promise.resolve("/p/clip.png");
      return Promise.resolve(null);
    });
    type("see");
    // The web view's own paste is cancelled: it would read the clipboard a
    // second time, beside the shell.
    expect(fireEvent.paste(area(), { clipboardData: { items: [] } })).toBe(false);
    await vi.waitFor(() => expect(draftOf("t")).toBe("see /p/clip.png"));
    expect(saveCalls()).toEqual([
      ["save_clipboard_image", { dataBase64: "iVBORw0=", extension: "png" }],
    ]);
    // A clipboard without an image: nothing is saved and the draft stays.
    fireEvent.paste(area(), { clipboardData: { items: [] } });
    await vi.waitFor(() => expect(clipboard).toEqual([]));
    await vi.waitFor(() =>
      expect(invokeMock.mock.calls.map(([c]) => c)).toContain("plugin:clipboard-manager|read_text"),
    );
    await Promise.resolve();
    expect(saveCalls()).toHaveLength(1);
    expect(draftOf("t")).toBe("see /p/clip.png");
  });

  it("a paste that carries nothing while the clipboard holds text after all pastes that text", async () => {
    mount();
    addTab("t", "bash");
    open();
    invokeMock.mockImplementation((cmd) => {
      if (cmd === "plugin:clipboard-manager|read_image") return Promise.resolve(null);
      if (cmd === "plugin:clipboard-manager|read_text") return Promise.resolve("words");
      return Promise.resolve(null);
    });
    type("ab");
    area().setSelectionRange(1, 1);
    expect(fireEvent.paste(area(), { clipboardData: { items: [] } })).toBe(false);
    await vi.waitFor(() => expect(draftOf("t")).toBe("awordsb"));
    expect(saveCalls()).toEqual([]);
  });

  it("a clipboard image the shell refuses is logged as a failed save, and nothing is saved", async () => {
    mount();
    addTab("t", "bash");
    open();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const refusal = "Image too large: 30000000 bytes (max 26214400)";
    invokeMock.mockImplementation((cmd) =>
      cmd === "plugin:clipboard-manager|read_image"
        ? Promise.reject(refusal)
        : Promise.resolve("/p/clip.png"),
    );
    type("keep");
    fireEvent.paste(area(), { clipboardData: { items: [] } });
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith("[Vediva] save image failed", refusal));
    // The refusal's words are shown in the composer, not only logged.
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(saveCalls()).toEqual([]);
    expect(draftOf("t")).toBe("keep");
    expect(invokeMock.mock.calls.map(([c]) => c)).not.toContain(
      "plugin:clipboard-manager|read_text",
    );
    log.mockRestore();
  });

  it("shows one thumbnail per distinct path and hides one that fails to load", () => {
    mount();
    addTab("t", "bash");
    open();
    type("/a.png and /b.jpg and /a.png");
    const thumbs = document.querySelectorAll(".vediva-thumb");
    expect(thumbs).toHaveLength(2);
    fireEvent.error(thumbs[1].querySelector("img")!);
    expect(thumbs[1].classList.contains("vediva-thumb--broken")).toBe(true);
    expect(thumbs[0].classList.contains("vediva-thumb--broken")).toBe(false);
  });
});

describe("forms", () => {
  it("a stored dock height below the minimum docks at 200, and closing clears the page's dock marks", () => {
    localStorage.setItem("zk-vediva-docked", "1");
    localStorage.setItem("zk-vediva-dock-h", "90");
    mount();
    addTab("t", "bash");
    open();
    const box = document.querySelector<HTMLElement>(".vediva")!;
    expect(box.classList.contains("vediva--docked")).toBe(true);
    expect(box.style.height).toBe("200px");
    expect(box.style.left).toBe("calc(var(--w-left) + 8px)");
    expect(document.body.classList.contains("vediva-docked")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--vediva-dock-h")).toBe("200px");
    expect(localStorage.getItem("zk-vediva-dock-h")).toBe("200");
    act(() => store.dispatch({ type: "TOGGLE_LEFT_PANEL" }));
    expect(box.style.left).toBe("8px");
    open();
    expect(document.body.classList.contains("vediva-docked")).toBe(false);
    expect(document.documentElement.style.getPropertyValue("--vediva-dock-h")).toBe("");
  });

  it("the ball covers the collapse button, moves without expanding and expands on a click", () => {
    mount();
    addTab("t", "bash");
    open();
    fireEvent.click(screen.getByLabelText("Collapse composer"));
    const ball = document.querySelector<HTMLElement>(".vediva-ball")!;
    expect(ball.style.transform).toBe(`translate(${120 + 520 - 44}px, ${120 - 10}px)`);
    expect(area()).toBeNull();
    // A drag of more than 3 px is not a click that expands it.
    fireEvent.mouseDown(ball, { button: 0, clientX: 10, clientY: 10 });
    expect(ball.classList.contains("vediva--dragging")).toBe(true);
    fireEvent.mouseMove(window, { clientX: 20, clientY: 12 });
    fireEvent.mouseUp(window);
    expect(ball.classList.contains("vediva--dragging")).toBe(false);
    fireEvent.click(ball);
    expect(ball.style.transform).toBe(`translate(${596 + 10}px, ${110 + 2}px)`);
    expect(area()).toBeNull();
    fireEvent.click(ball);
    expect((document.querySelector(".vediva") as HTMLElement).style.transform).toBe(
      "translate(130px, 122px)",
    );
  });

  it("the dock toggle docks and undocks, and the choice is stored", () => {
    mount();
    addTab("t", "bash");
    open();
    const toggle = screen.getByLabelText("Dock composer");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(localStorage.getItem("zk-vediva-docked")).toBe("0");
    fireEvent.click(toggle);
    expect(document.querySelector(".vediva--docked")).not.toBeNull();
    expect(screen.getByLabelText("Dock composer").getAttribute("aria-pressed")).toBe("true");
    expect(localStorage.getItem("zk-vediva-docked")).toBe("1");
    // Docked: no title, no collapse button, no resize corner.
    expect(screen.queryByLabelText("Collapse composer")).toBeNull();
    expect(document.querySelector(".vediva-resize")).toBeNull();
    expect(document.querySelector(".vediva-title")).toBeNull();
    fireEvent.click(screen.getByLabelText("Dock composer"));
    expect(document.querySelector(".vediva--floating")).not.toBeNull();
    expect(document.body.classList.contains("vediva-docked")).toBe(false);
    expect(localStorage.getItem("zk-vediva-docked")).toBe("0");
  });

  it("dragging the dock's top strip grows it upwards, live, and stores it on release", () => {
    localStorage.setItem("zk-vediva-docked", "1");
    mount();
    addTab("t", "bash");
    open();
    const strip = document.querySelector(".vediva-dock-strip")!;
    fireEvent.mouseDown(strip, { button: 0, clientX: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientX: 0, clientY: 420 });
    expect(document.documentElement.style.getPropertyValue("--vediva-dock-h")).toBe("280px");
    expect(localStorage.getItem("zk-vediva-dock-h")).toBe("200");
    fireEvent.mouseUp(window);
    expect(localStorage.getItem("zk-vediva-dock-h")).toBe("280");
    expect(document.querySelector<HTMLElement>(".vediva")!.style.height).toBe("280px");
  });

  it("presses inside the composer do not reach the page behind it", () => {
    mount();
    addTab("t", "bash");
    open();
    const behind = vi.fn();
    window.addEventListener("mousedown", behind);
    fireEvent.mouseDown(area());
    fireEvent.mouseDown(document.body);
    window.removeEventListener("mousedown", behind);
    expect(behind).toHaveBeenCalledTimes(1);
  });
});

describe("context menu", () => {
  it("cut, copy, paste and select all work on the draft and the clipboard", async () => {
    mount();
    addTab("t", "bash");
    open();
    invokeMock.mockImplementation((cmd) =>
      Promise.resolve(cmd === "plugin:clipboard-manager|read_text" ? "PASTED" : null),
    );
    const menu = (label: string) => {
      fireEvent.contextMenu(area(), { clientX: 50, clientY: 60 });
      fireEvent.click(screen.getByText(label));
      expect(document.querySelector(".vediva-ctx-menu")).toBeNull();
    };
    const writes = () =>
      invokeMock.mock.calls.filter(([c]) => c === "plugin:clipboard-manager|write_text");

    type("hello world");
    area().setSelectionRange(5, 5);
    menu("Copy");
    expect(writes()).toEqual([]);
    area().setSelectionRange(0, 6);
    menu("Cut");
    expect(writes()).toEqual([["plugin:clipboard-manager|write_text", { text: "hello " }]]);
    expect(draftOf("t")).toBe("world");
    expect(area().selectionStart).toBe(0);
    area().setSelectionRange(1, 3);
    menu("Copy");
    expect(writes()[1]).toEqual(["plugin:clipboard-manager|write_text", { text: "or" }]);
    area().setSelectionRange(5, 5);
    menu("Paste");
    await vi.waitFor(() => expect(draftOf("t")).toBe("worldPASTED"));
    expect(area().selectionStart).toBe(11);
    menu("Select All");
    expect([area().selectionStart, area().selectionEnd]).toEqual([0, 11]);
  });

  it("Escape, a wheel turn or a press outside closes the menu", () => {
    mount();
    addTab("t", "bash");
    open();
    const openMenu = () => {
      fireEvent.contextMenu(area(), { clientX: 5, clientY: 5 });
      expect(document.querySelector(".vediva-ctx-menu")).not.toBeNull();
    };
    openMenu();
    fireEvent.keyDown(area(), { key: "Escape" });
    expect(document.querySelector(".vediva-ctx-menu")).toBeNull();
    expect(document.querySelector(".vediva")).not.toBeNull();
    openMenu();
    fireEvent.wheel(document.body);
    expect(document.querySelector(".vediva-ctx-menu")).toBeNull();
    openMenu();
    fireEvent.mouseDown(area());
    expect(document.querySelector(".vediva-ctx-menu")).toBeNull();
  });
});
