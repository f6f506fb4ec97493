/*
 * Registers five window commands: a task row that waits on the folder dialog, and main-thread rows
 * that act on the calling window or on the window labelled "main".
 */
#include "window_commands/window_commands.hpp"

namespace zorvik {

void register_window_commands(CommandRegistry& r) {
  // Holds one runtime worker while the dialog is open.
  r.add(CommandRow::task_row("pick_folder", {}, [](Args, CallContext ctx, Resolver resolve) {
    // The dialog is opened through run_on_main, and each callback captures the resolver by copy,
    // so it is still valid when the dialog answers.
    AppHandle* app = ctx.app;
    app->run_on_main([app, resolve] {
      app->pick_folder([resolve](std::optional<std::string> folder) {
        // No folder chosen fails the call with "cancelled" rather than answering null.
        if (folder)
          resolve(Outcome::of(*folder));
        else
          resolve(Outcome::fail("cancelled"));
      });
    });
  }));

  r.add(CommandRow::main_thread(
      "window_minimize", {},
      [](const Args&, const CallContext& c) {
        c.window->minimize();
        return Outcome::null();
      },
      /*needs_window=*/true));
  r.add(CommandRow::main_thread(
      "window_maximize", {},
      [](const Args&, const CallContext& c) {
        // When the window cannot tell, value_or(false) treats it as not maximized, so the toggle
        // maximizes it.
        auto maximized = c.window->is_maximized();
        if (maximized.value_or(false))
          c.window->unmaximize();
        else
          c.window->maximize();
        return Outcome::null();
      },
      /*needs_window=*/true));
  r.add(CommandRow::main_thread(
      "window_close", {},
      [](const Args&, const CallContext& c) {
        // Closing the "main" window ends the whole app with exit code 0; any other window only
        // closes itself.
        if (c.window->label() == "main")
          c.app->exit(0);
        else
          c.window->close();
        return Outcome::null();
      },
      /*needs_window=*/true));
  r.add(CommandRow::main_thread("show_main_window", {}, [](const Args&, const CallContext& c) {
    // With no "main" window the call does nothing and still answers null.
    if (auto w = c.app->window("main")) {
      w->show();
      w->unminimize();
      w->focus();
    }
    return Outcome::null();
  }));
}

}  // namespace zorvik
