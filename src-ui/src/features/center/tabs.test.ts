import { describe, expect, it } from "vitest";
import { translate } from "../../base/i18n";
import type { TabRecord } from "../../base/state";
import {
  canAddTab,
  folderName,
  sameTabsApartFromStatus,
  tabStatus,
  tabTitle,
  visibleTabs,
} from "./tabs";

const en = (key: string) => translate("en", key);
const tab = (over: Partial<TabRecord>): TabRecord => ({
  id: "t",
  tool: null,
  folderPath: null,
  ...over,
});

describe("tab limit and drawing", () => {
  it("refuses a sixth tab, counting hidden tabs", () => {
    const four = [1, 2, 3, 4].map((i) => tab({ id: `t${i}` }));
    expect(canAddTab(four)).toBe(true);
    expect(canAddTab([...four, tab({ id: "h", tool: "arcade", isHidden: true })])).toBe(false);
  });

  it("draws a hidden tab only while it is active", () => {
    const tabs = [tab({ id: "a" }), tab({ id: "h", isHidden: true }), tab({ id: "b" })];
    expect(visibleTabs(tabs, "a").map((t) => t.id)).toEqual(["a", "b"]);
    expect(visibleTabs(tabs, "h").map((t) => t.id)).toEqual(["a", "h", "b"]);
  });
});

describe("titles", () => {
  it.each([
    ["/home/me/src/app/", "app"],
    ["/home/me/src/app", "app"],
    ["C:\\work\\proj\\", "proj"],
    ["///", "/"],
    ["C:", "C:\\"],
    ["C:\\", "C:\\"],
    ["", undefined],
    [null, undefined],
  ])("folder name of %s is %s", (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  const catalog = [{ file: "DOOM.jsdos", title: "Doom", icon: "/doom.png" }];
  it.each([
    [tab({ tool: "claude", folderPath: "/w/proj" }), "proj", "/w/proj"],
    [tab({ tool: "claude" }), "Claude Code", undefined],
    [tab({ tool: "codex" }), "Codex CLI", undefined],
    [tab({ tool: "terminal" }), "Terminal", undefined],
    [tab({ tool: "four-split" }), "Independent Quad", undefined],
    [tab({ tool: "three-agent", folderPath: "/a/b" }), "b", "/a/b"],
    [tab({ tool: "hermes", folderPath: "/a/b" }), "Hermes Agent", undefined],
    [tab({ tool: "openclaw" }), "OpenClaw", undefined],
    [tab({ tool: "installer" }), "Zorvik 101", undefined],
    [tab({ tool: "insights_prerun" }), "Personality Test (1/2)", undefined],
    [tab({ tool: "lumzid" }), "Personality Test (2/2)", undefined],
    [
      tab({ tool: "remote", toolData: '{"protocol":"ssh","host":"h.io","username":"ana"}' }),
      "ana@h.io",
      undefined,
    ],
    [
      tab({ tool: "remote", toolData: '{"protocol":"ws","host":"h.io","username":"ana"}' }),
      "h.io",
      undefined,
    ],
    [tab({ tool: "remote", toolData: "not json" }), "Remote Terminal", undefined],
    [tab({ tool: "hyper-agent" }), "Rarud-Ozoza", undefined],
    [tab({ tool: "arcade", toolData: "doom.JSDOS" }), "Doom", undefined],
    [tab({ tool: "arcade", toolData: "other.jsdos" }), "Zorvik Play", undefined],
    [tab({ tool: "history", toolData: '{"name":"Fix the build"}' }), "Fix the build", undefined],
    [tab({ tool: "history", toolData: "{}" }), "History", undefined],
    [tab({ tool: null }), "Select Tool", undefined],
  ])("%o is titled %s", (t, title, tooltip) => {
    const got = tabTitle(t, en, catalog);
    expect(got.title).toBe(title);
    expect(got.tooltip).toBe(tooltip);
  });

  it("gives arcade tabs the catalogue icon, else the game glyph", () => {
    expect(
      tabTitle(tab({ tool: "arcade", toolData: "DOOM.jsdos" }), en, catalog).arcadeIcon,
    ).toEqual({
      image: "/doom.png",
    });
    expect(tabTitle(tab({ tool: "arcade", toolData: "x" }), en, []).arcadeIcon).toEqual({
      glyph: "🎮",
    });
  });
});

describe("status dots", () => {
  it.each([
    [tab({ tool: "claude", agentStatus: "wait_input" }), "waiting"],
    [tab({ tool: "claude", agentStatus: "executing" }), "executing"],
    [tab({ tool: "claude" }), "idle"],
    [tab({ tool: "codex", agentStatus: "working" }), "idle"],
    [tab({ tool: "lumzid" }), "executing"],
    [tab({ tool: "insights_prerun" }), "executing"],
    [tab({ tool: "two-split" }), "idle"],
    [tab({ tool: "remote" }), "idle"],
    [tab({ tool: "history" }), null],
    [tab({ tool: "arcade" }), null],
    [tab({ tool: "hyper-agent" }), null],
    [tab({ tool: null }), null],
  ])("%o draws %s", (t, status) => {
    expect(tabStatus(t)).toBe(status);
  });
});

describe("sameTabsApartFromStatus", () => {
  const a = { id: "a", tool: "claude", folderPath: "/p" };
  it.each([
    ["the same list", [a], [a], true],
    ["only a status differs", [a], [{ ...a, agentStatus: "thinking" }], true],
    [
      "a status appears beside a folder change",
      [a],
      [{ ...a, agentStatus: "x", folderPath: "/q" }],
      false,
    ],
    ["a tool changes", [a], [{ ...a, tool: "codex" }], false],
    ["a key is added", [a], [{ ...a, isHidden: true }], false],
    ["a tab is added", [a], [a, { ...a, id: "b" }], false],
    ["tabs are reordered", [a, { ...a, id: "b" }], [{ ...a, id: "b" }, a], false],
  ])("%s", (_name, x, y, same) => {
    expect(sameTabsApartFromStatus(x, y)).toBe(same);
  });
});
