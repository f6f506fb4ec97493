// The set-up step installs the hooks and starts the hook server, each step
// running even when the one before it failed.
#include <gtest/gtest.h>

#include "hook_test_util.hpp"
#include "server/app_state.hpp"
#include "server/startup.hpp"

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
  auto* state = new zorvik::AppState(runtime->io());
  auto* app = new TestApp(*runtime);
  testing::internal::CaptureStderr();
  zorvik::app_setup(*app, *state);
  return {state->hook_port.load(), testing::internal::GetCapturedStderr()};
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
