#pragma once
#include "server/dispatcher.hpp"

namespace zorvik {
// window_minimize, window_maximize, window_close, show_main_window.
void register_window_commands(Dispatcher& d);
}  // namespace zorvik
