import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../../app/store";
import { TaskBoard } from "./TaskBoard";

// The native store as the board sees it: one stored text, every save
// recorded, and the "tasks-changed" event under the test's control.
const native = vi.hoisted(() => ({
  stored: "[]",
  saves: [] as string[],
  failSave: false,
  emit: null as null | ((text: string) => void),
  pasted: [] as string[],
  hasPaste: true,
  // While set, a load reads the stored text at once but answers only when it settles.
  loadGate: null as null | Promise<void>,
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  invoke: () => Promise.reject(new Error("no")),
  listen: (_e: string, handler: (ev: { payload: unknown }) => void) => {
    native.emit = (text) => handler({ payload: text });
    return Promise.resolve(() => (native.emit = null));
  },
}));
vi.mock("./api", () => ({
  loadTasks: () => {
    const text = native.stored;
    return native.loadGate ? native.loadGate.then(() => text) : Promise.resolve(text);
  },
  saveTasks: (data: string) => {
    if (native.failSave) return Promise.reject(new Error("Failed to save tasks: disk full"));
    native.saves.push(data);
    native.stored = data;
    return Promise.resolve(null);
  },
}));
vi.mock("../terminal/bus", () => ({
  getTerminalPasteApi: () =>
    native.hasPaste
      ? {
          paste: (text: string) => {
            native.pasted.push(text);
            return true;
          },
          cursorScreenPos: () => null,
        }
      : undefined,
}));

const flush = () => act(async () => {});
const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const titles = () =>
  [...document.querySelectorAll<HTMLElement>(".task-card")].map(
    (c) => `${c.querySelector(".task-title")?.textContent}:${c.dataset.status}`,
  );

async function mount() {
  render(
    <AppProvider>
      <TaskBoard />
    </AppProvider>,
  );
  await flush();
}

const T = (id: string, status = "todo", extra = {}) => ({
  id,
  title: id,
  status,
  createdAt: 1,
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  native.stored = "[]";
  native.saves = [];
  native.failSave = false;
  native.pasted = [];
  native.hasPaste = true;
  native.loadGate = null;
});
afterEach(() => cleanup());

