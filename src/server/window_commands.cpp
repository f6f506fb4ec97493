/*
 * Binds the four window commands as main-thread bodies that act on the calling window or on the
 * window labelled "main", each answering null.
 */
#include "server/window_commands.hpp"

namespace zorvik {

void register_window_commands(Dispatcher& d) {
  d.bind_sync("window_minimize", [](const Args&, const CallContext& c) {
    c.window->minimize();
    return Outcome::null();
  });
  d.bind_sync("window_maximize", [](const Args&, const CallContext& c) {
    auto maximized = c.window->is_maximized();
    if (maximized.value_or(false))
      c.window->unmaximize();
    else
      c.window->maximize();
    return Outcome::null();
  });
  d.bind_sync("window_close", [](const Args&, const CallContext& c) {
    // Closing the window labelled "main" exits the whole app with status 0; any other window
    // closes alone.
    if (c.window->label() == "main")
      c.app->exit(0);
    else
      c.window->close();
    return Outcome::null();
  });
  // Works on the "main" window found by label, not on the caller, and does nothing when none
  // exists.
  d.bind_sync("show_main_window", [](const Args&, const CallContext& c) {
    if (auto w = c.app->window("main")) {
      w->show();
      w->unminimize();
      w->focus();
    }
    return Outcome::null();
  });
}

}  // namespace zorvik
