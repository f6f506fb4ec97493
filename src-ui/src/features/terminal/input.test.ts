import { describe, expect, it } from "vitest";
import { normalizeLineEndings } from "./input";

describe("pasted text", () => {
  it("normalises pasted line endings", () => {
    expect(normalizeLineEndings("a\r\nb\rc\nd")).toBe("a\nb\nc\nd");
  });
});
