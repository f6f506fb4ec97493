import { describe, expect, it } from "vitest";
import { AGENTS, TOOL_CATALOGUE, agentTool } from "./tools";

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

describe("agent table", () => {
  it("names each agent once, with a program and a name", () => {
    expect(new Set(AGENTS.map((a) => a.key)).size).toBe(AGENTS.length);
    for (const a of AGENTS) {
      expect(a.name, a.key).not.toBe("");
      expect(a.program, a.key).not.toBe("");
    }
  });

  it.each(AGENTS.filter((a) => a.resumeId !== undefined).map((a) => [a.key, a.resumeId!]))(
    "%s's resumable id is a whole-text pattern",
    (_key, pattern) => {
      expect(pattern.startsWith("^") && pattern.endsWith("$")).toBe(true);
      expect(() => new RegExp(pattern)).not.toThrow();
    },
  );

  it("finds an agent by key and nothing for other keys", () => {
    expect(agentTool("gemini")?.name).toBe("Gemini CLI");
    expect(agentTool("terminal")).toBeUndefined();
    expect(agentTool(null)).toBeUndefined();
  });
});
