// The set-up step installs the hooks and starts the hook server, each step
// running even when the one before it failed.
#include <gtest/gtest.h>

#include "server/program.hpp"
#include "server/startup.hpp"
#include "support/hook_test_util.hpp"

using namespace hooktest;

namespace {

struct SetupResult {
  uint16_t port;
  std::string log;
};

SetupResult run_setup() {
  // The watchdog thread that set-up starts keeps using the application for a
  // few seconds, so these live until the test program ends.
  auto* runtime = new zorvik::Runtime(2, 1);
  auto* state = new zorvik::ProgramState(runtime->io());
  auto* app = new TestApp(*runtime);
  testing::internal::CaptureStderr();
  zorvik::app_setup(*app, *state);
  return {state->hook.port.load(), testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(HookSetup, InstallsTheHooksThenStartsTheServer) {
  TempHome home;
  auto r = run_setup();
  ASSERT_NE(r.port, 0);
  EXPECT_EQ(r.log, "[hook-server] listening on 127.0.0.1:" + std::to_string(r.port) + "\n");
  EXPECT_TRUE(fs::exists(home.script()));
  EXPECT_NE(slurp(home.path() / ".claude" / "settings.json").find("zorvik-cli-hook.py"),
            std::string::npos);
  EXPECT_NE(slurp(home.path() / ".qwen" / "settings.json").find("zorvik-cli-hook.py"),
            std::string::npos);
}

TEST(HookSetup, ServerStartsWhenTheInstallerFails) {
  TempHome home;
  spit(home.path() / ".zorvik-cli", "");
  auto r = run_setup();
  ASSERT_NE(r.port, 0);
  EXPECT_EQ(r.log.rfind("[hook-installer] failed to write hook script: ", 0), 0u) << r.log;
  EXPECT_NE(r.log.find("\n[hook-server] listening on 127.0.0.1:" + std::to_string(r.port) + "\n"),
            std::string::npos)
      << r.log;
}

// Special files where the agents' settings belong (a FIFO no one writes to, a
// link to one, a device) must not hold up the start: each is left as it is
// with one line, the other agent's file is patched and the server starts.
TEST(HookSetup, SpecialFilesInPlaceOfSettingsNeitherBlockNorChange) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.parent_path() / "pipe").c_str(), 0644), 0);
         fs::create_symlink(p.parent_path() / "pipe", p);
       }},
      {"a character device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    fs::path claude = home.path() / ".claude" / "settings.json";
    fs::create_directories(claude.parent_path());
    c.make(claude);
    auto before = fs::status(claude).type();
    auto r = run_setup();
    ASSERT_NE(r.port, 0);
    EXPECT_EQ(r.log, "[hook-installer] failed to patch " + claude.string() +
                         ": cannot read the file: Not a regular file\n"
                         "[hook-server] listening on 127.0.0.1:" +
                         std::to_string(r.port) + "\n");
    EXPECT_EQ(fs::status(claude).type(), before);
    EXPECT_NE(slurp(home.path() / ".qwen" / "settings.json").find("zorvik-cli-hook.py"),
              std::string::npos);
  }
}
