/*
 * Gives the hook tests a throwaway HOME, whole-file read and write helpers, a child-process
 * runner, a loopback line listener and an application handle that records events. TempHome changes
 * HOME in this process's own environment, and run_process copies `environ` at call time, so
 * children inherit the temporary HOME unless `env` overrides it. LineCatcher's accept thread
 * records lines under a mutex until `finish` joins it and drains the connections still queued.
 * TestApp sends events to its public RecordingSink and runs main-thread work inline.
 */
#pragma once
// Shared by the hook installer and hook server tests: a temporary HOME, file
// helpers, a child-process runner and a recording application handle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "core/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "support/recording_sink.hpp"

// Read by run_process to copy the parent's current environment for the child.
extern char** environ;

namespace hooktest {

namespace fs = std::filesystem;

inline std::string fixture_dir() {
  return std::string(ZORVIK_SOURCE_DIR) + "/tests/fixtures/hooks";
}

// Unlike zorvik::testing::slurp, an unreadable file throws here instead of yielding "".
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state is checked after writing, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: replace_all("aa", "a", "ba") gives "baba".
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// A fresh HOME for one test; the old value comes back afterwards. `name`
// becomes part of the folder name (quotes, `$` and the like are allowed).
class TempHome {
 public:
  explicit TempHome(const std::string& name = "home") {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's with a unique suffix.
    std::string base = std::string(t && *t ? t : "/tmp") + "/zorvik-hooktest-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    // HOME sits one level below the unique root, so an odd `name` stays inside it and removing the
    // root cleans up everything.
    home_ = root_ / name;
    fs::create_directories(home_);
    // A HOME that was absent before is unset again afterwards, not set to an empty value.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    setenv("HOME", home_.c_str(), 1);
  }
  ~TempHome() {
    if (old_home_)
      setenv("HOME", old_home_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(root_, ec);
  }
  const fs::path& path() const { return home_; }
  const fs::path& root() const { return root_; }
  fs::path script() const { return home_ / ".zorvik-cli" / "hooks" / "zorvik-cli-hook.py"; }

 private:
  fs::path root_, home_;
  std::optional<std::string> old_home_;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out, err;
};

// Runs argv with the current environment plus/minus `env` (an empty value
// removes the variable), feeding `input` on standard input.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                                 const std::map<std::string, std::string>& env = {},
                                 const std::string& cwd = {}) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // The key is the text before the first '='; a variable named in `env` is left out here and
    // re-added below only when its value is non-empty.
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envs.push_back(kv);
  }
  for (auto& [k, v] : env)
    if (!v.empty()) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The directory change happens only in the child; this process keeps its own working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed at once so that each read sees end-of-file once the child is done.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("spawn failed");
  }
  // The input is small; a child that exits early must not kill us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
    // On a failed or zero-length write the rest of `input` is dropped, and the child then sees its
    // input end.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  ProcessResult r;
  // Both pipes are polled together, so a child that fills one pipe while this code waits on the
  // other cannot stall both sides.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up with no data makes read return 0, which closes that pipe; poll skips entries
      // whose fd is negative.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A bare TCP listener on 127.0.0.1 standing in for the hook server: it records
// every line it receives (up to the first line feed or the end) and answers
// "{}\n". `finish` stops it and also collects connections still queued.
class LineCatcher {
 public:
  LineCatcher() {
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. Because the
    // listener is non-blocking, the drain in `finish` ends as soon as the queue is empty.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener failed");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms timeout bounds how long the thread takes to notice `stop_`.
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) serve(c, true);
      }
    });
  }
  ~LineCatcher() {
    if (thread_.joinable()) finish();
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> finish() {
    stop_ = true;
    thread_.join();
    for (;;) {
      // Connections accepted here are non-blocking and get no reply, so only data that has already
      // arrived is recorded.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      serve(c, false);
    }
    ::close(fd_);
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  void serve(int c, bool reply) {
    std::string line;
    char ch;
    // Reading one byte at a time consumes nothing past the first line feed; the stored line keeps
    // that '\n'.
    while (::recv(c, &ch, 1, 0) == 1) {
      line += ch;
      if (ch == '\n') break;
    }
    {
      std::lock_guard lock(m_);
      lines_.push_back(line);
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and the result
    // is ignored.
    if (reply) (void)!::send(c, "{}\n", 3, MSG_NOSIGNAL);
    ::close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the accept thread reads it while `finish` sets it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards `lines_`, which `serve` appends to from the accept thread and from `finish`.
  std::mutex m_;
  std::vector<std::string> lines_;
};

using zorvik::testing::RecordingSink;

// Has no windows and ignores exit. run_on_main runs the function at once on the calling thread, so
// posted work is finished before the call returns.
class TestApp final : public zorvik::AppHandle {
 public:
  explicit TestApp(zorvik::Runtime& rt) : rt_(rt) {}
  zorvik::EventSink& events() override { return sink; }
  zorvik::Runtime& runtime() override { return rt_; }
  std::shared_ptr<zorvik::WindowHandle> window(const std::string&) override { return nullptr; }
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  RecordingSink sink;

 private:
  zorvik::Runtime& rt_;
};

}  // namespace hooktest
