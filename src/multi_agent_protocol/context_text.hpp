#pragma once
// The multi-agent context text that every agent-grid pane's agent receives
// before it starts, and the done marker it teaches.
#include <string>
#include <string_view>

namespace zorvik {

// The 45-line context text for the pane `session_id` (its short id filled
// in), each line ending with a line feed. Built fresh on every call.
std::string multi_agent_context_preamble(std::string_view session_id);

// The completion receipt an agent prints on its own line when it finished
// work that another pane sent it: "[ZORVIK-DONE:pane<from>->pane<to>]".
inline constexpr std::string_view kDoneMarkerPrefix = "[ZORVIK-DONE:";
std::string done_marker(unsigned from_pane, unsigned to_pane);

}  // namespace zorvik
