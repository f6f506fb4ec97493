import { describe, expect, it, vi } from "vitest";
import { catchTerminalKeys, deliverCaughtTerminalKeys } from "./bus";
import { pushEscapeLayer } from "../../base/escape";
import {
  holdStrayKeys,
  keyBytes,
  notePress,
  noteRelease,
  noteStrayKey,
  takeStrayKeys,
} from "./keyCatcher";

const key = (
  k: string,
  mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {},
) => keyBytes({ key: k, ctrlKey: false, altKey: false, metaKey: false, ...mods });

describe("keys caught while a pane loads", () => {
  it.each([
    ["a letter", key("e"), "e"],
    ["a space", key(" "), " "],
    ["a character outside the basic plane", key("😀"), "😀"],
    ["Enter", key("Enter"), "\r"],
    ["Backspace", key("Backspace"), "\x7f"],
    ["Ctrl+C", key("c", { ctrlKey: true }), "\x03"],
    ["a modifier alone", key("Shift"), null],
    ["an arrow", key("ArrowLeft"), null],
    ["Alt+x", key("x", { altKey: true }), null],
  ])("%s gives %j", (_, bytes, want) => {
    expect(bytes).toBe(want);
  });

  it("hands the pane what was typed for its session, in order, then each key the catcher still gets", () => {
    catchTerminalKeys("s1", "ec");
    catchTerminalKeys("s2", "x");
    catchTerminalKeys("s1", "ho");
    const got: string[] = [];
    const stop = deliverCaughtTerminalKeys("s1", (d) => got.push(d));
    expect(got).toEqual(["echo"]);
    // A key already on its way to the catcher as the terminal took the keyboard.
    catchTerminalKeys("s1", "-");
    expect(got).toEqual(["echo", "-"]);
    stop();
    catchTerminalKeys("s1", "z");
    expect(got).toEqual(["echo", "-"]);
    const other: string[] = [];
    deliverCaughtTerminalKeys("s2", (d) => other.push(d))();
    expect(other).toEqual(["x"]);
  });
});

describe("keys the page handled before the click that opened the tab", () => {
  const press = (at: number) => notePress(at);
  const stray = (k: string, at: number) =>
    noteStrayKey(new KeyboardEvent("keydown", { key: k }), at);

  it("keeps only the keys typed after the last press, in order", () => {
    stray("x", 5); // typed before the click: not for the new terminal
    stray("e", 12); // typed after the click, handled before it
    press(10);
    stray("c", 14);
    expect(takeStrayKeys()).toBe("ec");
    expect(takeStrayKeys()).toBe("");
  });

  it("ignores keys a field took and shortcuts", () => {
    press(20);
    const field = document.createElement("input");
    document.body.append(field);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "q", bubbles: true }));
    noteStrayKey(new KeyboardEvent("keydown", { key: "t", ctrlKey: true }), 21);
    stray("o", 22);
    expect(takeStrayKeys()).toBe("o");
    field.remove();
  });

  it("drops what is left once the click is over: a tab opened later gets none of it", () => {
    press(30);
    stray("g", 31);
    const over = noteRelease();
    stray("r", 32); // before the click is over: still its own
    over();
    stray("i", 33); // typed into nothing, after the click
    expect(takeStrayKeys()).toBe(""); // a catcher opened from the keyboard, say
    press(40);
    stray("d", 41);
    expect(takeStrayKeys()).toBe("d");
  });

  it("lets a newer press keep its keys when an older click ends late", () => {
    press(50);
    const first = noteRelease();
    press(60);
    stray("n", 61);
    first();
    expect(takeStrayKeys()).toBe("n");
  });

  it("keeps no keys typed while a menu or dialog is open", () => {
    press(70);
    const pop = pushEscapeLayer(() => {});
    stray("m", 71);
    pop();
    stray("k", 72);
    expect(takeStrayKeys()).toBe("k");
  });

  it("keeps the keys for a terminal that opens only after a folder dialog", async () => {
    vi.useFakeTimers();
    try {
      press(80);
      const opened = holdStrayKeys();
      noteRelease()(); // the click is over; the dialog is open
      stray("l", 81); // typed as the dialog closed, before the terminal took the keyboard
      expect(takeStrayKeys()).toBe("l");
      opened();
      stray("s", 82);
      await vi.runAllTimersAsync();
      expect(takeStrayKeys()).toBe(""); // once it has opened, what is left is nobody's
    } finally {
      vi.useRealTimers();
    }
  });
});
