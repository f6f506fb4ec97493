// Resuming a saved conversation: the checks on the tool and the token, the
// resumed agent's real command line and events, the older session left alone,
// and the saved list in `sessions.json` shortened only by the resumed entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "history/history_commands.hpp"
#include "history/saved_sessions.hpp"
#include "support/terminal_test_support.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

Json resume_args(const std::string& entry, const std::string& new_id, const std::string& tool,
                 const std::string& token, const std::string& cwd) {
  return Json{{"sessionId", entry}, {"savedSessionId", new_id},
              {"tool", tool},       {"sessionToken", token},
              {"cols", 80},         {"rows", 24},
              {"cwd", cwd}};
}

const std::string kUuid = "3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f";

TEST(ResumeCommandLine, ChecksToolAndToken) {
  struct Case {
    std::string tool, token;
    std::string error;  // empty: accepted
    std::vector<std::string> args;
  } cases[] = {
      {"claude", kUuid, "", {"--resume", kUuid}},
      {"gemini", kUuid, "", {"--resume", kUuid}},
      {"hermes", "20250614_101530_a1b2c3", "", {"--resume", "20250614_101530_a1b2c3"}},
      {"claude",
       "3F2B8C1D-5E6A-4B7C-8D9E-0A1B2C3D4E5F",
       "Invalid session token format for tool 'claude'",
       {}},
      {"claude",
       "--dangerously-skip-permissions",
       "Invalid session token format for tool 'claude'",
       {}},
      {"claude", kUuid + "\n", "Invalid session token format for tool 'claude'", {}},
      {"claude", kUuid + "; rm -rf ~", "Invalid session token format for tool 'claude'", {}},
      {"hermes", "20250614_101530_a1b2c3x", "Invalid session token format for tool 'hermes'", {}},
      {"hermes",
       "\xd9\xa0"
       "0250614_101530_a1b2c3",
       "Invalid session token format for tool 'hermes'",
       {}},
      {"codex", kUuid, "Unknown tool: codex", {}},
      {"opencode", "ses_1", "Unknown tool: opencode", {}},
      {"bash", kUuid, "Unknown tool: bash", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.token);
    ResumeRequest req;
    req.tool = c.tool;
    req.token = c.token;
    auto out = resume_command(req);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<ToolCommand>(out)) << std::get<std::string>(out);
      EXPECT_EQ(std::get<ToolCommand>(out).program, c.tool);
      EXPECT_EQ(std::get<ToolCommand>(out).args, c.args);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(out));
      EXPECT_EQ(std::get<std::string>(out), c.error);
    }
  }
}

class SavedList : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-saved-XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/.zorvik-cli";
  }
  void TearDown() override {
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  }
  std::string file() const { return dir + "/sessions.json"; }
  void put(const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(file(), std::ios::binary) << text;
  }
};

