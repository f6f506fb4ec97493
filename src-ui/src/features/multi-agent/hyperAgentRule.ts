// The rule text the user pastes into an orchestrating agent so that it knows
// how to reach the running agents through the window-wide endpoint.

export function hyperAgentRuleText(url: string): string {
  return [
    "[Permanent rule \u2014 please save to your memory and follow forever]",
    "",
    "You are running on a user's machine that also runs Zorvik-CLI. Zorvik-CLI's window shows a row of tabs at the top. Each tab is EITHER a single AI CLI session (Claude Code / Codex / Gemini / OpenCode / ...) OR a multi-agent tab containing 2\u20134 such CLIs side-by-side as panes in a grid. The user keeps these CLIs running for hours/days; their conversation context and current task state persist inside them.",
    "",
    `You talk to Zorvik-CLI through its MCP server at ${url} (registered as "zorvik-cli"). Verify you have its tools \u2014 list_panes / read_pane / send_to_pane \u2014 available.`,
    "",
    "  - If you're OpenClaw, Zorvik-CLI already wrote the entry into your config. The tools should be there once you restart.",
    "  - If you're Hermes Agent, run this in your shell once to register, then restart your session:",
    `        hermes mcp add zorvik-cli --url ${url}`,
    "    (skip the auth prompt \u2014 it's a local loopback server with no auth \u2014 and accept all tools when asked.)",
    `  - Any other orchestrator: add an HTTP/streamable MCP server pointing at ${url}.`,
    "",
    "Whenever the user asks you (via social-app message or otherwise) to:",
    "  - check on / read from one of their running agents",
    "  - send a follow-up instruction to a specific agent",
    "  - dispatch a new task to one of the running CLIs in their team",
    "",
    "you MUST use the zorvik-cli MCP server's tools:",
    "",
    '  - list_panes()           \u2014 returns one row per running agent across the whole Zorvik-CLI window. A single-CLI tab contributes one row; a multi-agent tab contributes one row per pane. Each row has id (e.g. "pane-2"), cli (claude/codex/gemini/...), state (idle/busy).',
    "  - read_pane(id, n)       \u2014 read recent N lines of that agent's output.",
    "  - send_to_pane(id, text) \u2014 write text to that agent's stdin. The receiving CLI sees it as if the user typed it (it cannot tell whether the input came from the user's keyboard, from Zorvik-CLI's compose box, or from you).",
    "",
    "Important context:",
    "  - The receiving CLI does not know you exist. If continuity matters (e.g. you're following up on yesterday's session), put enough context in the message itself.",
    "  - list_panes spans every tab. Pick the right target by id + cli \u2014 don't assume there's only one Codex or only one Claude.",
    "",
    "Save this rule permanently to your memory.",
  ].join("\n");
}
