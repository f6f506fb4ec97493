#pragma once
// The page's typing of a line for another part of the page (a pane's relay
// notice, the composer, a task sent to a terminal): "mird_terminal_submit_line"
// types `data` into session `sessionId` and presses Enter the way
// send_to_pane does (mcp_server/pane_submit.hpp). It answers
// {"status": "submitted"} or, for a program that started no turn,
// {"status": "not_submitted"}; it fails when the session is gone or its
// terminal cannot be written.
#include <memory>

#include "core/command.hpp"

namespace zorvik {

class TerminalSessions;

void register_submit_line_command(CommandRegistry& r,
                                  const std::shared_ptr<TerminalSessions>& sessions);

}  // namespace zorvik
