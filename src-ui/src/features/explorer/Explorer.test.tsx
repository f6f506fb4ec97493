import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, AppState } from "../../base/state";
import { useAppState } from "../../base/store";
import { AppProvider } from "../../app/store";
import { Explorer } from "./Explorer";
import { CONFIRM_QUIET_MS } from "./ExplorerMenu";
import { explorerNotice, fsClipboard } from "./logic";

// The native side as the explorer sees it: a listing per folder, and every
// call recorded in order.
const native = vi.hoisted(() => ({
  calls: [] as string[],
  listings: {} as Record<string, unknown[]>,
  failWatch: false,
  /** Operations the native side refuses, with its error text. */
  refuse: {} as Record<string, string>,
  emit: null as null | ((payload: unknown) => void),
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  invoke: () => Promise.reject(new Error("no")),
  copyText: (text: string) => {
    native.calls.push(`copy ${text}`);
    return Promise.resolve();
  },
  openDialog: () => Promise.resolve(null),
  listen: (_event: string, handler: (ev: { payload: unknown }) => void) => {
    native.emit = (payload) => handler({ payload });
    return Promise.resolve(() => {
      native.emit = null;
    });
  },
}));
vi.mock("./api", () => ({
  listDrives: () => Promise.resolve([{ path: "/home/u", label: "Home", kind: "home" }]),
  listDirectory: (path: string) => {
    native.calls.push(`list ${path}`);
    const l = native.listings[path];
    return l ? Promise.resolve(l) : Promise.reject(new Error("Not a directory: " + path));
  },
  startFsWatcher: (path: string) => {
    native.calls.push(`start ${path}`);
    return native.failWatch ? Promise.reject(new Error("refused")) : Promise.resolve(null);
  },
  stopFsWatcher: () => {
    native.calls.push("stop");
    return Promise.resolve(null);
  },
  fsDelete: (path: string) => {
    native.calls.push(`delete ${path}`);
    return native.refuse.delete ? Promise.reject(native.refuse.delete) : Promise.resolve(null);
  },
  fsRename: (path: string, name: string) => {
    native.calls.push(`rename ${path} ${name}`);
    return native.refuse.rename ? Promise.reject(native.refuse.rename) : Promise.resolve(null);
  },
  fsPaste: (action: string, src: string, target: string) => {
    native.calls.push(`paste ${action} ${src} ${target}`);
    return native.refuse.paste ? Promise.reject(native.refuse.paste) : Promise.resolve(null);
  },
  showInFolder: () => Promise.resolve(null),
}));

let store!: { state: AppState; dispatch: (a: Action) => void };
function grabStore(s: typeof store) {
  store = s;
}
function Grab() {
  grabStore(useAppState());
  return null;
}

const flush = () => act(async () => {});
const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const names = () => qa(".tree-name, .tree-fname").map((n) => n.textContent);

// The page's clock, moved by hand: the delete confirmation counts time.
let now = 0;
/** One click on a menu item as the mouse makes it: a press, then the click. */
function press(item: string, detail = 1) {
  const el = q(`[data-item="${item}"]`)!;
  fireEvent.pointerDown(el);
  fireEvent.click(el, { detail });
}
/** Delete from the open menu: arm it, wait past its quiet time, confirm. */
function confirmDelete() {
  press("delete");
  now += CONFIRM_QUIET_MS;
  press("delete");
}

async function mountWithFolder(tool: string | null, folder: string | null) {
  render(
    <AppProvider>
      <Grab />
      <Explorer />
    </AppProvider>,
  );
  await flush();
  const id = store.state.activeTerminalId;
  act(() => store.dispatch({ type: "SET_TERMINAL_TOOL", id, tool }));
  act(() => store.dispatch({ type: "SET_FOLDER", path: folder }));
  await flush();
}

