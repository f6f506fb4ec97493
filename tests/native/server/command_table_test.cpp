// The program's joined command table against the command table the page and
// the product were written for, and the page's calls against the table. A
// misspelt name, a missing or extra argument, a wrong type or thread kind, or
// a page call to a command nobody declares fails here rather than answering
// "not available in this build" at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

struct ExpectedRow {
  const char* name;
  const char* args;  // "key:type" in order, ", "-separated; "?" marks optional
  Runs runs;
  bool window;
};

constexpr auto M = Runs::MainThread;
constexpr auto K = Runs::Task;

// The 43 commands in table order.
const ExpectedRow kTable[] = {
    {"pick_folder", "", K, false},
    {"window_minimize", "", M, true},
    {"window_maximize", "", M, true},
    {"window_close", "", M, true},
    {"show_main_window", "", M, false},
    {"mird_terminal_start",
     "sessionId:text, tool:text?, toolData:text?, cols:u16, rows:u16, themeMode:text?, "
     "locale:text?, cwd:text?",
     K, false},
    {"mird_terminal_input", "sessionId:text, data:text", M, false},
    {"mird_terminal_raw_write", "sessionId:text, data:text", M, false},
    {"mird_terminal_kill", "sessionId:text", M, false},
    {"mird_terminal_resize", "sessionId:text, cols:u16, rows:u16", M, false},
    {"mird_terminal_busy", "sessionIds:text list", M, false},
    // A task: it waits for the program to draw the line and to start a turn.
    {"mird_terminal_submit_line", "sessionId:text, data:text", K, false},
    // Off the main thread on purpose: the spawn looks the program up and forks.
    {"mird_terminal_resume",
     "sessionId:text, savedSessionId:text, tool:text, sessionToken:text, cols:u16, rows:u16, "
     "cwd:text",
     K, false},
    {"get_native_history", "", K, false},
    // Read off the main thread on purpose: a conversation file may be large.
    {"read_native_session", "filePath:text", K, false},
    {"check_network_port", "host:text, port:u16", K, false},
    {"check_tools_installed", "", M, false},
    // The explorer's commands run off the main thread on purpose (a recursive
    // copy or a watch of a large tree must not freeze the window), one after
    // another in the order they arrived.
    {"start_fs_watcher", "path:text", K, false},
    {"stop_fs_watcher", "", K, false},
    {"save_clipboard_image", "dataBase64:text, extension:text", M, false},
    {"list_drives", "", K, false},
    {"list_directory", "path:text", K, false},
    {"show_in_folder", "path:text", K, false},
    {"fs_delete", "path:text", K, false},
    {"fs_rename", "path:text, newName:text", K, false},
    {"fs_paste", "action:text, srcPath:text, targetDir:text", K, false},
    {"list_jsdos_bundles", "", M, false},
    {"read_jsdos_bundle", "path:text", M, false},
    {"save_jsdos_bundle", "name:text, data:bytes", M, false},
    {"load_tasks", "", M, false},
    {"save_tasks", "data:text", M, false},
    // Off the main thread on purpose: a locked keyring may hold the call
    // while the desktop asks the user to unlock it.
    {"save_password", "host:text, username:text, password:text", K, false},
    {"load_password", "host:text, username:text", K, false},
    {"delete_password", "host:text, username:text", K, false},
    {"open_url", "url:text", M, false},
    {"check_skill_installed", "name:text", M, false},
    {"write_skill_file", "relPath:text, bytes:bytes", M, false},
    {"check_lumzid_report_exists", "", M, false},
    {"check_lumzid_report_mtime", "", M, false},
    {"enable_multi_agent_mode", "workspace:text, tools:text list", K, false},
    {"disable_multi_agent_mode", "workspace:text", M, false},
    {"start_hyper_agent_server", "", K, false},
    {"get_hyper_agent_endpoint", "", K, false},
};