describe("task board", () => {
  it("moves the legacy list into an empty native store once", async () => {
    const legacy = JSON.stringify([T("a"), T("b", "working"), T("c", "done")]);
    localStorage.setItem("zorvik-tasks", legacy);
    await mount();
    expect(titles()).toEqual(["b:working", "a:todo", "c:done"]);
    expect(native.saves).toEqual([legacy]);
    expect(localStorage.getItem("zorvik-tasks")).toBeNull();
  });

  it("does not save what it loaded, drops its own echo and shows outside changes", async () => {
    native.stored = JSON.stringify([T("a")]);
    await mount();
    expect(native.saves).toEqual([]);
    fireEvent.click(q(".task-check")!);
    await flush();
    expect(native.saves).toHaveLength(1);
    expect(titles()).toEqual(["a:working"]);
    // Our own save coming back changes nothing and saves nothing.
    act(() => native.emit!(native.saves[0]));
    await flush();
    expect(native.saves).toHaveLength(1);
    // A list saved elsewhere is shown, not saved again.
    act(() => native.emit!(JSON.stringify([T("x", "done")])));
    await flush();
    expect(titles()).toEqual(["x:done"]);
    expect(native.saves).toHaveLength(1);
    act(() => native.emit!("not json"));
    await flush();
    expect(titles()).toEqual(["x:done"]);
  });

  it("a list saved elsewhere while the board loads is shown, not the older load", async () => {
    native.stored = JSON.stringify([T("a")]);
    let release = () => {};
    native.loadGate = new Promise<void>((r) => (release = r));
    await mount();
    expect(native.emit, "the board listens while its load is pending").not.toBeNull();
    act(() => native.emit!(JSON.stringify([T("x", "done")])));
    await flush();
    release();
    await flush();
    expect(titles()).toEqual(["x:done"]);
    expect(native.saves).toEqual([]);
    fireEvent.click(q(".task-check")!);
    await flush();
    expect(native.saves.map((t) => JSON.parse(t)[0].status)).toEqual(["todo"]);
  });

  it("a task added and titled while the stored list loads is kept beside it and saved", async () => {
    native.stored = JSON.stringify([T("a")]);
    let release = () => {};
    native.loadGate = new Promise<void>((r) => (release = r));
    await mount();
    fireEvent.click(q(".task-add")!);
    await flush();
    fireEvent.change(q(".task-title-input")!, { target: { value: "typed at once" } });
    fireEvent.keyDown(q(".task-title-input")!, { key: "Enter" });
    await flush();
    expect(native.saves).toEqual([]);
    release();
    await flush();
    expect(titles()).toEqual(["typed at once:todo", "a:todo"]);
    expect(
      native.saves.map((text) => JSON.parse(text).map((t: { title: string }) => t.title)),
    ).toEqual([["typed at once", "a"]]);
  });

  it("keeps a failed save in local storage", async () => {
    native.stored = JSON.stringify([T("a")]);
    await mount();
    native.failSave = true;
    fireEvent.click(q(".task-check")!);
    await flush();
    expect(JSON.parse(localStorage.getItem("zorvik-tasks")!)[0].status).toBe("working");
  });

  it("greets an empty board and adds a new task in title edit", async () => {
    vi.useFakeTimers();
    try {
      render(
        <AppProvider>
          <TaskBoard />
        </AppProvider>,
      );
      await act(async () => {
        await vi.runOnlyPendingTimersAsync();
      });
      expect(q(".task-greeting")).not.toBeNull();
      fireEvent.click(q(".task-add")!);
      // The title field has the keyboard as soon as the click is handled,
      // with no timer run: keys typed at once reach it.
      const input = q(".task-title-input") as HTMLInputElement;
      expect(input).not.toBeNull();
      expect(document.activeElement).toBe(input);
      expect(input.value).toBe("New Task");
      fireEvent.change(input, { target: { value: "  Write tests  " } });
      fireEvent.keyDown(input, { key: "Enter" });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(500);
      });
      expect(titles()).toEqual(["Write tests:todo"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("draws the card buttons as vector icons, not characters an emoji font must supply", async () => {
    native.stored = JSON.stringify([T("a")]);
    await mount();
    for (const sel of [".task-edit", ".task-delete", ".task-send"]) {
      const button = q(sel)!;
      expect(button.querySelector("svg"), sel).not.toBeNull();
      expect(button.textContent, sel).toBe("");
    }
    fireEvent.click(q(".task-edit")!);
    expect(q(".task-confirm svg")).not.toBeNull();
    expect(q(".task-confirm")!.textContent).toBe("");
  });

  it("sends title and trimmed notes to the active terminal and marks the task working", async () => {
    native.stored = JSON.stringify([T("a", "todo", { description: "  details " }), T("b")]);
    await mount();
    fireEvent.click(document.querySelectorAll<HTMLElement>(".task-send")[1]);
    fireEvent.click(document.querySelectorAll<HTMLElement>(".task-send")[1]);
    await flush();
    expect(native.pasted).toEqual(["b", "a\n\ndetails"]);
    expect(titles()).toEqual(["a:working", "b:working"]);

    native.hasPaste = false;
    native.stored = JSON.stringify([T("c")]);
    cleanup();
    await mount();
    fireEvent.click(q(".task-send")!);
    await flush();
    expect(titles()).toEqual(["c:todo"]);
  });

  it("a press that moves 5 px is a click: it toggles the notes", async () => {
    native.stored = JSON.stringify([T("a")]);
    await mount();
    const card = q(".task-card")!;
    fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 15, clientY: 15 });
    fireEvent.pointerUp(window, { clientX: 15, clientY: 15 });
    fireEvent.click(card);
    expect(q(".task-card-ghost")).toBeNull();
    const notes = q(".task-notes") as HTMLTextAreaElement;
    expect(notes).not.toBeNull();
    fireEvent.change(notes, { target: { value: "n" } });
    await flush();
    expect(JSON.parse(native.stored)[0]).toEqual({ ...T("a"), description: "n" });
    fireEvent.click(card);
    expect(q(".task-notes")).toBeNull();
  });
});
