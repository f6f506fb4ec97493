// The GTK shell in a real window (the test runs under Xvfb).
#include "app_window/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "runtime/runtime.hpp"
#include "server/startup.hpp"

namespace zorvik::shell {
namespace {

class GtkShellTest : public ::testing::Test {
 protected:
  // Runs once before every test; XDG_DATA_HOME points at a fresh temporary folder, so anything
  // written under it stays out of the real home.
  static void SetUpTestSuite() {
    setenv("NO_AT_BRIDGE", "1", 1);
    char tmpl[] = "/tmp/zorvik-shell-home-XXXXXX";
    setenv("XDG_DATA_HOME", mkdtemp(tmpl), 1);
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    runtime = std::make_unique<Runtime>(2, 2);
    shell = std::make_unique<GtkShell>(*runtime);
    std::string error;
    // init gets no argc or argv; on failure its reason in error is printed with the assertion.
    ASSERT_TRUE(shell->init(nullptr, nullptr, error)) << error;
  }
  // Runs the event loop until `done` holds (checked every 20 ms) or 20 s pass.
  int run_until(std::function<bool()> done) {
    // Both timeouts point at data on this frame, so each must have removed itself or been removed
    // before run_until returns.
    struct Ctx {
      std::function<bool()> done;
      GtkShell* shell;
    } ctx{std::move(done), shell.get()};
    // Checks `done` every 20 ms; once it holds, the source quits the loop and removes itself.
    guint poll = g_timeout_add(
        20,
        [](gpointer d) -> gboolean {
          auto* c = static_cast<Ctx*>(d);
          if (c->done()) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        &ctx);
    guard_fired = false;
    // After 20 s this sets guard_fired and quits, so a condition that never holds ends the test
    // instead of hanging it.
    guint guard = g_timeout_add(
        20000,
        [](gpointer d) -> gboolean {
          *static_cast<bool*>(d) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &guard_fired);
    // Blocks until the loop is quit, by either source or by the shell itself.
    int code = shell->run();
    // A source still pending is removed so it cannot fire later with a pointer into this finished
    // frame; when `done` ended the loop, only the guard is left.
    if (!guard_fired) g_source_remove(guard);
    if (!ctx.done()) g_source_remove(poll);
    return code;
  }
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<GtkShell> shell;
  bool guard_fired = false;
};

TEST_F(GtkShellTest, WatchdogRevealsAWindowWhosePageNeverAsks) {
  AppContext ctx = build_app_context();
  ctx.main_url = "zorvik://app/no-such-page.html";  // never calls show_main_window
  shell->create_main_window(ctx);
  auto main = shell->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->is_visible(), false) << "created hidden";

  ::testing::internal::CaptureStderr();
  // The captured stderr must equal kWatchdogLine exactly, so the watchdog writes that line once
  // and nothing else.
  start_main_window_watchdog(*shell, std::chrono::milliseconds(300));
  // value_or(false) counts a window that gives no answer as hidden.
  run_until([&] { return main->is_visible().value_or(false); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(err, kWatchdogLine);
}

TEST_F(GtkShellTest, WindowManagerCloseEndsTheProgramLikeWindowClose) {
  shell->create_main_window(build_app_context());
  auto main = shell->window("main");
  ASSERT_TRUE(main);
  main->show();
  // gtk_window_close sends the same delete event as the window manager's close button.
  g_idle_add(
      [](gpointer d) -> gboolean {
        // Closing from an idle callback means the delete event arrives while run() is looping,
        // where the shell must end the loop.
        static_cast<WindowHandle*>(d)->close();
        return G_SOURCE_REMOVE;
      },
      main.get());
  // `done` never holds, so only the close or the 20-second guard can end the loop, and guard_fired
  // tells which.
  int code = run_until([&] { return false; });
  EXPECT_FALSE(guard_fired) << "the close did not end the event loop";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shell->window("main")) << "the window stays until the process ends";
}

TEST_F(GtkShellTest, WatchdogStaysSilentForAVisibleWindow) {
  shell->create_main_window(build_app_context());
  auto main = shell->window("main");
  main->show();
  ::testing::internal::CaptureStderr();
  start_main_window_watchdog(*shell, std::chrono::milliseconds(100));
  bool waited = false;
  // Waits 600 ms, six times the watchdog's 100 ms, with the window already shown, so any watchdog
  // message would be captured.
  g_timeout_add(
      600,
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  run_until([&] { return waited; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorvik::shell
