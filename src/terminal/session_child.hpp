#pragma once
// The child at the head of a terminal session, and how a session ends it.
//
// The child leads its own process group. Closing its terminal hangs it up,
// but a program that ignores the hangup would outlive its pane (and, with
// permissions off, go on acting), so ending a session escalates: SIGHUP to
// the group, a short grace, SIGTERM, another grace, SIGKILL.
//
// Signals go to the group only while its leader has not been reaped: until
// then the kernel cannot give the group's number to anyone else, so a late
// signal never reaches an unrelated program.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace zorvik {

inline constexpr std::chrono::milliseconds kHangupGrace{2000};
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};

class SessionChild {
 public:
  // Tracks `pid` (a session leader this process started) until it is reaped.
  static std::shared_ptr<SessionChild> track(pid_t pid);

  pid_t pid() const { return pid_; }

  // For the exit watcher: waits until the child has ended, then reaps it.
  // The exit status, 128 + the signal for a child ended by a signal, or an
  // error text.
  std::variant<int, std::string> wait_and_reap();

  // Kills the child and reaps it at once (a session that could not be set up).
  void discard();

  // Sends `sig` to the child's process group unless the child is reaped;
  // false when it is.
  bool signal_group(int sig);

  // The escalation above; returns once the child is reaped or SIGKILL was
  // sent. Safe to call from several threads and after the child is gone.
  void end(std::chrono::milliseconds hangup_grace = kHangupGrace,
           std::chrono::milliseconds terminate_grace = kTerminateGrace);

  bool reaped();

 private:
  explicit SessionChild(pid_t pid) : pid_(pid) {}
  // True once reaped within `d`.
  bool wait_reaped_for(std::chrono::milliseconds d);
  void mark_reaped();

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reaped_ = false;
};

// Ends every session child still running, all at once, and returns when each
// is reaped or has been sent SIGKILL. For the program's end.
void end_all_session_children(std::chrono::milliseconds hangup_grace = kHangupGrace,
                              std::chrono::milliseconds terminate_grace = kTerminateGrace);

}  // namespace zorvik
