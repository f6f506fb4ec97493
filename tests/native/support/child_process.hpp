#pragma once
// Starting helper programs from tests with an exact environment, reading
// what they print, and ending them: the private D-Bus session and keyring
// the secret-store tests need, and zorvik-invoke runs that stand for
// separate runs of the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zorvik::testing {

struct ChildRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

inline std::vector<char*> c_vector(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` (looked up on PATH) with exactly `env`, its standard input
// and output on pipes the caller gets, its errors discarded.
inline Child start_child(std::vector<std::string> argv, std::vector<std::string> env) {
  int in[2], out[2];
  Child c;
  if (pipe2(in, O_CLOEXEC) != 0) return c;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return c;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto a = c_vector(argv);
  auto e = c_vector(env);
  if (posix_spawnp(&c.pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  c.stdin_fd = in[1];
  c.stdout_fd = out[0];
  return c;
}

// Reads the child's output up to the first line break (or its end).
inline std::string read_line(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

inline void stop_child(Child& c) {
  if (c.stdin_fd >= 0) close(c.stdin_fd);
  if (c.stdout_fd >= 0) close(c.stdout_fd);
  c.stdin_fd = c.stdout_fd = -1;
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    int status;
    waitpid(c.pid, &status, 0);
  }
  c.pid = -1;
}

// Runs `argv` with exactly `env` to its end, collecting both outputs.
inline ChildRun run_child(std::vector<std::string> argv, std::vector<std::string> env) {
  ChildRun r;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  auto a = c_vector(argv);
  auto e = c_vector(env);
  pid_t pid;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    // Standard error is small; read it after the output has ended.
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return r;
}

}  // namespace zorvik::testing
