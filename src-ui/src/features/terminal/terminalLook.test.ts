import { describe, expect, it } from "vitest";
import { buildTerminalTheme, terminalOptions } from "./terminalLook";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

describe("terminal options and palette", () => {
  it("sets the fixed options; only Claude Code panes keep the cursor still", () => {
    const theme = buildTerminalTheme("dark", false, false, "");
    const o = terminalOptions("codex", theme, LINUX_UA);
    expect(o).toMatchObject({
      fontSize: 14,
      lineHeight: 1.3,
      letterSpacing: 0,
      fontWeight: "400",
      fontWeightBold: "400",
      allowTransparency: true,
      customGlyphs: true,
      rescaleOverlappingGlyphs: true,
      cursorStyle: "bar",
      cursorBlink: true,
      scrollback: 5000,
      theme,
    });
    expect(terminalOptions("claude", theme, LINUX_UA).cursorBlink).toBe(false);
  });

  it.each([
    [
      LINUX_UA,
      "'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', 'Liberation Mono', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
    [
      MAC_UA,
      "ui-monospace, Menlo, Monaco, 'Courier New', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
    [
      "Mozilla/5.0 (Windows NT 10.0)",
      "'Cascadia Mono', Consolas, 'Courier New', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
  ])("font list for %s: monospace faces, then the embedded CJK face", (ua, tail) => {
    const family = terminalOptions("terminal", {}, ua).fontFamily ?? "";
    expect(family.startsWith("CascadiaMono, 'CaskaydiaCove Nerd Font'")).toBe(true);
    expect(family.endsWith(tail)).toBe(true);
  });

  it.each([
    // theme, hasBg, claude, scheme -> background, foreground, cursor
    ["dark", false, false, "", "#1a1917", "#e8e4de", "#e8e4de"],
    ["light", false, false, "", "#FAFAF7", "#2d2c2a", "#2d2c2a"],
    ["moss", false, true, "", "#0b1612", "#e8e4de", "#0b1612"],
    ["no-such-theme", false, false, "", "#0c0c0c", "#e8e4de", "#e8e4de"],
    ["dark", true, false, "green", "rgba(0,0,0,0)", "#69f0ae", "#69f0ae"],
    ["dark", false, false, "no-such-scheme", "#1a1917", "#e8e4de", "#e8e4de"],
  ])("%s bg=%s claude=%s scheme=%s", (theme, hasBg, claude, scheme, background, fg, cursor) => {
    const t = buildTerminalTheme(theme, hasBg, claude, scheme);
    expect(t.background).toBe(background);
    expect(t.foreground).toBe(fg);
    expect(t.cursor).toBe(cursor);
    expect(t.cursorAccent).toBe(background);
  });

  it("uses the light palette only for the light theme", () => {
    expect(buildTerminalTheme("light", false, false, "")).toMatchObject({
      red: "#cc3333",
      selectionBackground: "rgba(196,149,106,0.25)",
      white: "#f4f3ee",
    });
    expect(buildTerminalTheme("sakura", false, false, "")).toMatchObject({
      red: "#e07070",
      selectionBackground: "rgba(196,149,106,0.3)",
      brightBlack: "#6b6762",
    });
  });
});
