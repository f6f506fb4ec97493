#pragma once
// The Rarud-Ozoza endpoint: the one MCP endpoint with the all-panes scope,
// started by the page's panel and registered in OpenClaw's configuration.
// Its port and token are remembered in ~/.zorvik-cli so that an orchestrator
// configured once keeps reaching it across restarts.
#include <cstdint>
#include <optional>
#include <string>

#include "core/command.hpp"

namespace zorvik {

class McpEndpoints;

// "<home>/.zorvik-cli/hyper-agent-port"; nothing without a home folder.
std::optional<std::string> hyper_agent_port_path();
// "<home>/.zorvik-cli/hyper-agent-token" (0600), beside the port.
std::optional<std::string> hyper_agent_token_path();

// The port a port file's text names: trimmed, an optional '+', decimal digits,
// 1 to 65535; nothing otherwise.
std::optional<uint16_t> parse_preferred_port(std::string_view text);

// `start_hyper_agent_server` and `get_hyper_agent_endpoint`.
void register_hyper_agent_commands(CommandRegistry& r, McpEndpoints& endpoints);

}  // namespace zorvik
