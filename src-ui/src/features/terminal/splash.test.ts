import { describe, expect, it } from "vitest";
import { translate } from "../../base/i18n";
import {
  nextAltScreen,
  screenShowsText,
  splashLabel,
  splashShouldHide,
  toolDisplayName,
} from "./splash";

const en = (key: string) => translate("en", key);

describe("splash and helpers", () => {
  const quiet = {
    exited: false,
    startFailed: false,
    altScreen: false,
    quietMs: null,
    screenDrawn: false,
    typed: false,
  };
  it.each([
    ["exited, before the floor", { ...quiet, elapsedMs: 700, exited: true, tool: "claude" }, false],
    ["exited", { ...quiet, elapsedMs: 900, exited: true, tool: "claude" }, true],
    ["start failed", { ...quiet, elapsedMs: 900, startFailed: true, tool: "claude" }, true],
    ["alternate screen", { ...quiet, elapsedMs: 900, altScreen: true, tool: "claude" }, true],
    ["bash, nothing drawn, at its cap", { ...quiet, elapsedMs: 3001, tool: "terminal" }, true],
    ["agent, nothing drawn, past bash's cap", { ...quiet, elapsedMs: 3001, tool: "codex" }, false],
    ["agent, nothing drawn, at its cap", { ...quiet, elapsedMs: 15001, tool: "codex" }, true],
    [
      "drawn and quiet",
      { ...quiet, elapsedMs: 1200, quietMs: 400, screenDrawn: true, tool: "claude" },
      true,
    ],
    [
      "drawn and quiet, before the floor",
      { ...quiet, elapsedMs: 700, quietMs: 600, screenDrawn: true, tool: "terminal" },
      false,
    ],
    [
      "drawn, still printing",
      { ...quiet, elapsedMs: 5000, quietMs: 399, screenDrawn: true, tool: "gemini" },
      false,
    ],
    [
      "quiet after output that drew nothing",
      { ...quiet, elapsedMs: 5000, quietMs: 4000, tool: "claude" },
      false,
    ],
    ["a key typed", { ...quiet, elapsedMs: 900, typed: true, tool: "claude" }, true],
    [
      "a key typed, before the floor",
      { ...quiet, elapsedMs: 500, typed: true, tool: "claude" },
      false,
    ],
  ])("splash %s: hides %s", (_, facts, hide) => {
    expect(splashShouldHide(facts)).toBe(hide);
  });

  const screen = (lines: string[], viewportY = 0) => ({
    rows: 3,
    buffer: {
      active: {
        viewportY,
        getLine: (y: number) =>
          y < lines.length ? { translateToString: () => lines[y] } : undefined,
      },
    },
  });
  it.each([
    ["blank lines", screen(["", "   ", ""]), false],
    ["a prompt", screen(["", "$ ", ""]), true],
    ["text scrolled out of the screen", screen(["old", "", "", "", ""], 1), false],
    ["text on the last row", screen(["", "", "", "", "> "], 2), true],
  ])("reads %s: shows text %s", (_, term, shows) => {
    expect(screenShowsText(term)).toBe(shows);
  });

  it("labels the splash", () => {
    expect(splashLabel("insights_prerun", undefined, en)).toBe("Personality Test (1/2)");
    expect(splashLabel("lumzid", "ignored", en)).toBe("Personality Test (2/2)");
    expect(splashLabel("claude", "Claude Code", en)).toBe("Claude Code");
    expect(splashLabel("installer", undefined, en)).toBe("Zorvik Installer");
    expect(splashLabel("remote", undefined, en)).toBe("Remote Terminal");
    expect(splashLabel("mystery", undefined, en)).toBe("Loading");
    expect(toolDisplayName("mystery", en)).toBeUndefined();
  });

  it.each([
    ["text", "string"],
    ["bytes", "bytes"],
  ])("tracks the alternate screen in %s, clearing tested after setting", (_, form) => {
    const as = (s: string) => (form === "bytes" ? new TextEncoder().encode(s) : s);
    expect(nextAltScreen(false, as("\x1b[?1049h"))).toBe(true);
    expect(nextAltScreen(true, as("text"))).toBe(true);
    expect(nextAltScreen(true, as("\x1b[?47l"))).toBe(false);
    expect(nextAltScreen(false, as("\x1b[?1049h...\x1b[?1049l"))).toBe(false);
    // An escape that is not the switch, and one cut short, change nothing.
    expect(nextAltScreen(false, as("\x1b[?1048h\x1b[?104"))).toBe(false);
    expect(nextAltScreen(true, as("é\x1b[?1049"))).toBe(true);
  });
});
