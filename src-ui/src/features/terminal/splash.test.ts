import { describe, expect, it } from "vitest";
import { translate } from "../../base/i18n";
import { nextAltScreen, splashLabel, splashShouldHide, toolDisplayName } from "./splash";

const en = (key: string) => translate("en", key);

describe("splash and helpers", () => {
  it.each([
    [{ elapsedMs: 700, exited: true, startFailed: false, altScreen: false, tool: "claude" }, false],
    [{ elapsedMs: 900, exited: true, startFailed: false, altScreen: false, tool: "claude" }, true],
    [{ elapsedMs: 900, exited: false, startFailed: true, altScreen: false, tool: "claude" }, true],
    [{ elapsedMs: 900, exited: false, startFailed: false, altScreen: true, tool: "claude" }, true],
    [
      { elapsedMs: 3001, exited: false, startFailed: false, altScreen: false, tool: "terminal" },
      true,
    ],
    [
      { elapsedMs: 3001, exited: false, startFailed: false, altScreen: false, tool: "codex" },
      false,
    ],
    [
      { elapsedMs: 15001, exited: false, startFailed: false, altScreen: false, tool: "codex" },
      true,
    ],
  ])("splash %o hides: %s", (facts, hide) => {
    expect(splashShouldHide(facts)).toBe(hide);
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
