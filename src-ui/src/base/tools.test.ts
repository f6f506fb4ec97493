import { describe, expect, it } from "vitest";
import { TOOL_CATALOGUE } from "./tools";

describe("catalogue", () => {
  it("holds the 17 tools in order, with the tools that ask a folder", () => {
    expect(TOOL_CATALOGUE.map((e) => e.key)).toEqual([
      "claude",
      "opencode",
      "openclaw",
      "codex",
      "gemini",
      "qwen",
      "hermes",
      "terminal",
      "multi-agent",
      "three-agent",
      "two-agent",
      "installer",
      "four-split",
      "three-split",
      "two-split",
      "lumzid",
      "hyper-agent",
    ]);
    expect(TOOL_CATALOGUE.filter((e) => e.requiresCwd).map((e) => e.key)).toEqual([
      "claude",
      "opencode",
      "codex",
      "gemini",
      "qwen",
      "terminal",
      "multi-agent",
      "three-agent",
      "two-agent",
    ]);
    expect(TOOL_CATALOGUE.filter((e) => e.type === "ai-cli")).toHaveLength(8);
  });
});