std::string describe_args(const std::vector<ArgSpec>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    out += a.key;
    out += ':';
    switch (a.type) {
      case ArgType::Text:
        out += "text";
        break;
      case ArgType::U16:
        out += "u16";
        break;
      case ArgType::Bytes:
        out += "bytes";
        break;
      case ArgType::TextList:
        out += "text list";
        break;
    }
    if (a.optional) out += '?';
  }
  return out;
}

// Keeps the rows as they are registered, without dispatching anything.
struct CollectedRows final : CommandRegistry {
  std::vector<CommandRow> rows;
  void add(CommandRow row) override { rows.push_back(std::move(row)); }
};

std::map<std::string, size_t> table_positions() {
  std::map<std::string, size_t> pos;
  for (size_t i = 0; i < std::size(kTable); ++i) pos[kTable[i].name] = i;
  return pos;
}

class CommandTableTest : public ::testing::Test {
 protected:
  Runtime runtime{1, 1};
  ProgramState state{runtime.io()};
};

TEST_F(CommandTableTest, JoinedTableIsTheCommandTable) {
  CollectedRows joined;
  register_program_commands(joined, state);
  ASSERT_EQ(std::size(kTable), 43u);

  std::map<std::string, const CommandRow*> by_name;
  for (const auto& row : joined.rows)
    EXPECT_TRUE(by_name.emplace(row.name, &row).second) << row.name << " is declared twice";
  std::set<std::string> expected_names, joined_names;
  for (const auto& e : kTable) expected_names.insert(e.name);
  for (const auto& [name, row] : by_name) joined_names.insert(name);
  EXPECT_EQ(joined_names, expected_names);

  for (const auto& e : kTable) {
    SCOPED_TRACE(e.name);
    auto it = by_name.find(e.name);
    if (it == by_name.end()) continue;  // reported above
    const CommandRow& row = *it->second;
    EXPECT_EQ(describe_args(row.args), e.args);
    auto kind = [](Runs r) { return r == Runs::Task ? "task" : "main thread"; };
    EXPECT_STREQ(kind(row.runs), kind(e.runs));
    EXPECT_EQ(row.needs_window, e.window);
  }

  // The real dispatcher takes the joined table as it is.
  testing::HeadlessApp app(runtime);
  Dispatcher dispatcher(app);
  register_program_commands(dispatcher, state);
  EXPECT_EQ(dispatcher.rows().size(), 43u);
}

// Every row the modules declare has a body and is a row of the table. (The
// order of registration follows the modules, which the table interleaves.)
TEST_F(CommandTableTest, EveryDeclaredRowIsBuilt) {
  CollectedRows joined;
  register_program_commands(joined, state);
  auto pos = table_positions();
  ASSERT_EQ(joined.rows.size(), pos.size());
  for (const auto& row : joined.rows) {
    EXPECT_TRUE(row.built()) << row.name << " is declared by a module without a body";
    EXPECT_TRUE(pos.count(row.name)) << row.name << " is not a row of the table";
  }
}

// Every command the page invokes (outside its tests) is in the table.
TEST(PageCommands, EveryPageCallNamesACommandOfTheTable) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ZORVIK_SOURCE_DIR) / "src-ui" / "src";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::set<std::string> known;
  for (const auto& e : kTable) known.insert(e.name);

  // invoke("name", ...) and invoke<Type>("name", ...)
  const std::regex call(R"re(\binvoke\s*(?:<[^()]*>)?\s*\(\s*"([^"]+)")re");
  std::map<std::string, std::string> called;  // name -> first file
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".ts" && ext != ".tsx") continue;
    if (path.find(".test.") != std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator();
         ++it) {
      std::string name = (*it)[1];
      if (name.rfind("plugin:", 0) == 0) continue;  // the shell's own plugin commands
      called.emplace(name, path);
    }
  }
  // The scan itself works: the page starts terminals and reveals its window.
  EXPECT_TRUE(called.count("mird_terminal_start"));
  EXPECT_TRUE(called.count("show_main_window"));
  for (const auto& [name, path] : called)
    EXPECT_TRUE(known.count(name)) << path << " calls " << name << ", which is not a command";
}

}  // namespace
}  // namespace zorvik
