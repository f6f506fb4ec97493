import { describe, expect, it } from "vitest";
import { catchTerminalKeys, takeCaughtTerminalKeys } from "./bus";
import { keyBytes } from "./keyCatcher";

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

  it("hands the pane what was typed for its session, in order, once", () => {
    catchTerminalKeys("s1", "ec");
    catchTerminalKeys("s2", "x");
    catchTerminalKeys("s1", "ho");
    expect(takeCaughtTerminalKeys("s1")).toBe("echo");
    expect(takeCaughtTerminalKeys("s1")).toBe("");
    expect(takeCaughtTerminalKeys("s2")).toBe("x");
  });
});
