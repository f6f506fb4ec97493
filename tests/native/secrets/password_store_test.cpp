// Saved passwords against a real secret service: a private D-Bus session
// with gnome-keyring in a temporary HOME, each command run through
// zorvik-invoke so every call is a fresh run of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildRun;
using testing::read_line;
using testing::run_child;
using testing::start_child;
using testing::stop_child;

constexpr const char* kKeyringPassword = "keyring-test-pass";

// A session bus with no service folders: nothing is started on demand, so a
// call that reaches no keyring fails at once, and no unlock prompt can open a
// window on the test's display and wait there.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class PasswordStoreTest : public ::testing::Test {
 protected:
  fs::path home;
  std::string bus;
  Child dbus, keyring;

  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + home.string(), "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR=" + (home / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus};
  }

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::ofstream(home / "bus.conf") << kBusConfig;
    dbus = start_child({"dbus-daemon", "--config-file=" + (home / "bus.conf").string(),
                        "--print-address=1", "--nofork"},
                       {"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(dbus.pid, 0) << "dbus-daemon did not start";
    bus = read_line(dbus.stdout_fd);
    ASSERT_FALSE(bus.empty()) << "dbus-daemon printed no address";
    start_keyring(true);
  }

  void TearDown() override {
    stop_child(keyring);
    stop_child(dbus);
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Starts gnome-keyring's secret service, unlocked with the test password
  // or left locked, and waits until it answers on the bus.
  void start_keyring(bool unlock) {
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring = start_child(argv, env());
    ASSERT_GT(keyring.pid, 0) << "gnome-keyring-daemon did not start";
    if (unlock) {
      ASSERT_EQ(write(keyring.stdin_fd, kKeyringPassword, strlen(kKeyringPassword)),
                static_cast<ssize_t>(strlen(kKeyringPassword)));
    }
    close(keyring.stdin_fd);
    keyring.stdin_fd = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto r = invoke("load_password", R"({"host":"probe","username":"probe"})");
      if (r.out.find("Secret store unavailable") == std::string::npos) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "keyring never answered: " << r.out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void restart_keyring_locked() {
    stop_child(keyring);
    start_keyring(false);
  }

  ChildRun invoke(const std::string& cmd, const std::string& args,
                  std::vector<std::string> env_override = {}) const {
    std::string exe = ZORVIK_BINARY_DIR;
    exe.append("/zorvik-invoke");
    return run_child({exe, cmd, args}, env_override.empty() ? env() : env_override);
  }
};

TEST_F(PasswordStoreTest, SavedPasswordSurvivesRestartsUntilDeleted) {
  const std::string who = R"("host":"build.example.org","username":"deploy")";
  const std::string secret = "p@ss:w\\\"ord \u00fc";  // JSON text of p@ss:w"ord ü
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "null\n");
  EXPECT_EQ(invoke("delete_password", "{" + who + "}").out, "null\n") << "deleting nothing";

  auto saved = invoke("save_password", "{" + who + R"(,"password":")" + secret + "\"}");
  EXPECT_EQ(saved.out, "null\n") << saved.err;
  EXPECT_EQ(saved.err.find("p@ss"), std::string::npos) << "the password reached a log line";

  // Another run of the program finds it; the same account of another host
  // does not.
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "\"" + secret + "\"\n");
  EXPECT_EQ(invoke("load_password", R"({"host":"other.example.org","username":"deploy"})").out,
            "null\n");
  EXPECT_EQ(invoke("load_password", R"({"host":"build.example.org","username":"Deploy"})").out,
            "null\n")
      << "names are kept as sent, not lower-cased";

  // Saving again replaces the one entry.
  EXPECT_EQ(invoke("save_password", "{" + who + R"(,"password":"second"})").out, "null\n");
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "\"second\"\n");
  EXPECT_EQ(invoke("delete_password", "{" + who + "}").out, "null\n");
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "null\n") << "one entry, all gone";
}

TEST_F(PasswordStoreTest, LockedKeyringIsAnErrorNotAMissingPassword) {
  const std::string who = R"("host":"10.0.0.7","username":"root")";
  ASSERT_EQ(invoke("save_password", "{" + who + R"(,"password":"kept"})").out, "null\n");
  restart_keyring_locked();

  // The entry is there but cannot be read, changed or removed.
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "ERR: Secret store is locked\n");
  EXPECT_EQ(invoke("delete_password", "{" + who + "}").out, "ERR: Secret store is locked\n");
  auto save = invoke("save_password", "{" + who + R"(,"password":"new-one"})");
  EXPECT_EQ(save.out.rfind("ERR: ", 0), 0u) << save.out;
  EXPECT_EQ(save.out.find("new-one"), std::string::npos) << "an error text echoed the password";

  // Unlocked again, the password saved before is still the one stored.
  stop_child(keyring);
  start_keyring(true);
  EXPECT_EQ(invoke("load_password", "{" + who + "}").out, "\"kept\"\n");
}

TEST_F(PasswordStoreTest, NoSessionBusIsAClearError) {
  auto e = env();
  e.back() = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-such-bus").string();
  for (const char* cmd : {"load_password", "delete_password"}) {
    auto r = invoke(cmd, R"({"host":"h","username":"u"})", e);
    EXPECT_EQ(r.out.rfind("ERR: Secret store unavailable: ", 0), 0u) << cmd << ": " << r.out;
  }
  auto r = invoke("save_password", R"({"host":"h","username":"u","password":"hush-42"})", e);
  EXPECT_EQ(r.out.rfind("ERR: Secret store unavailable: ", 0), 0u) << r.out;
  EXPECT_EQ((r.out + r.err).find("hush-42"), std::string::npos);
}

}  // namespace
}  // namespace zorvik
