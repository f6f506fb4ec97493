import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";

const invokeMock = vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>();
vi.mock("../base/bridge", async (orig) => {
  const real = await orig<typeof import("../base/bridge")>();
  return {
    ...real,
    isNativeShell: true,
    invoke: (cmd: string, args?: unknown) => invokeMock(cmd, args),
    openDialog: (options: unknown) => invokeMock("plugin:dialog|open", { options }),
  };
});

vi.mock("../base/service", () => ({ UPDATE_BASE_URL: "https://updates.example" }));
const updateCheck = vi.fn<() => Promise<boolean>>();
vi.mock("../features/left-panel/updateCheck", async (orig) => {
  const real = await orig<typeof import("../features/left-panel/updateCheck")>();
  return {
    ...real,
    checkForUpdate: () => updateCheck(),
  };
});

// The skill sync reaches the maker's web service: recorded, not run.
const skillSync = vi.hoisted(() => ({ start: vi.fn() }));
vi.mock("../features/personality-test/skillSync", () => ({
  startSkillSyncOnce: () => skillSync.start(),
  lumzidSkillState: () => Promise.resolve("installed"),
}));

import { App } from "./App";
import { AppProvider } from "./store";
import { ErrorBoundary } from "../base/ErrorBoundary";
import { installWindowGuards } from "./guards";

function renderApp() {
  return render(
    <AppProvider>
      <App />
    </AppProvider>,
  );
}

const html = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
  updateCheck.mockReset();
  updateCheck.mockResolvedValue(false);
  html.removeAttribute("data-theme");
  html.removeAttribute("data-shape");
  html.style.removeProperty("--wallpaper-dim");
});
afterEach(cleanup);

describe("page root", () => {
  it("replaces a stored theme the store rejects, and stores the start shape", () => {
    localStorage.setItem("zk-theme", "neon");
    html.setAttribute("data-theme", "neon"); // what the boot script applied
    html.setAttribute("data-shape", "soft");
    renderApp();
    expect(html.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("zk-theme")).toBe("dark");
    expect(html.getAttribute("data-shape")).toBe("panel");
    expect(localStorage.getItem("zk-shape")).toBe("panel");
    expect(html.lang).toBe("zh-CN");
  });

  it("writes the wallpaper dim as a fraction and stores the integer", () => {
    localStorage.setItem("zk-wallpaper-dim", "80");
    renderApp();
    expect(html.style.getPropertyValue("--wallpaper-dim")).toBe("0.8");
    expect(localStorage.getItem("zk-wallpaper-dim")).toBe("80");
  });

  it("hiding the left panel removes its aside and marks the layout", () => {
    const { container } = renderApp();
    expect(container.querySelector("aside.panel-left")).not.toBeNull();
    fireEvent.click(screen.getByLabelText("Toggle left panel"));
    expect(container.querySelector("aside.panel-left")).toBeNull();
    expect(container.querySelector(".app-layout")?.className).toBe(
      "app-layout app-layout--left-hidden",
    );
    expect(localStorage.getItem("zk-left-hidden")).toBe("1");
    expect(container.querySelector("aside.panel-right .compiler-top")).not.toBeNull();
    expect(container.querySelector("main.panel.panel-center")).not.toBeNull();
  });

  it("runs the update check on each mount of the left panel; the notice opens the web page", async () => {
    updateCheck.mockResolvedValue(true);
    renderApp();
    await act(async () => {});
    expect(updateCheck).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText("Update available"));
    expect(invokeMock).toHaveBeenCalledWith("open_url", { url: "https://updates.example/" });
    updateCheck.mockResolvedValue(false);
    fireEvent.click(screen.getByLabelText("Toggle left panel"));
    fireEvent.click(screen.getByLabelText("Toggle left panel"));
    await act(async () => {});
    expect(updateCheck).toHaveBeenCalledTimes(2);
    // a hidden panel forgets a found update
    expect(screen.queryByLabelText("Update available")).toBeNull();
  });

  it("starts the personality test's skill sync when the centre panel mounts", async () => {
    skillSync.start.mockClear();
    renderApp();
    await act(async () => {});
    expect(skillSync.start).toHaveBeenCalledTimes(1);
  });

  it("shows no notice when the check finds nothing", async () => {
    renderApp();
    await act(async () => {});
    expect(screen.queryByLabelText("Update available")).toBeNull();
  });

  it("the window buttons send their commands", async () => {
    renderApp();
    invokeMock.mockClear();
    fireEvent.click(document.getElementById("t-min")!);
    fireEvent.click(document.getElementById("t-max")!);
    // Closing first asks whether a terminal runs something; with none, it closes.
    fireEvent.click(document.getElementById("t-close")!);
    await waitFor(() =>
      expect(
        invokeMock.mock.calls.map(([c]) => c).filter((c) => String(c).startsWith("window_")),
      ).toEqual(["window_minimize", "window_maximize", "window_close"]),
    );
  });
});

