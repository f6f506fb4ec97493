#pragma once
#include "core/command.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {
// The terminal module's rows: mird_terminal_start, mird_terminal_input,
// mird_terminal_raw_write, mird_terminal_kill, mird_terminal_resize.
void register_terminal_commands(CommandRegistry& r, const TerminalModule& terminal);
}  // namespace zorvik
