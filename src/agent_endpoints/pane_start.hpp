#pragma once
// The multi-agent front half of `mird_terminal_start`: before a Claude Code,
// Codex or Gemini CLI pane of an agent grid starts, it gets or creates the
// pane's MCP endpoint and writes the agent's registration of it.
#include "terminal/terminal_start.hpp"

namespace zorvik {

class McpEndpoints;

// The front half the terminal module is handed for its start (see
// `TerminalModule`). `endpoints` lives as long as the process.
PaneStartFrontHalf pane_start_front_half(McpEndpoints& endpoints);

}  // namespace zorvik