describe("title bar layout buttons", () => {
  const layoutButtons = () => screen.queryAllByLabelText(/^Multi-agent /);

  function AppWithTab({ tool }: { tool: string }) {
    return (
      <AppProvider>
        <Switcher tool={tool} />
        <App />
      </AppProvider>
    );
  }
  // Adds a tab with the tool through the store, as the launchpad would.
  function Switcher({ tool }: { tool: string }) {
    const [done, setDone] = useState(false);
    return done ? null : (
      <AddTab
        tool={tool}
        onDone={() => {
          setDone(true);
        }}
      />
    );
  }
  function AddTab({ tool, onDone }: { tool: string; onDone: () => void }) {
    const dispatch = useDispatch();
    return (
      <button
        type="button"
        data-testid="add"
        onClick={() => {
          dispatch({ type: "ADD_TERMINAL", session: { id: "t1", tool, folderPath: null } });
          onDone();
        }}
      />
    );
  }

  for (const [tool, shown] of [
    ["multi-agent", true],
    ["four-split", true],
    ["three-agent", false],
    ["two-split", false],
  ] as const) {
    it(`${tool}: ${shown ? "shows" : "hides"} the layout buttons`, () => {
      render(<AppWithTab tool={tool} />);
      expect(layoutButtons()).toHaveLength(0);
      fireEvent.click(screen.getByTestId("add"));
      expect(layoutButtons()).toHaveLength(shown ? 2 : 0);
    });
  }

  it("columns is pressed after a click and stored", () => {
    render(<AppWithTab tool="four-split" />);
    fireEvent.click(screen.getByTestId("add"));
    const columns = screen.getByLabelText("Multi-agent vertical columns");
    expect(columns.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(columns);
    expect(columns.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByLabelText("Multi-agent 2x2 grid").getAttribute("aria-pressed")).toBe(
      "false",
    );
    expect(localStorage.getItem("zk-ma-layout")).toBe("columns");
  });
});

import { useAppDispatch as useDispatch } from "../base/store";

describe("settings menus", () => {
  const openTheme = () => fireEvent.click(screen.getByLabelText("Appearance"));

  it("a theme choice applies at once and the menu stays open; Escape closes it", () => {
    renderApp();
    openTheme();
    fireEvent.click(document.querySelector('[data-theme-id="light"]')!);
    expect(html.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("zk-theme")).toBe("light");
    expect(document.querySelector(".theme-menu")).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(document.querySelector(".theme-menu")).toBeNull();
    expect(html.getAttribute("data-theme")).toBe("light");
  });

  it("Escape typed into the terminal closes the newest menu and never reaches the terminal", () => {
    renderApp();
    // Stands for xterm.js's input element, which holds the keyboard after the
    // refocus rule and turns Escape into ESC for the program in the pane.
    const input = document.createElement("textarea");
    document.querySelector(".panel-center")!.append(input);
    const reached: string[] = [];
    input.addEventListener("keydown", (e) => reached.push(e.key));
    fireEvent.click(screen.getByLabelText("Language"));
    openTheme();
    input.focus();
    const escape = () => fireEvent.keyDown(input, { key: "Escape" });

    expect(escape()).toBe(false); // default prevented
    expect(document.querySelector(".theme-menu")).toBeNull();
    expect(document.querySelector(".lang-menu")).not.toBeNull();
    expect(escape()).toBe(false);
    expect(document.querySelector(".lang-menu")).toBeNull();
    expect(reached).toEqual([]);

    // With nothing open the key is the terminal's again, as are other keys.
    openTheme();
    fireEvent.keyDown(input, { key: "a" });
    expect(document.querySelector(".theme-menu")).not.toBeNull();
    fireEvent.click(screen.getByLabelText("Appearance"));
    expect(escape()).toBe(true);
    expect(reached).toEqual(["a", "Escape"]);
  });

  it("a mouse-down outside closes the menu; the button toggles it", () => {
    renderApp();
    openTheme();
    fireEvent.mouseDown(document.querySelector(".theme-menu")!);
    expect(document.querySelector(".theme-menu")).not.toBeNull();
    fireEvent.mouseDown(document.querySelector(".panel-center")!);
    expect(document.querySelector(".theme-menu")).toBeNull();
    openTheme();
    openTheme();
    expect(document.querySelector(".theme-menu")).toBeNull();
  });

  it("the icon theme is stored on selection", () => {
    renderApp();
    openTheme();
    fireEvent.click(document.querySelector('[data-icon-theme="fluent"]')!);
    expect(localStorage.getItem("zk-icon-theme")).toBe("fluent");
    expect(document.querySelector('[data-icon-theme="fluent"]')?.className).toContain("is-active");
    // the single-colour theme previews as a mask, the others as images
    expect(document.querySelector('[data-icon-theme="devicon"] .icon-chip__mask')).not.toBeNull();
    expect(document.querySelector('[data-icon-theme="material"] img')?.getAttribute("src")).toBe(
      "/icons/themes/material/folder-closed.svg",
    );
  });

  it("the chosen colour chip clicked again returns to the default and removes the key", () => {
    renderApp();
    openTheme();
    const red = () => document.querySelector('[data-scheme-id="red"]')!;
    fireEvent.click(red());
    expect(localStorage.getItem("zk-term-scheme")).toBe("red");
    expect(red().getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(red());
    expect(localStorage.getItem("zk-term-scheme")).toBeNull();
    expect(document.querySelector('[data-scheme-id=""]')?.getAttribute("aria-pressed")).toBe(
      "true",
    );
  });

  const picks: Array<[string, unknown, string | null, string | null]> = [
    [
      "an upper-case WEBM is a video",
      "/home/u/My Clips/a.WEBM",
      "/home/u/My Clips/a.WEBM",
      "video",
    ],
    ["a jpeg is an image", "/home/u/p.jpeg", "/home/u/p.jpeg", "image"],
    ["a cancelled dialog changes nothing", null, null, null],
  ];
  for (const [name, answer, path, kind] of picks) {
    it(`wallpaper: ${name}`, async () => {
      invokeMock.mockImplementation(async (cmd) => (cmd === "plugin:dialog|open" ? answer : null));
      renderApp();
      openTheme();
      await act(async () => fireEvent.click(screen.getByLabelText("Pick wallpaper")));
      const call = invokeMock.mock.calls.find(([c]) => c === "plugin:dialog|open");
      expect(call?.[1]).toEqual({
        options: {
          multiple: false,
          directory: false,
          filters: [
            {
              name: "Background",
              extensions: ["jpg", "jpeg", "png", "gif", "webp", "mp4", "webm"],
            },
          ],
        },
      });
      expect(localStorage.getItem("zk-bg-path")).toBe(path);
      expect(localStorage.getItem("zk-bg-type")).toBe(kind);
      const shown = document.querySelector(
        ".launchpad-wallpaper > img, .launchpad-wallpaper > video",
      );
      if (path) {
        expect(shown?.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent(path)}`);
        expect(shown?.tagName).toBe(kind === "video" ? "VIDEO" : "IMG");
        // with a wallpaper the button clears it
        fireEvent.click(screen.getByLabelText("Clear wallpaper"));
        expect(localStorage.getItem("zk-bg-path")).toBeNull();
        expect(localStorage.getItem("zk-bg-type")).toBeNull();
        expect(
          document.querySelector(".launchpad-wallpaper > img, .launchpad-wallpaper > video"),
        ).toBeNull();
      } else {
        expect(shown).toBeNull();
      }
    });
  }

  it("a failing picker is logged and changes nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    invokeMock.mockImplementation(async (cmd) => {
      if (cmd === "plugin:dialog|open") throw "dialog broke";
      return null;
    });
    renderApp();
    openTheme();
    await act(async () => fireEvent.click(screen.getByLabelText("Pick wallpaper")));
    expect(log).toHaveBeenCalledWith("[ThemeMenu] Background picker failed:", "dialog broke");
    expect(localStorage.getItem("zk-bg-path")).toBeNull();
    log.mockRestore();
  });

  it("the dim slider changes the dimming", () => {
    renderApp();
    openTheme();
    fireEvent.change(screen.getByLabelText("Wallpaper dim"), { target: { value: "0" } });
    expect(html.style.getPropertyValue("--wallpaper-dim")).toBe("0");
    expect(localStorage.getItem("zk-wallpaper-dim")).toBe("0");
    expect(document.querySelector(".wall-dim__value")?.textContent).toBe("0%");
  });

  it("a language choice switches texts, stores the code and closes the dropdown", () => {
    renderApp();
    expect(screen.getByLabelText("Language").textContent).toBe("文");
    fireEvent.click(screen.getByLabelText("Language"));
    const fr = document.querySelector('[data-lang="fr"]')!;
    fireEvent.click(fr);
    expect(localStorage.getItem("zk-lang")).toBe("fr");
    expect(html.lang).toBe("fr");
    expect(document.querySelector(".lang-menu")).toBeNull();
    expect(screen.getByLabelText("Language").textContent).toBe("Fr");
    expect(document.querySelector(".chrome-tab.active .chrome-tab__title")?.textContent).toBe(
      "Choisir un outil",
    );
  });

  it("an unknown stored language shows English and the glyph A", () => {
    localStorage.setItem("zk-lang", "xx-YY");
    renderApp();
    expect(screen.getByLabelText("Language").textContent).toBe("A");
    expect(document.querySelector(".chrome-tab.active .chrome-tab__title")?.textContent).toBe(
      "Select Tool",
    );
    fireEvent.click(screen.getByLabelText("Language"));
    expect(document.querySelectorAll(".lang-menu__check")).toHaveLength(0);
  });

  it("the composer button toggles its icon state", () => {
    renderApp();
    const btn = screen.getByLabelText("Toggle composer");
    expect(btn.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(btn);
    expect(btn.getAttribute("aria-pressed")).toBe("true");
  });
});

describe("ErrorBoundary", () => {
  it("shows the label and message, and Retry mounts the children again", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Pane() {
      if (fail) throw new Error("xterm exploded");
      return <div>pane ok</div>;
    }
    render(
      <ErrorBoundary fallbackLabel="Mird Terminal Error">
        <Pane />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Mird Terminal Error")).toBeTruthy();
    expect(screen.getByText("xterm exploded")).toBeTruthy();
    expect(log.mock.calls.some((c) => c[0] === "[JQ] Render error caught by ErrorBoundary:")).toBe(
      true,
    );
    fail = false;
    fireEvent.click(screen.getByText("Retry"));
    expect(screen.getByText("pane ok")).toBeTruthy();
    log.mockRestore();
  });

  it("uses the default label and the error's text when it has no message", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    function Bad(): never {
      throw "plain text";
    }
    render(
      <ErrorBoundary>
        <Bad />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Render Error")).toBeTruthy();
    expect(screen.getByText("plain text")).toBeTruthy();
    log.mockRestore();
  });
});

describe("window guards", () => {
  it("the web view's menu never opens, while components still get the event", () => {
    installWindowGuards();
    const own = vi.fn();
    const el = document.createElement("div");
    el.addEventListener("contextmenu", own);
    document.body.appendChild(el);
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(own).toHaveBeenCalled();
    const f12 = new KeyboardEvent("keydown", { key: "F12", bubbles: true, cancelable: true });
    document.body.dispatchEvent(f12);
    expect(f12.defaultPrevented).toBe(true);
    const plain = new KeyboardEvent("keydown", {
      key: "c",
      ctrlKey: true,
      shiftKey: true,
      code: "KeyC",
      bubbles: true,
      cancelable: true,
    });
    document.body.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
    el.remove();
  });

  it("Ctrl+A selects a field's text or the content it is in, never the whole window", () => {
    installWindowGuards();
    document.body.innerHTML = `
      <div class="label">Tasks</div>
      <div data-select-scope=""><p id="m1">first message</p><p>second message</p></div>
      <input id="field" value="typed" />
      <textarea id="term"></textarea>`;
    const selectAll = (target: Element) => {
      const ev = new KeyboardEvent("keydown", {
        key: "a",
        code: "KeyA",
        ctrlKey: true,
        bubbles: true,
        cancelable: true,
      });
      target.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    const sel = document.getSelection()!;

    // Fields, the terminal's keyboard among them, keep the key.
    expect(selectAll(document.getElementById("field")!)).toBe(false);
    expect(selectAll(document.getElementById("term")!)).toBe(false);

    // Outside any content the key selects nothing.
    sel.removeAllRanges();
    expect(selectAll(document.body)).toBe(true);
    expect(sel.toString()).toBe("");

    // With the selection inside the reader, its text and nothing else.
    sel.collapse(document.getElementById("m1")!.firstChild!, 2);
    expect(selectAll(document.body)).toBe(true);
    expect(sel.toString()).toBe(document.querySelector("[data-select-scope]")!.textContent);
    expect(sel.toString()).not.toContain("Tasks");
    document.body.innerHTML = "";
  });
});
