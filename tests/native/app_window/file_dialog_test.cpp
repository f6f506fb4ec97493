// The native file chooser in a real display (the test runs under Xvfb): the
// folder it opens on, read from the chooser GTK shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_window/shell_impl.hpp"

namespace zorvik::shell {
namespace {

namespace fs = std::filesystem;

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    setenv("NO_AT_BRIDGE", "1", 1);
    // The chooser drawn in this process, not handed to a desktop portal.
    unsetenv("GTK_USE_PORTAL");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    char tmpl[] = "/tmp/zorvik-dialog-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Runs the main loop until `done` holds or `bound` passes (a bound for a
  // chooser that never comes, not a measure of how fast it comes).
  template <class F>
  static bool pump_until(F done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return true;
  }

  static GtkWidget* shown_chooser() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
  }

  // Opens a chooser with `options`, reads the folder it shows, cancels it.
  std::string opened_on(const Json& options) {
    std::optional<Outcome> answer;
    open_file_dialog(nullptr, options, [&](Outcome o) { answer = std::move(o); });
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] { return (chooser = shown_chooser()) != nullptr; }))
        << "no chooser was shown";
    if (!chooser) return "";
    // The chooser settles its folder as it loads.
    std::string folder;
    pump_until(
        [&] {
          char* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
          folder = f ? f : "";
          g_free(f);
          return !folder.empty();
        },
        std::chrono::seconds(10));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); })) << "the cancel was not answered";
    if (answer) {
      EXPECT_TRUE(answer->ok && answer->value.is_null());
    }
    // The next chooser may open only once this one has gone.
    pump_until([&] { return shown_chooser() == nullptr; });
    pump_until([] { return !g_main_context_pending(nullptr); });
    return folder;
  }

  std::string dir;
};

TEST_F(FileDialogTest, OpensOnThePagesFolderElseOnHomeNeverOnTheRecentList) {
  std::string file = dir + "/notes.txt";
  std::ofstream(file) << "x";
  std::string home = g_get_home_dir();
  struct Case {
    const char* name;
    Json options;
    std::string folder;
  };
  const Case cases[] = {
      {"a folder to choose, none named", Json{{"directory", true}}, home},
      {"a file to choose, none named", Json::object(), home},
      {"the named folder", Json{{"directory", true}, {"defaultPath", dir}}, dir},
      {"a named folder that is gone", Json{{"directory", true}, {"defaultPath", dir + "/gone"}},
       home},
      {"a named file, not a folder", Json{{"directory", true}, {"defaultPath", file}}, home},
      {"an empty name", Json{{"directory", true}, {"defaultPath", ""}}, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::weakly_canonical(opened_on(c.options)), fs::weakly_canonical(c.folder));
  }
}

}  // namespace
}  // namespace zorvik::shell
