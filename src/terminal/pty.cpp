#include "terminal/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "terminal/session_members.hpp"

namespace zorvik {

std::variant<std::shared_ptr<PtyChannel>, std::string> PtyChannel::open(uint16_t cols,
                                                                        uint16_t rows) {
  FdGuard master{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (master.fd < 0) return os_error_text(errno);
  // The descriptor must never reach another child: make sure of close-on-exec
  // even where the flag was not honoured at open.
  int fdflags = fcntl(master.fd, F_GETFD);
  if (fdflags < 0 || !(fdflags & FD_CLOEXEC)) {
    if (fdflags < 0 || fcntl(master.fd, F_SETFD, fdflags | FD_CLOEXEC) < 0)
      return os_error_text(errno);
  }
  if (grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) return os_error_text(errno);
  char name[128];
  if (int rc = ptsname_r(master.fd, name, sizeof name); rc != 0) return os_error_text(rc);
  int fl = fcntl(master.fd, F_GETFL);
  if (fl < 0 || fcntl(master.fd, F_SETFL, fl | O_NONBLOCK) < 0) return os_error_text(errno);
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (ioctl(master.fd, TIOCSWINSZ, &ws) != 0) return os_error_text(errno);
  FdGuard wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wake.fd < 0) return os_error_text(errno);

  std::shared_ptr<PtyChannel> ch(new PtyChannel());
  ch->master_ = master.release();
  ch->wake_ = wake.release();
  ch->secondary_path_ = name;
  return ch;
}

PtyChannel::~PtyChannel() {
  if (master_ >= 0) ::close(master_);
  if (wake_ >= 0) ::close(wake_);
}

void PtyChannel::wake() {
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(wake_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void PtyChannel::drain_wake() {
  uint64_t v;
  ssize_t n;
  do {
    n = ::read(wake_, &v, sizeof v);
  } while (n < 0 && errno == EINTR);
}

PtyChannel::ReadStatus PtyChannel::read(char* buf, size_t cap, size_t& got, std::string& error) {
  got = 0;
  for (;;) {
    if (hung_up_.load()) return ReadStatus::Closed;
    bool want_out;
    {
      std::lock_guard lock(input_mutex_);
      want_out = !queued_.empty();
    }
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                     {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      return ReadStatus::Error;
    }
    if (fds[1].revents) {
      drain_wake();
      if (hung_up_.load()) return ReadStatus::Closed;
    }
    if (fds[0].revents & POLLOUT) {
      std::lock_guard lock(input_mutex_);
      flush_queue_locked();
    }
    if (fds[0].revents & POLLNVAL) {
      error = os_error_text(EBADF);
      return ReadStatus::Error;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(master_, buf, cap);
      if (n > 0) {
        got = static_cast<size_t>(n);
        // Take what else the terminal holds now, so a flood costs one
        // hand-off per full buffer instead of one per kernel chunk. An end or an
        // error met here is met again by the next call.
        while (got < cap) {
          ssize_t more = ::read(master_, buf + got, cap - got);
          if (more <= 0) break;
          got += static_cast<size_t>(more);
        }
        return ReadStatus::Data;
      }
      if (n == 0) return ReadStatus::Eof;
      if (errno == EAGAIN || errno == EINTR) continue;
      error = os_error_text(errno);
      return ReadStatus::Error;
    }
  }
}

void PtyChannel::reader_stopped() {
  std::lock_guard lock(input_mutex_);
  reader_gone_ = true;
  queued_.clear();
  queued_bytes_ = 0;
  queued_front_off_ = 0;
}

std::optional<std::string> PtyChannel::write_now_locked(std::string_view& data) {
  while (!data.empty()) {
    ssize_t n = ::write(master_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    return os_error_text(n < 0 ? errno : EIO);
  }
  return std::nullopt;
}

void PtyChannel::flush_queue_locked() {
  while (!queued_.empty()) {
    std::string_view rest(queued_.front());
    rest.remove_prefix(queued_front_off_);
    size_t before = rest.size();
    auto err = write_now_locked(rest);
    size_t written = before - rest.size();
    queued_bytes_ -= written;
    if (err) {
      write_error_ = *err;
      queued_.clear();
      queued_bytes_ = 0;
      queued_front_off_ = 0;
      return;
    }
    if (!rest.empty()) {
      queued_front_off_ += written;
      return;  // the terminal is full again
    }
    queued_.pop_front();
    queued_front_off_ = 0;
  }
}

std::optional<std::string> PtyChannel::write(std::string_view data) {
  std::lock_guard lock(input_mutex_);
  if (hung_up_.load() || reader_gone_) return std::string("the terminal is closed");
  if (write_error_) return *write_error_;
  if (data.empty()) return std::nullopt;
  if (queued_bytes_ + data.size() > kMaxQueuedInput)
    return std::string("the terminal is not reading its input (") + std::to_string(queued_bytes_) +
           " bytes waiting)";
  if (queued_.empty()) {
    if (auto err = write_now_locked(data)) return err;
    if (data.empty()) return std::nullopt;
  }
  // Keep the order: everything after a queued byte waits behind it.
  queued_.emplace_back(data);
  queued_bytes_ += data.size();
  wake();  // the reader adds the master to its write set
  return std::nullopt;
}

std::optional<std::string> PtyChannel::resize(uint16_t cols, uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<pid_t> PtyChannel::foreground_group() const {
  pid_t group = tcgetpgrp(master_);
  if (group <= 0) return std::nullopt;
  return group;
}

namespace {

// The program file a process runs; empty once it has ended or when it
// cannot be read.
std::string program_file(pid_t pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ChannelMaster::ChannelMaster(std::shared_ptr<PtyChannel> ch, pid_t shell)
    : ch_(std::move(ch)), shell_(shell) {
  // Read once the shell runs: the spawn returns only after its exec.
  if (shell_ > 0) shell_program_ = program_file(shell_);
}

bool ChannelMaster::runs_program() {
  if (ch_->hung_up()) return false;
  if (shell_ < 0) return true;
  // A shell at its prompt holds the foreground itself; a job it runs (an
  // editor, a build) holds it in a group of its own.
  auto group = ch_->foreground_group();
  if (!group) return false;
  if (*group != shell_) return true;
  // The shell has replaced itself with a program (`exec ssh host`).
  std::string now = program_file(shell_);
  if (!now.empty() && !shell_program_.empty() && now != shell_program_) return true;
  // With job control off, a job runs in the shell's own group: any live
  // process there besides the shell is one (a background job of such a
  // shell too, which closing the terminal ends all the same).
  auto members = live_session_members(shell_);
  if (!members) return false;
  for (pid_t pid : *members) {
    if (pid == shell_) continue;
    auto st = read_process_stat(pid);
    if (st && st->pgrp == shell_) return true;
  }
  return false;
}

void PtyChannel::hang_up() {
  if (!hung_up_.exchange(true)) wake();
}

std::variant<pid_t, std::string> spawn_on_pty(const PtyChannel& pty, const ChildSpec& spec) {
  if (spec.argv.empty()) return std::string("no program to start");
  FileActions fa;
  // Opened after setsid, without O_NOCTTY: it becomes the controlling terminal.
  posix_spawn_file_actions_addopen(&fa.fa, 0, pty.secondary_path().c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa.fa, 0, 2);
  FdGuard moved;
  int first_closed = 3;
  if (spec.fd3 >= 0) {
    int src = spec.fd3;
    if (src == 3) {  // dup2 onto itself would keep close-on-exec set
      moved.fd = fcntl(src, F_DUPFD_CLOEXEC, 10);
      if (moved.fd < 0) return os_error_text(errno);
      src = moved.fd;
    }
    posix_spawn_file_actions_adddup2(&fa.fa, src, 3);
    first_closed = 4;
  }
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, first_closed);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd->c_str());
  SpawnAttr attr(POSIX_SPAWN_SETSID);
  CVector argv(spec.argv), envp(spec.env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, spec.argv[0].c_str(), &fa.fa, &attr.attr, argv.ptrs.data(),
                        envp.ptrs.data());
  if (rc != 0) return "Unable to spawn " + spec.argv[0] + ": " + os_error_text(rc);
  return pid;
}

}  // namespace zorvik
