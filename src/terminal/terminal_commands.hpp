#pragma once
#include "server/dispatcher.hpp"

namespace zorvik {
// mird_terminal_start, mird_terminal_input, mird_terminal_raw_write,
// mird_terminal_resize, mird_terminal_kill.
void register_terminal_commands(Dispatcher& d);
}  // namespace zorvik
