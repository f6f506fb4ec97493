// Which status a tab's dot grid shows. Only Claude Code tabs follow their
// agent's status; the other terminal-like tabs show a fixed word and the rest
// show no dots at all.

const DOT_TOOLS = new Set([
  "claude",
  "qwen",
  "hermes",
  "opencode",
  "openclaw",
  "codex",
  "gemini",
  "installer",
  "terminal",
  "remote",
  "lumzid",
  "insights_prerun",
  "multi-agent",
  "two-agent",
  "three-agent",
  "two-split",
  "three-split",
  "four-split",
]);

/**
 * The word of the tab's `status-<word>` class ("idle", "executing", "waiting",
 * "thinking" ...), or null when the tab shows no dots.
 */
export function tabStatusWord(tool: string | undefined, agentStatus?: string): string | null {
  if (tool === undefined || !DOT_TOOLS.has(tool)) return null;
  if (tool === "claude") {
    if (agentStatus === "wait_input") return "waiting";
    return agentStatus || "idle";
  }
  if (tool === "lumzid" || tool === "insights_prerun") return "executing";
  return "idle";
}
