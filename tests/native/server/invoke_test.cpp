// zorvik-invoke is how scripts and tests reach commands without a window.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Passed to posix_spawn so the child inherits this test process's environment unchanged.
extern char** environ;

namespace {

// Runs zorvik-invoke with the given args after the program path and captures only its standard
// output, through a pipe; returns the exit code, or -1 when the child did not exit normally,
// together with everything it printed.
std::pair<int, std::string> run_invoke(std::vector<std::string> args) {
  // Appended rather than built with operator+: GCC's -Warray-bounds misreads
  // the inlined concatenation of a string literal macro.
  std::string exe = ZORVIK_BINARY_DIR;
  exe.append("/zorvik-invoke");
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  // The child closes its copy of the read end, keeping just the duplicated write end as its
  // standard output.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end too, or read would never see end of file after the child
  // exits.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ZorvikInvoke, PrintsResultsAndErrors) {
  EXPECT_EQ(run_invoke({"show_main_window"}), std::make_pair(0, std::string("null\n")));
  EXPECT_EQ(run_invoke({"get_git_status"}),
            std::make_pair(1, std::string("ERR: Command get_git_status not found\n")));
  EXPECT_EQ(run_invoke({"mird_terminal_kill", "{}"}),
            std::make_pair(
                1, std::string("ERR: invalid args `sessionId` for command `mird_terminal_kill`: "
                               "command mird_terminal_kill missing required key sessionId\n")));
}

}  // namespace
