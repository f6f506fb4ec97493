#pragma once
#include "core/command.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {
// The terminal module's rows: mird_terminal_start, mird_terminal_input,
// mird_terminal_raw_write, mird_terminal_kill, mird_terminal_resize,
// mird_terminal_busy.
void register_terminal_commands(CommandRegistry& r, const TerminalModule& terminal);

// Whether closing would end a program: any of the sessions `ids` (every
// session when `ids` is nothing) runs something other than an idle shell
// (PtyMaster::runs_program). Ids without a session count as idle.
bool any_session_runs_program(TerminalSessions& sessions,
                              const std::optional<std::vector<std::string>>& ids);

// Writes `data` into the terminal of session `id` as typed input (what
// mird_terminal_input does). Never waits for the child: bytes it cannot take
// yet are queued in order. Callable from any thread.
Outcome write_terminal_input(TerminalSessions& sessions, const std::string& id,
                             const std::string& data, bool submits);
}  // namespace zorvik
