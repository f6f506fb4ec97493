import { describe, expect, it } from "vitest";
import { gridLayout, modeKey, paneSessionId, shownPanes } from "./gridLogic";

describe("grid layout", () => {
  it.each([
    ["agent", 4, "grid", "multi-agent-grid--grid", null],
    ["agent", 4, "columns", "multi-agent-grid--columns multi-agent-grid--columns-4", null],
    ["agent", 3, "grid", "multi-agent-grid--columns multi-agent-grid--columns-3", null],
    ["split", 4, "grid", "multi-agent-grid--grid", null],
    ["split", 4, "columns", "multi-agent-grid--columns", null],
    ["split", 3, "grid", "", 3],
    ["split", 2, "columns", "", 2],
  ] as const)("%s grid of %i panes in %s layout", (kind, n, layout, className, columns) => {
    expect(gridLayout(kind, n, layout)).toEqual({ className, columns });
  });
});

describe("panes and their sessions", () => {
  it("a tab without panes shows empty ones; otherwise its first records", () => {
    const tab = { id: "t", tool: "three-agent", folderPath: null };
    expect(shownPanes(tab, 3)).toEqual([
      { paneIdx: 1, tool: null },
      { paneIdx: 2, tool: null },
      { paneIdx: 3, tool: null },
    ]);
    const panes = [1, 2, 3, 4].map((paneIdx) => ({ paneIdx, tool: "codex" }));
    expect(shownPanes({ ...tab, multiAgent: { panes } }, 2).map((p) => p.paneIdx)).toEqual([1, 2]);
    expect(paneSessionId("agent", "t", 3)).toBe("t::pane-3");
    expect(paneSessionId("split", "t", 3)).toBe("t::split-3");
  });

  it("the mode key holds the folder and each tool once, sorted", () => {
    const panes = ["gemini", null, "claude", "gemini"].map((tool, i) => ({ paneIdx: i + 1, tool }));
    expect(modeKey("/a|b", panes)).toBe("/a|b|claude,gemini");
    expect(modeKey(null, [])).toBe("|");
  });
});
