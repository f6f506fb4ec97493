#pragma once
// The pane bridge: the state one MCP endpoint shares with every MCP session
// it serves.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace zorvik {

class TerminalSessions;

// Never changed after it is built.
struct PaneBridge {
  std::shared_ptr<TerminalSessions> sessions;  // the terminal module's own registry
  std::shared_ptr<const re2::RE2> ansi;        // compiled `escape_sequence_pattern`
  // The endpoint's own pane ("<tabId>::pane-<n>"): pane mode. None: admin mode.
  std::optional<std::string> self_pane_id;
};

PaneBridge new_pane_bridge(std::shared_ptr<TerminalSessions> sessions,
                           std::optional<std::string> self_pane_id);

std::string strip_escape_sequences(const PaneBridge& bridge, std::string_view text);

}  // namespace zorvik
