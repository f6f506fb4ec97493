#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/dispatcher.hpp"
#include "history/native_session_file.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
#include "tool_detection/tool_detection.hpp"

namespace fs = std::filesystem;

namespace zorvik {
namespace {

class TempHome : public ::testing::Test {
 protected:
  fs::path root, home;
  std::string saved_home, saved_path;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-home-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    fs::create_directories(home);
    saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home.c_str(), 1);
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(root);
  }
  fs::path write(const fs::path& rel, const std::string& content) {
    fs::path p = home / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

TEST_F(TempHome, ReadsOnlyConversationFilesOfTheAgents) {
  auto conv = write(".claude/projects/-home-me-proj/abc.jsonl", "{\"type\":\"user\"}\n");
  write(".claude/settings.json", "{\"hooks\":{}}");
  write(".claude/.credentials.json", "{\"token\":\"secret\"}");
  write(".codex/auth.json", "{\"key\":\"secret\"}");
  write(".codex/sessions/2026/12/01/rollout.jsonl", "codex\n");
  write(".hermes/sessions/session_1.json", "{}");
  write(".gemini/tmp/abc/chats/session.json", "{\"g\":1}");
  write(".local/share/opencode/storage/session/x/ses_1.json", "{\"id\":\"ses_1\"}");
  write(".local/share/opencode/auth.json", "{\"k\":1}");
  write(".claude/projects/p/upper.JSONL", "x");
  write(".claude/projects/p/bad.jsonl", std::string("\xff\xfe", 2));
  write(".claude/projects/p/nul.jsonl", std::string("{\"a\":1}\n\0{\"b\":2}\n", 16));
  write(".claude/projects/p/zeros.json", std::string(1 << 20, '\0'));
  fs::create_directories(home / ".claude/projects/p/dir.jsonl");
  auto outside = write("outside/secret.jsonl", "outside");
  fs::create_symlink(outside, home / ".claude/projects/p/link.jsonl");
  mkfifo((home / ".claude/projects/p/fifo.jsonl").c_str(), 0600);

  const std::string denied = "Access denied: path is outside allowed agent data directories";
  struct Case {
    std::string path;
    std::optional<std::string> text;  // expected content
    std::string error;                // expected error otherwise
  } cases[] = {
      {conv.string(), "{\"type\":\"user\"}\n", ""},
      {(home / ".codex/sessions/2026/../2026/12/01/rollout.jsonl").string(), "codex\n", ""},
      {(home / ".codex/sessions/../sessions/2026/12/01/rollout.jsonl").string(), "codex\n", ""},
      {(home / ".hermes/sessions/session_1.json").string(), "{}", ""},
      {(home / ".gemini/tmp/abc/chats/session.json").string(), "{\"g\":1}", ""},
      {(home / ".local/share/opencode/storage/session/x/ses_1.json").string(), "{\"id\":\"ses_1\"}",
       ""},
      {(home / ".claude/settings.json").string(), std::nullopt, denied},
      {(home / ".claude/.credentials.json").string(), std::nullopt, denied},
      {(home / ".codex/auth.json").string(), std::nullopt, denied},
      {(home / ".local/share/opencode/auth.json").string(), std::nullopt, denied},
      {(home / ".claude/projects/p/link.jsonl").string(), std::nullopt, denied},
      {outside.string(), std::nullopt, denied},
      {(home / ".claude/projects/p/upper.JSONL").string(), std::nullopt,
       "Only .jsonl and .json files are allowed"},
      {(home / ".claude/projects/p/missing.txt").string(), std::nullopt,
       "Only .jsonl and .json files are allowed"},
      {(home / ".claude/projects/p/.jsonl").string(), std::nullopt,
       "Only .jsonl and .json files are allowed"},
      {(home / ".claude/projects/p/missing.jsonl").string(), std::nullopt,
       "Invalid path: No such file or directory (os error 2)"},
      {(home / ".claude/projects/p/dir.jsonl").string(), std::nullopt,
       "Is a directory (os error 21)"},
      {(home / ".claude/projects/p/fifo.jsonl").string(), std::nullopt, "Not a regular file"},
      {(home / ".claude/projects/p/bad.jsonl").string(), std::nullopt,
       "stream did not contain valid UTF-8"},
      {(home / ".claude/projects/p/nul.jsonl").string(), std::nullopt,
       "Not a text file: the file contains NUL bytes"},
      {(home / ".claude/projects/p/zeros.json").string(), std::nullopt,
       "Not a text file: the file contains NUL bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome o = read_native_session(c.path);
    if (c.text) {
      ASSERT_TRUE(o.ok) << o.error;
      EXPECT_EQ(o.value.get<std::string>(), *c.text);
    } else {
      ASSERT_FALSE(o.ok);
      EXPECT_EQ(o.error, c.error);
    }
  }
}

TEST_F(TempHome, LinkedHomeDirectoryStillWorks) {
  auto conv = write(".claude/projects/p/a.jsonl", "hello");
  fs::path link = root / "linked-home";
  fs::create_directory_symlink(home, link);
  setenv("HOME", link.c_str(), 1);
  Outcome o = read_native_session((link / ".claude/projects/p/a.jsonl").string());
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value, "hello");
}

TEST_F(TempHome, OversizedFilesAreRefused) {
  auto big = write(".claude/projects/p/big.jsonl", "");
  fs::resize_file(big, kMaxNativeSessionBytes + 1);
  Outcome o = read_native_session(big.string());
  ASSERT_FALSE(o.ok);
  EXPECT_NE(o.error.find("File too large"), std::string::npos) << o.error;
}

// Through the real dispatcher: the call is settled from a blocking-pool
// thread, never from the one that dispatched it (the main thread in the
// program), and a file of NUL bytes is refused there.
TEST_F(TempHome, TheCommandReadsOffTheCallingThread) {
  auto zeros = write(".claude/projects/p/zeros.jsonl", std::string(4 << 20, '\0'));
  auto good = write(".claude/projects/p/good.jsonl", "{\"ok\":true}\n");
  Runtime runtime(2, 2);
  testing::HeadlessApp app(runtime);
  Dispatcher dispatcher(app);
  register_native_session_commands(dispatcher);
  struct Case {
    fs::path path;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {zeros, false, "Not a text file: the file contains NUL bytes"},
      {good, true, "{\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    testing::CallWaiter waiter;
    std::thread::id settled_on;
    std::mutex m;
    Call call;
    call.name = "read_native_session";
    call.args = Json{{"filePath", c.path.string()}};
    auto inner = waiter.resolver();
    call.resolve = [&, inner](Outcome o) {
      {
        std::lock_guard lock(m);
        settled_on = std::this_thread::get_id();
      }
      inner(std::move(o));
    };
    ASSERT_TRUE(dispatcher.dispatch(std::move(call)));
    ASSERT_TRUE(waiter.wait());
    std::lock_guard lock(m);
    EXPECT_NE(settled_on, std::this_thread::get_id());
    EXPECT_EQ(*waiter.ok, c.ok);
    EXPECT_EQ(c.ok ? waiter.value.get<std::string>() : waiter.error, c.text);
  }
  runtime.shutdown();
}

TEST_F(TempHome, ToolDetectionFollowsThePath) {
  fs::path bin = root / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"claude", "codex"}) {
    std::ofstream(bin / tool) << "#!/bin/sh\n";
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  fs::path tools = root / "tools";
  fs::create_directories(tools);
  fs::create_symlink("/usr/bin/which", tools / "which");

  setenv("PATH", (bin.string() + ":" + tools.string()).c_str(), 1);
  Json found = check_tools_installed();
  EXPECT_EQ(found, Json::parse(R"({"claude":true,"qwen":false,"hermes":false,"opencode":false,
                                   "codex":true,"gemini":false,"openclaw":false,"terminal":true})"));

  setenv("PATH", bin.c_str(), 1);  // `which` itself missing
  Json none = check_tools_installed();
  for (const char* tool : {"claude", "qwen", "hermes", "opencode", "codex", "gemini", "openclaw"})
    EXPECT_EQ(none[tool], false) << tool;
  EXPECT_EQ(none["terminal"], true);
}

}  // namespace
}  // namespace zorvik
