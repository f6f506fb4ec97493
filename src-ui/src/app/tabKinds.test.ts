// The routes the features register together: which kind each tool's tab shows.
import { describe, expect, it } from "vitest";
import { routeFor } from "../base/tabKinds";
import "./tabKinds";

describe("routing", () => {
  it.each([
    ["history", { kind: "history" }],
    ["arcade", { kind: "arcade" }],
    ["multi-agent", { kind: "agent-grid" }],
    ["two-agent", { kind: "agent-grid", paneCount: 2 }],
    ["three-agent", { kind: "agent-grid", paneCount: 3 }],
    ["two-split", { kind: "split-grid", paneCount: 2 }],
    ["three-split", { kind: "split-grid", paneCount: 3 }],
    ["four-split", { kind: "split-grid", paneCount: 4 }],
    ["hyper-agent", { kind: "hyper-agent" }],
    ["claude", { kind: "terminal" }],
    ["remote", { kind: "terminal" }],
    ["installer", { kind: "terminal" }],
    ["anything-else", { kind: "terminal" }],
  ])("%s goes to %o", (tool, content) => {
    expect(routeFor(tool)).toEqual(content);
  });
});
