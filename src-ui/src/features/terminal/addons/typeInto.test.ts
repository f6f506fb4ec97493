import { describe, expect, it } from "vitest";
import { cursorScreenPosition, pasteBytes } from "./typeInto";

describe("cursor position", () => {
  it("computes the cursor's window position", () => {
    const base = { rect: { left: 100, top: 50 }, cursorX: 3, cursorY: 2 };
    expect(
      cursorScreenPosition({ ...base, screenWidth: 800, screenHeight: 340, cols: 100, rows: 20 }),
    ).toEqual({ x: 100 + 24 + 3 * 8, y: 50 + 20 + 2 * 17 + 17 + 4 });
    expect(
      cursorScreenPosition({ ...base, screenWidth: 900, screenHeight: 400, cols: 100, rows: 20 }),
    ).toEqual({ x: 100 + 24 + 3 * 9, y: 50 + 20 + 2 * 20 + 20 + 4 });
    expect(
      cursorScreenPosition({ ...base, screenWidth: null, screenHeight: null, cols: 0, rows: 0 }),
    ).toEqual({ x: 100 + 24 + 24, y: 50 + 20 + 34 + 17 + 4 });
  });
});

describe("paste bytes", () => {
  it("sends line breaks as Enter and brackets the text when the program asked", () => {
    expect(pasteBytes("a\r\nb\nc\rd", false)).toBe("a\rb\rc\rd");
    expect(pasteBytes("[From pane 2] Task complete.", true)).toBe(
      "\x1b[200~[From pane 2] Task complete.\x1b[201~",
    );
  });
});
