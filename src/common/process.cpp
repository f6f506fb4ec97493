/*
 * Starts and waits for child programs with `posix_spawnp`, never a shell. `CVector`, `FileActions`
 * and `SpawnAttr` hold the argument vector, the redirections of the standard streams, and a reset
 * of the signal mask and dispositions for each spawn. `run_quiet` waits for its child itself,
 * `spawn_detached` leaves the wait to a detached thread, and `run_and_capture` reads standard
 * output through a pipe before waiting with `wait_child`.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

// Passed to every spawn, so children get this process's current environment.
extern char** environ;

namespace zorvik {

std::string os_error_message(int err) {
  char buf[256];
  // The GNU `strerror_r` returns a pointer that may or may not be `buf`; it is copied into the
  // returned string before `buf` ends.
  return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) {
  return os_error_message(err) + " (os error " + std::to_string(err) + ")";
}

bool process_alive(uint64_t pid, bool exists_is_enough) {
  if (pid < 1 || pid > static_cast<uint64_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means the process exists but belongs to someone else.
  return exists_is_enough && errno == EPERM;
}

FdGuard::~FdGuard() {
  if (fd >= 0) ::close(fd);
}

CVector::CVector(const std::vector<std::string>& v) {
  ptrs.reserve(v.size() + 1);
  // The pointers point into `v`'s strings, so `v` must stay unchanged while `ptrs` is used.
  for (const auto& s : v) ptrs.push_back(const_cast<char*>(s.c_str()));
  // Exec needs a null pointer to end the vector.
  ptrs.push_back(nullptr);
}

SpawnAttr::SpawnAttr(short extra_flags) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their dispositions set, so they are left out of the set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these two flags, the mask and default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
}

SpawnAttr::~SpawnAttr() {
  posix_spawnattr_destroy(&attr);
}

FileActions::FileActions() {
  posix_spawn_file_actions_init(&fa);
}

FileActions::~FileActions() {
  posix_spawn_file_actions_destroy(&fa);
}

namespace {

void reap(pid_t pid) {
  int status = 0;
  // Retries only on EINTR; any other error ends the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<int> run_quiet(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  CVector argv(args);
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;  // signals the program ignores are not the child's to ignore
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv.ptrs[0], &fa.fa, &attr.attr, argv.ptrs.data(), environ);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // On an error other than EINTR, the result is nothing even though the child was started.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::optional<int> spawn_detached(const std::vector<std::string>& args) {
  if (args.empty()) return EINVAL;
  CVector argv(args);
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The program may block or handle signals for itself; the desktop tool it
  // starts must not inherit that.
  SpawnAttr attr;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv.ptrs[0], &fa.fa, &attr.attr, argv.ptrs.data(), environ);
  if (rc != 0) return rc;
  try {
    // Only the reaper thread waits for this pid, so it is waited for exactly once.
    std::thread(reap, pid).detach();
  } catch (...) {
    // No thread for the reaper: wait here rather than leave a zombie.
    reap(pid);
  }
  return std::nullopt;
}

std::variant<int, std::string> wait_child(pid_t pid) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    // A return other than `pid` that sets no errno is reported as ECHILD.
    return os_error_text(r < 0 ? errno : ECHILD);
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // For example, a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

std::optional<CaptureResult> run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int p[2];
  // Close-on-exec keeps the pipe out of other children; `dup2` onto descriptor 1 gives the child a
  // copy without that flag.
  if (pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  FdGuard rd{p[0]}, wr{p[1]};
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, wr.fd, 1);
  posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  SpawnAttr attr(0);
  CVector av(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &fa.fa, &attr.attr, av.ptrs.data(), environ) != 0)
    return std::nullopt;
  ::close(wr.release());
  CaptureResult res;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(rd.fd, buf, sizeof buf);
    if (n > 0) {
      // Reading goes on past the cap so the child never blocks on a full pipe. Because the cap is
      // checked before each append, the output can pass 1 MiB by up to 4095 bytes.
      if (res.out.size() < (1u << 20)) res.out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  auto st = wait_child(pid);
  // An error text or a code of 128 or more, which includes a normal exit such as 130, leaves
  // `status` at -1.
  if (auto* code = std::get_if<int>(&st); code && *code < 128) res.status = *code;
  return res;
}

}  // namespace zorvik
