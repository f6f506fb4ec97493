/*
 * Builds the bridge with the escape-sequence pattern compiled once, and strips text with that
 * shared compiled pattern.
 */
#include "mcp_server/pane_bridge.hpp"

#include "terminal/escape_sequences.hpp"

namespace zorvik {

PaneBridge new_pane_bridge(std::shared_ptr<TerminalSessions> sessions,
                           std::optional<std::string> self_pane_id) {
  return PaneBridge{std::move(sessions), compile_escape_sequence_pattern(),
                    std::move(self_pane_id)};
}

std::string strip_escape_sequences(const PaneBridge& bridge, std::string_view text) {
  // Dereferences `ansi` unchecked; new_pane_bridge always sets it.
  return strip_escape_sequences(*bridge.ansi, text);
}

}  // namespace zorvik
