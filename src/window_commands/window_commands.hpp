#pragma once
#include "core/command.hpp"

namespace zorvik {
// The window module's rows: pick_folder, window_minimize, window_maximize,
// window_close, show_main_window.
void register_window_commands(CommandRegistry& r);
}  // namespace zorvik
