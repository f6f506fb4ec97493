import { describe, expect, it } from "vitest";
import { tabStatusWord } from "./statusDots";

describe("tab status dots", () => {
  it.each([
    ["claude", undefined, "idle"],
    ["claude", "executing", "executing"],
    ["claude", "wait_input", "waiting"],
    ["claude", "thinking", "thinking"],
    ["claude", "idle", "idle"],
    ["qwen", "executing", "idle"],
    ["codex", "wait_input", "idle"],
    ["four-split", undefined, "idle"],
    ["lumzid", undefined, "executing"],
    ["insights_prerun", "idle", "executing"],
    ["history", undefined, null],
    ["hyper-agent", "executing", null],
    ["arcade", undefined, null],
    [undefined, "executing", null],
  ])("%s with %s shows %s", (tool, status, word) => {
    expect(tabStatusWord(tool, status)).toBe(word);
  });
});