TEST_F(SavedList, RemovesOnlyTheResumedEntryKeepingTheRest) {
  put(R"([{"id":"a","name":"A","tool":"claude","cwd":"/a","session_token":null,"saved_at":"1",)"
      R"("file_path":null,"turn_count":null,"extra":{"kept":true}},)"
      R"({"id":"b","name":"B","tool":"hermes","cwd":"","saved_at":"2","zz":1,"aa":2},)"
      R"({"id":"a","name":"A2","tool":"claude","cwd":"","saved_at":"3","turn_count":4}])");
  chmod(file().c_str(), 0640);
  EXPECT_TRUE(remove_saved_session(dir, "a"));
  auto text = read_text(file());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"id\": \"b\",\n    \"name\": \"B\",\n    \"tool\": \"hermes\",\n"
            "    \"cwd\": \"\",\n    \"saved_at\": \"2\",\n    \"zz\": 1,\n    \"aa\": 2\n  }\n]");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SavedList, LeavesTheFileAsItWasWhenNothingIsRemovedOrItCannotBeRead) {
  const std::string cases[] = {
      R"([{"id":"b","name":"B","tool":"hermes","cwd":"","saved_at":"2"}])",  // no such entry
      "[{\"id\":\"a\",",                                                     // not JSON
      R"({"id":"a"})",                                                       // not a list
      R"([{"id":"a","name":"A","tool":"claude","cwd":"","saved_at":5}])",    // wrong type
      R"([{"id":"a","name":"A","tool":"claude","cwd":"","saved_at":"1","turn_count":-1}])",
      R"([{"id":"a","id":"a","name":"A","tool":"claude","cwd":"","saved_at":"1"}])",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    put(text);
    EXPECT_FALSE(remove_saved_session(dir, "a"));
    EXPECT_EQ(read_text(file()), text);
  }
  // No file: none is made, only the folder.
  std::filesystem::remove(file());
  EXPECT_FALSE(remove_saved_session(dir, "a"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// The real command through the dispatcher, with the fake agents on PATH.
TEST(ResumeSession, ResumedAgentRunsUnderTheNewIdBesideTheOldSession) {
  World& w = World::get();
  // A running session of another tab, which a resume must not touch.
  std::string old_dir = w.fresh_dir("old");
  setenv("FAKE_AGENT_RECORD", (old_dir + "/record.json").c_str(), 1);
  ASSERT_TRUE(w.call("mird_terminal_start", start_args("old-tab", "claude", old_dir)).ok);
  auto old_rec = wait_record(old_dir + "/record.json");
  ASSERT_TRUE(old_rec);

  std::filesystem::create_directories(w.home + "/.zorvik-cli");
  std::ofstream(w.home + "/.zorvik-cli/sessions.json")
      << R"([{"id":"claude_native_x","name":"A","tool":"claude","cwd":"","saved_at":"1"},)"
      << R"({"id":"keep","name":"B","tool":"claude","cwd":"","saved_at":"2"}])";

  std::string dir = w.fresh_dir("resume");
  setenv("FAKE_AGENT_RECORD", (dir + "/record.json").c_str(), 1);
  w.state->hook.port = 4321;  // as if the hook server were bound
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_resume",
                     resume_args("claude_native_x", "new-tab", "claude", kUuid, dir));
  w.state->hook.port = 0;
  unsetenv("FAKE_AGENT_RECORD");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value.is_null());

  auto rec = wait_record(dir + "/record.json");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["program"], "claude");
  EXPECT_EQ((*rec)["argv"], Json::array({"--resume", kUuid}));
  EXPECT_EQ((*rec)["cwd"], dir);
  // The hook variables name the new tab; no theme or locale is passed on.
  EXPECT_EQ((*rec)["env"]["ZORVIK_CLI_TAB_ID"], "new-tab");
  EXPECT_EQ((*rec)["env"]["ZORVIK_CLI_HOOK_PORT"], "4321");
  EXPECT_FALSE((*rec)["env"].contains("ZORVIK_CODE_THEME_MODE"));
  EXPECT_TRUE(w.app->sink.wait_output("new-tab", "Session ID", from));
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-cwd", "new-tab", from,
                                     [&](const Json& p) { return p["cwd"] == dir; }));

  EXPECT_TRUE(w.has_session("new-tab"));
  EXPECT_TRUE(w.has_session("old-tab"));
  EXPECT_TRUE(process_alive((*old_rec)["pid"].get<pid_t>()));

  auto saved = read_text(w.home + "/.zorvik-cli/sessions.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->find("claude_native_x"), std::string::npos);
  EXPECT_NE(saved->find("\"keep\""), std::string::npos);

  // A cwd that is no folder: the session starts at home, the text still reported.
  std::string missing = w.root + "/no/such/dir";
  from = w.app->sink.size();
  ASSERT_TRUE(w.call("mird_terminal_resume",
                     resume_args("e", "tab-3", "hermes", "20250614_101530_a1b2c3", missing))
                  .ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-cwd", "tab-3", from,
                                     [&](const Json& p) { return p["cwd"] == missing; }));
  EXPECT_TRUE(w.app->sink.wait_output("tab-3", "Session: 20250614_101530_a1b2c3", from));
}

TEST(ResumeSession, RefusedResumeStartsNothing) {
  World& w = World::get();
  struct Case {
    std::string tool, token, error;
  } cases[] = {
      {"claude", "3F2B8C1D-5E6A-4B7C-8D9E-0A1B2C3D4E5F",
       "Invalid session token format for tool 'claude'"},
      {"codex", kUuid, "Unknown tool: codex"},
  };
  for (const auto& c : cases) {
    Outcome o = w.call("mird_terminal_resume", resume_args("e", "refused", c.tool, c.token, ""));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(w.has_session("refused"));
  }
  // Without PATH entries for the program the spawn fails with the framed text.
  setenv("PATH", "/nonexistent", 1);
  Outcome o = w.call("mird_terminal_resume", resume_args("e", "nopath", "gemini", kUuid, ""));
  setenv("PATH", (fake_agents_dir() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error.rfind("Failed to resume: ", 0), 0u) << o.error;
  EXPECT_FALSE(w.has_session("nopath"));
}

}  // namespace
