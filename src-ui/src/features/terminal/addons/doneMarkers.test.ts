import { describe, expect, it } from "vitest";
import { DoneMarkerScanner, SCAN_BUFFER_LIMIT, agentPaneTabId, markerActions } from "./doneMarkers";

describe("done-marker scan", () => {
  it.each([
    ["whole", ["[ZORVIK-DONE:pane1->pane2]\r\n"]],
    ["split in the middle", ["work done [ZORVIK-DONE:pa", "ne1->pane2]\r\n"]],
    ["split at the bracket", ["[", "ZORVIK-DONE:pane1->pane2", "]"]],
    [
      "coloured and split inside an escape",
      ["\x1b[1m[ZORVIK-DONE:pane1->pa\x1b[3", "2mne2]\x1b[0m"],
    ],
  ])("a marker arriving %s is reported once", (_name, chunks) => {
    const s = new DoneMarkerScanner();
    const found = chunks.flatMap((c) => s.push(c));
    expect(found).toEqual([{ from: 1, to: 2 }]);
    // Later output, even with another hint, does not report it again.
    expect(s.push("more output [ZORVIK-DONE:pane")).toEqual([]);
  });

  it("reports several markers in order and each only once", () => {
    const s = new DoneMarkerScanner();
    expect(s.push("[ZORVIK-DONE:pane1->pane2] and [ZORVIK-DONE:pane3->pane4]")).toEqual([
      { from: 1, to: 2 },
      { from: 3, to: 4 },
    ]);
    expect(s.push(" [ZORVIK-DONE:pane2->pane1]")).toEqual([{ from: 2, to: 1 }]);
  });

  it("keeps finding markers after the buffer has been trimmed", () => {
    const s = new DoneMarkerScanner();
    expect(s.push("[ZORVIK-DONE:pane1->pane2]")).toHaveLength(1);
    s.push("x".repeat(SCAN_BUFFER_LIMIT * 2));
    expect(s.push("[ZORVIK-DONE:pane4->pane3]")).toEqual([{ from: 4, to: 3 }]);
  });

  it.each([
    ["tab-1::pane-2", "tab-1"],
    ["a::pane-1::pane-3", "a::pane-1"],
    ["tab-1::split-2", null],
    ["tab-1", null],
    ["tab-1::pane-x", null],
  ])("session %s belongs to agent-grid tab %s", (id, tab) => {
    expect(agentPaneTabId(id)).toBe(tab);
  });

  it.each([
    ["target running with sentinel", [{ from: 1, to: 2 }], [{ completed: 1, notify: 2 }]],
    ["reporter's sentinel off", [{ from: 3, to: 2 }], []],
    ["target without a tool", [{ from: 1, to: 4 }], [{ completed: 1, notify: null }]],
    ["target's sentinel off", [{ from: 1, to: 3 }], [{ completed: 1, notify: null }]],
    ["target is the reporter", [{ from: 1, to: 1 }], [{ completed: 1, notify: null }]],
    ["target does not exist", [{ from: 2, to: 9 }], [{ completed: 2, notify: null }]],
  ])("%s", (_name, markers, expected) => {
    const panes = [
      { paneIdx: 1, tool: "claude", sentinelEnabled: true },
      { paneIdx: 2, tool: "codex", sentinelEnabled: true },
      { paneIdx: 3, tool: "gemini", sentinelEnabled: false },
      { paneIdx: 4, tool: null, sentinelEnabled: true },
    ];
    expect(markerActions(markers, panes)).toEqual(expected);
  });
});
