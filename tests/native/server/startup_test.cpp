/*
 * Checks the import of PATH from the user's login shell, and the environment defaults, using fake
 * login shells: small sh scripts in a temporary folder that print around the value, fail, hang or
 * answer as fish would. login_shell_path runs such a shell within a time limit and returns the
 * PATH it reports, or nothing. login_shell_path_import and LoginShellPathImport write that value
 * into this process's PATH. Tests that change PATH or SHELL put the old values back, since the
 * environment is shared by the whole test process.
 */
#include "server/startup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zorvik {
namespace {

class FakeShells : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-shells-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A stand-in login shell: `body` runs with the real sh; "$2" is the command text.
  std::string shell(const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    // owner_all replaces the mode with read, write and execute for the owner only, which is enough
    // for the script to run as a shell.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
};

// Only a file named exactly fish gets fish's command text; names that merely contain fish, such as
// fish3 or myfish, get the POSIX text that quotes "$PATH".
TEST_F(FakeShells, CommandTextDependsOnTheShellsFileName) {
  EXPECT_NE(login_shell_path_command("/usr/bin/fish").find("string join : -- $PATH"),
            std::string::npos);
  for (const char* other : {"/bin/bash", "/usr/bin/fish3", "/usr/bin/myfish", "/bin/sh"}) {
    SCOPED_TRACE(other);
    auto cmd = login_shell_path_command(other);
    EXPECT_EQ(cmd.find("string join"), std::string::npos);
    EXPECT_NE(cmd.find("\"$PATH\""), std::string::npos);
  }
}

struct ImportCase {
  const char* name;
  const char* body;
  std::optional<std::string> expected;
};

TEST_F(FakeShells, ImportTakesOnlyTheMarkedValue) {
  // A value is kept only when the shell succeeds and the value is non-empty and holds a colon:
  // "fails" prints a good value, then exits 1, and still yields nothing, while output after the
  // value, as in "trailing", is ignored.
  const ImportCase cases[] = {
      // Login scripts that print around the value do not corrupt it.
      {"greeting",
       "echo 'Welcome to host!'; PATH=/opt/a/bin:/usr/bin; export PATH; exec /bin/sh -c \"$2\"; ",
       "/opt/a/bin:/usr/bin"},
      {"trailing", "PATH='/x:/y'; export PATH; /bin/sh -c \"$2\"; echo; echo bye", "/x:/y"},
      {"nocolon", "PATH=/only; export PATH; exec /bin/sh -c \"$2\"", std::nullopt},
      {"empty", "PATH=; export PATH; exec /bin/sh -c \"$2\"", std::nullopt},
      {"fails", "PATH=/x:/y; export PATH; /bin/sh -c \"$2\"; exit 1", std::nullopt},
      {"silent", "exit 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_shell_path(shell(c.name, c.body), 10s), c.expected);
  }
  // fish gets its own command text; emulate its answer.
  auto fish = shell("fish",
                    "case \"$2\" in *'string join : -- $PATH'*) printf '%s' "
                    "__ZORVIK_PATH_BEGIN__; printf '/f/bin\\n/g/bin\\n' | paste -sd: ; printf '%s' "
                    "__ZORVIK_PATH_END__ ;; *) exit 3 ;; esac");
  // The emulation wraps the value in the markers itself and joins two lines with paste, giving
  // /f/bin:/g/bin; any other command text makes it exit 3.
  EXPECT_EQ(login_shell_path(fish, 10s), "/f/bin:/g/bin");
  EXPECT_EQ(login_shell_path((dir / "missing-shell").string(), 10s), std::nullopt);
}

// A process counts as gone when its /proc entry is missing or its state is Z (a zombie). The state
// letter sits two characters after the last ')', which rfind finds even if the command name holds
// parentheses: in "123 (sleep) Z" the ')' is at 10 and the 'Z' at 12.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(FakeShells, HangingShellIsKilledWithItsChildren) {
  fs::path pids = dir / "pids";
  // The shell records its own pid and then its background sleep's pid, and waits, so it never
  // answers.
  auto hang = shell(
      "hang", "echo $$ > " + pids.string() + "; sleep 60 & echo $! >> " + pids.string() + "; wait");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(login_shell_path(hang, 500ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the import must give up";
  std::ifstream in(pids);
  pid_t shell_pid = 0, sleep_pid = 0;
  in >> shell_pid >> sleep_pid;
  ASSERT_GT(sleep_pid, 0);
  // Polls up to 2000 times 10ms, 20 seconds in all, since the killed sleep may take a moment to
  // go.
  for (int i = 0; i < 2000 && !process_gone(sleep_pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(shell_pid));
  EXPECT_TRUE(process_gone(sleep_pid)) << "the shell's background job survived";
}

TEST_F(FakeShells, ImportReplacesPathOnlyOnSuccess) {
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string saved_shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
  setenv("SHELL", shell("good", "PATH=/p1:/p2; export PATH; exec /bin/sh -c \"$2\"").c_str(), 1);
  login_shell_path_import(10s);
  EXPECT_STREQ(std::getenv("PATH"), "/p1:/p2");
  setenv("PATH", saved_path.c_str(), 1);
  setenv("SHELL", shell("bad", "exit 1").c_str(), 1);
  login_shell_path_import(10s);
  EXPECT_EQ(std::getenv("PATH"), saved_path);
  setenv("SHELL", saved_shell.c_str(), 1);
}

// Run beside the window's start-up, the import touches PATH only when it is
// applied, on the applying thread, and gives the shell the environment as it
// was when the import began.
TEST_F(FakeShells, ImportBesideStartUpSetsPathOnlyWhenApplied) {
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string saved_shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
  setenv("ZK_SEEN", "at-start", 1);
  setenv("SHELL",
         shell("seen", "PATH=/q1:/q2-$ZK_SEEN; export PATH; exec /bin/sh -c \"$2\"").c_str(), 1);
  {
    // ZK_SEEN is changed after construction, so "at-start" in the result shows the shell got the
    // environment as it was at that moment.
    LoginShellPathImport import(10s);
    setenv("ZK_SEEN", "changed-later", 1);
    // However long the shell takes, PATH is not changed behind this thread.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(std::getenv("PATH"), saved_path);
    import.apply();
    EXPECT_STREQ(std::getenv("PATH"), "/q1:/q2-at-start");
    setenv("PATH", saved_path.c_str(), 1);
    import.apply();  // a second apply changes nothing
    EXPECT_EQ(std::getenv("PATH"), saved_path);
  }
  unsetenv("ZK_SEEN");
  setenv("SHELL", saved_shell.c_str(), 1);
}

TEST(EnvironmentDefaults, OnlyAbsentVariablesAreSet) {
  // Set but empty counts as present, so no default is applied; only unset variables get one.
  setenv("GDK_BACKEND", "", 1);  // set but empty: kept
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  apply_environment_defaults();
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  unsetenv("GDK_BACKEND");
  apply_environment_defaults();
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");
}

}  // namespace
}  // namespace zorvik
