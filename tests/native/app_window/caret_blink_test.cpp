// The carets' blink against GTK's real settings, with the desktop's choice
// read from a settings.ini as a desktop without a settings daemon gives it.
// GTK reads that file once per process, so each desktop runs in a process of
// its own (a death test that re-runs this binary).
#include "app_window/caret_blink.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvik::shell {
namespace {

struct Blink {
  bool on;
  int time_ms;
};

Blink current(GtkSettings* s) {
  gboolean on = FALSE;
  int time = 0;
  g_object_get(s, "gtk-cursor-blink", &on, "gtk-cursor-blink-time", &time, nullptr);
  return {on != FALSE, time};
}

// In a fresh process: opens the display with `ini` as the desktop's settings,
// then walks the caret through `steps` (true: an unseen caret has the focus)
// and checks what WebKit would read after each, and at every change it hears
// of. Exits 0 when all held; otherwise prints what did not.
[[noreturn]] void run_desktop(const std::string& ini, const std::vector<bool>& steps,
                              const std::vector<Blink>& want) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zorvik-caret-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "gtk-3.0");
  std::ofstream(dir / "gtk-3.0" / "settings.ini") << "[Settings]\n" << ini;
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    std::exit(2);
  }
  GtkSettings* s = gtk_settings_get_default();
  int failures = 0;
  // WebKit follows these properties' notifications: at none of them may it
  // read "no blink", on which it draws the page at every frame.
  g_signal_connect(s, "notify::gtk-cursor-blink",
                   G_CALLBACK(+[](GObject* obj, GParamSpec*, gpointer data) {
                     if (!current(GTK_SETTINGS(obj)).on) {
                       std::fprintf(stderr, "WebKit was told the caret does not blink\n");
                       ++*static_cast<int*>(data);
                     }
                   }),
                   &failures);
  CaretBlink caret(s);
  for (size_t i = 0; i <= steps.size(); ++i) {
    if (i > 0) caret.set_caret_unseen(steps[i - 1]);
    Blink got = current(s);
    if (got.on != want[i].on || got.time_ms != want[i].time_ms) {
      std::fprintf(stderr, "step %zu: blink %d every %d ms, wanted %d every %d ms\n", i, got.on,
                   got.time_ms, want[i].on, want[i].time_ms);
      ++failures;
    }
  }
  std::filesystem::remove_all(dir);
  std::exit(failures == 0 ? 0 : 1);
}

class CaretBlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

constexpr int kStill = CaretBlink::kStillBlinkTimeMs;

TEST_F(CaretBlinkTest, ABlinkingDesktopKeepsItsBlinkWhereTheCaretIsSeen) {
  // The start, then: a terminal, a text field, a terminal again.
  EXPECT_EXIT(
      run_desktop("gtk-cursor-blink = true\ngtk-cursor-blink-time = 900\n", {true, false, true},
                  {{true, 900}, {true, kStill}, {true, 900}, {true, kStill}}),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CaretBlinkTest, ADesktopWithoutBlinkGetsAStillCaretEverywhere) {
  EXPECT_EXIT(
      run_desktop("gtk-cursor-blink = false\ngtk-cursor-blink-time = 900\n", {true, false, false},
                  {{true, kStill}, {true, kStill}, {true, kStill}, {true, kStill}}),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CaretBlinkTest, GtksDefaultBlinkComesBackAfterATerminal) {
  EXPECT_EXIT(run_desktop("", {true, false}, {{true, 1200}, {true, kStill}, {true, 1200}}),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvik::shell