beforeEach(() => {
  vi.spyOn(performance, "now").mockImplementation(() => now);
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  native.calls = [];
  native.failWatch = false;
  native.refuse = {};
  explorerNotice.clear();
  native.listings = {
    "/w": [
      { name: "b.ts", path: "/w/b.ts", is_dir: false, size: 1536 },
      { name: "src", path: "/w/src", is_dir: true, size: 0 },
      { name: "A.md", path: "/w/A.md", is_dir: false, size: 3 },
    ],
    "/w/src": [],
    "/v": [],
  };
  fsClipboard.set(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("explorer", () => {
  it("lists the tab's folder folders first and opens a folder on click", async () => {
    await mountWithFolder("terminal", "/w");
    expect(names()).toEqual(["src", "A.md", "b.ts"]);
    expect(qa(".tree-badge").map((b) => b.textContent)).toEqual(["3 B", "1.5 KB"]);
    expect(q(".workspace-dir-path")!.textContent).toBe("/w");
    fireEvent.click(q(".tree-dir-header")!);
    await flush();
    expect(q(".tree-children")!.textContent).toBe("(empty)");
  });

  it("shows only the empty state for tabs without a local folder", async () => {
    for (const tool of ["openclaw", "hermes"]) {
      cleanup();
      await mountWithFolder(tool, "/w");
      expect(q(".empty-state")).not.toBeNull();
      expect(q(".workspace-dir-btn")).toBeNull();
    }
    cleanup();
    await mountWithFolder("remote", "/w");
    // A remote tab switches to the computer view.
    expect(q(".explorer-tab.active")!.textContent).toBe("My Computer");
    expect(names()).toEqual(["Home"]);
  });

  it("follows the folder: stops the old watch before starting the next and relays changes", async () => {
    await mountWithFolder("terminal", "/w");
    expect(native.calls.filter((c) => !c.startsWith("list"))).toEqual(["start /w"]);
    native.listings["/w"] = [{ name: "new.txt", path: "/w/new.txt", is_dir: false, size: 1 }];
    act(() => native.emit!({ dirPath: "/w/" }));
    await flush();
    expect(names()).toEqual(["new.txt"]);

    act(() => store.dispatch({ type: "SET_FOLDER", path: "/v" }));
    await flush();
    expect(native.calls.filter((c) => !c.startsWith("list"))).toEqual([
      "start /w",
      "stop",
      "start /v",
    ]);
  });

  it("renames in place only when the name says something new", async () => {
    await mountWithFolder("terminal", "/w");
    const row = qa(".tree-file")[0];
    for (const edit of ["A.md", "   ", " C.md "]) {
      fireEvent.contextMenu(row, { clientX: 5, clientY: 5 });
      fireEvent.click(q('[data-item="rename"]')!);
      const input = q(".tree-rename-input") as HTMLInputElement;
      fireEvent.change(input, { target: { value: edit } });
      fireEvent.keyDown(input, { key: "Enter" });
      await flush();
    }
    expect(native.calls.filter((c) => c.startsWith("rename"))).toEqual(["rename /w/A.md C.md"]);
  });

  it("selects a file's name without its extension for renaming; a folder or dot-file whole", async () => {
    native.listings["/w"] = [
      { name: "report.final.pdf", path: "/w/report.final.pdf", is_dir: false, size: 1 },
      { name: ".bashrc", path: "/w/.bashrc", is_dir: false, size: 1 },
      { name: "v1.2", path: "/w/v1.2", is_dir: true, size: 0 },
    ];
    native.listings["/w/v1.2"] = [];
    await mountWithFolder("terminal", "/w");
    const selected = (row: string) => {
      fireEvent.contextMenu(q(row)!, { clientX: 5, clientY: 5 });
      fireEvent.click(q('[data-item="rename"]')!);
      const input = q(".tree-rename-input") as HTMLInputElement;
      expect(document.activeElement).toBe(input);
      const part = input.value.slice(input.selectionStart!, input.selectionEnd!);
      fireEvent.keyDown(input, { key: "Escape" });
      return part;
    };
    expect(selected('.tree-file[data-path="/w/report.final.pdf"]')).toBe("report.final");
    expect(selected('.tree-file[data-path="/w/.bashrc"]')).toBe(".bashrc");
    expect(selected(".tree-dir-header")).toBe("v1.2");
    expect(native.calls.filter((c) => c.startsWith("rename"))).toEqual([]);
  });

  it("asks twice before deleting, and cut then paste empties the clipboard", async () => {
    await mountWithFolder("terminal", "/w");
    fireEvent.contextMenu(qa(".tree-file")[0], { clientX: 5, clientY: 5 });
    press("delete");
    await flush();
    expect(native.calls.some((c) => c.startsWith("delete"))).toBe(false);
    expect(q('[data-item="delete"]')!.textContent).toContain("A.md");
    // The second click of a double-click, or any press soon after the
    // question appeared, is not the answer.
    now += 120;
    press("delete", 2);
    now += CONFIRM_QUIET_MS - 121;
    press("delete");
    // Enter on the item: a click without a press of its own.
    fireEvent.click(q('[data-item="delete"]')!, { detail: 0 });
    await flush();
    expect(native.calls.some((c) => c.startsWith("delete"))).toBe(false);
    expect(q(".ctx-menu")).not.toBeNull();
    now += 1;
    press("delete");
    await flush();
    expect(native.calls).toContain("delete /w/A.md");
    expect(q(".ctx-menu")).toBeNull();

    fireEvent.contextMenu(qa(".tree-file")[1], { clientX: 5, clientY: 5 });
    expect(q('[data-item="paste"]')).toBeNull();
    fireEvent.click(q('[data-item="cut"]')!);
    fireEvent.contextMenu(q(".tree-dir-header")!, { clientX: 5, clientY: 5 });
    fireEvent.click(q('[data-item="paste"]')!);
    await flush();
    expect(native.calls).toContain("paste cut /w/b.ts /w/src");
    expect(fsClipboard.get()).toBeNull();

    fireEvent.contextMenu(q(".tree-dir-header")!, { clientX: 5, clientY: 5 });
    fireEvent.click(q('[data-item="copy_ref"]')!);
    await flush();
    expect(native.calls).toContain("copy @src");
  });

  it("shows a refused paste, rename or delete under the node it was asked on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mountWithFolder("terminal", "/w");
    const noticeUnder = (sel: string) => {
      const row = q(sel)!;
      const next = row.nextElementSibling as HTMLElement | null;
      return next?.classList.contains("tree-notice") ? next.textContent : null;
    };

    // A copy pasted into the folder that holds it: the native side refuses.
    native.refuse.paste = "Copy failed: /w/b.ts already exists";
    fireEvent.contextMenu(q('.tree-file[data-path="/w/b.ts"]')!, { clientX: 5, clientY: 5 });
    fireEvent.click(q('[data-item="copy"]')!);
    fireEvent.contextMenu(q('.tree-file[data-path="/w/A.md"]')!, { clientX: 5, clientY: 5 });
    fireEvent.click(q('[data-item="paste"]')!);
    await flush();
    expect(q(".ctx-menu")).toBeNull();
    expect(noticeUnder('.tree-file[data-path="/w/A.md"]')).toBe(
      "Copy failed: /w/b.ts already exists",
    );
    expect(qa(".tree-notice")).toHaveLength(1);

    // A refused rename of a folder replaces it, under that folder's header.
    native.refuse.rename = "Rename failed: /w/docs already exists";
    fireEvent.contextMenu(q(".tree-dir-header")!, { clientX: 5, clientY: 5 });
    fireEvent.click(q('[data-item="rename"]')!);
    const input = q(".tree-rename-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "docs" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    expect(noticeUnder(".tree-dir-header")).toBe("Rename failed: /w/docs already exists");
    expect(qa(".tree-notice")).toHaveLength(1);

    // An error object's message is shown, not "Error: ..."; a click dismisses it.
    native.refuse.delete = new Error(
      "Operation rejected: path is too shallow (system-level directory)",
    ) as unknown as string;
    fireEvent.contextMenu(q('.tree-file[data-path="/w/b.ts"]')!, { clientX: 5, clientY: 5 });
    confirmDelete();
    await flush();
    expect(noticeUnder('.tree-file[data-path="/w/b.ts"]')).toBe(
      "Operation rejected: path is too shallow (system-level directory)",
    );
    fireEvent.click(q(".tree-notice")!);
    expect(q(".tree-notice")).toBeNull();
  });
});
