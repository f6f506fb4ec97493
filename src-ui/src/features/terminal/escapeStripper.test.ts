import { describe, expect, it } from "vitest";
import { EscapeStripper } from "./escapeStripper";

describe("escape stripping across chunks", () => {
  it("removes CSI, OSC and two-character escapes, also when a chunk cuts them", () => {
    const s = new EscapeStripper();
    const parts = ["a\x1b[3", "1mb\x1b]0;ti", "tle\x07c\x1b", "]7;file://h/x\x1b", "\\d\x1b", "Me"];
    expect(parts.map((p) => s.push(p)).join("")).toBe("abcde");
  });
});
