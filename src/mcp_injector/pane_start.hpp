#pragma once
// The multi-agent front half of `mird_terminal_start`: before a Claude Code,
// Codex or Gemini CLI pane of an agent grid starts, it gets or creates the
// pane's MCP endpoint and writes the agent's registration of it.
namespace zorvik {

class McpEndpoints;

// Installs the front half into the terminal module's start (see
// `set_pane_start_front_half`). `endpoints` lives as long as the process.
void install_pane_start_front_half(McpEndpoints& endpoints);

}  // namespace zorvik
