// The tab-kind registry: features fill it, and a clash between features is
// caught when the page loads instead of one silently shadowing the other.
import { beforeEach, describe, expect, it, vi } from "vitest";

type Registry = typeof import("./tabKinds");
let reg: Registry;

beforeEach(async () => {
  vi.resetModules();
  reg = await import("./tabKinds");
});

const draw = () => null;

describe("tab-kind registry", () => {
  it("routes claimed tools to their kind and every other tool to the catch-all", () => {
    reg.registerTabKinds(
      { kind: "term", render: draw },
      { kind: "grid", tools: { two: { paneCount: 2 }, many: {} }, render: draw },
    );
    expect(reg.routeFor("two")).toEqual({ kind: "grid", paneCount: 2 });
    expect(reg.routeFor("many")).toEqual({ kind: "grid" });
    expect(reg.routeFor("claude")).toEqual({ kind: "term" });
  });

  it("refuses a tool claimed twice, a kind registered twice and a second catch-all", () => {
    reg.registerTabKinds(
      { kind: "term", render: draw },
      { kind: "a", tools: { x: {} }, render: draw },
    );
    expect(() => reg.registerTabKinds({ kind: "b", tools: { x: {} }, render: draw })).toThrow(
      /claimed by two/,
    );
    expect(() => reg.registerTabKinds({ kind: "a", tools: { y: {} }, render: draw })).toThrow(
      /registered twice/,
    );
    expect(() => reg.registerTabKinds({ kind: "shell", render: draw })).toThrow(/catch-all/);
  });

  it("draws a tab with its kind's render and nothing for an unknown kind", () => {
    const render = vi.fn(() => "drawn");
    reg.registerTabKinds({ kind: "term", render });
    const props = {
      tab: { id: "t1", tool: "claude", folderPath: null },
      active: true,
      bg: { hasBg: false, bgUrl: "", bgType: "none" },
      route: reg.routeFor("claude"),
    };
    expect(reg.renderTab(props)).toBe("drawn");
    expect(render).toHaveBeenCalledWith(props);
    expect(reg.renderTab({ ...props, route: { kind: "gone" } })).toBeNull();
  });
});
