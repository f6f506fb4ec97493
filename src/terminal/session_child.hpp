#pragma once
// The child at the head of a terminal session, and how a session ends.
//
// The child leads a session of its own (setsid), so every process it starts
// carries its pid as their session id, whatever process group a shell's job
// control puts them in. Closing the terminal hangs up only its foreground
// job, and a program that ignores the hangup would outlive its pane (and,
// with permissions off, go on acting), so ending a session escalates over
// every process of the session: SIGHUP, a short grace, SIGTERM, another
// grace, then SIGKILL repeated until the session is empty, each wait
// bounded. Signals go to the session's process groups as a whole, which a
// job cannot slip past by forking.
//
// A session id names our session only while its number cannot be given to
// another process: while the leader, whose pid it is, has not been reaped.
// So the exit watcher learns of the leader's end without reaping it, and the
// leader is reaped only once the session has been ended; no signal goes out
// after that.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace zorvik {

inline constexpr std::chrono::milliseconds kHangupGrace{2000};
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};
// How long SIGKILL is repeated: after that only a process in an
// uninterruptible wait, or one that is not ours to signal (a set-user-id
// program), is still there.
inline constexpr std::chrono::milliseconds kKillGrace{1000};

class SessionChild {
 public:
  // Tracks `pid` (a session leader this process started) until it is reaped.
  static std::shared_ptr<SessionChild> track(pid_t pid);

  pid_t pid() const { return pid_; }

  // For the exit watcher: waits until the leader has ended. The exit status,
  // 128 + the signal for a child ended by a signal, or an error text. The
  // leader is reaped here only when the session has already been ended;
  // otherwise `end` reaps it.
  std::variant<int, std::string> wait_exit();

  // Kills every process of the session and reaps the leader at once (a
  // session that could not be set up).
  void discard();

  // Sends `sig` to every process of the session unless the leader is
  // reaped; false when it is.
  bool signal_all(int sig);

  // The escalation above, then the leader is reaped once it has ended.
  // Returns when the session is empty or SIGKILL has had its bounded wait.
  // Safe to call from several threads (one ending runs, the others wait for
  // it) and after the session is gone.
  void end(std::chrono::milliseconds hangup_grace = kHangupGrace,
           std::chrono::milliseconds terminate_grace = kTerminateGrace,
           std::chrono::milliseconds kill_grace = kKillGrace);

  bool reaped();
  // True once `end` has run to its finish.
  bool ended();

 private:
  explicit SessionChild(pid_t pid) : pid_(pid) {}
  // Called with `mutex_` held.
  bool signal_all_locked(int sig);
  // True once no process of the session is left (a leader that ended but
  // is not yet reaped does not count) within `d`.
  bool wait_empty_for(std::chrono::milliseconds d);
  // Sends SIGKILL to the session again and again until it is empty (true)
  // or `d` has passed.
  bool kill_until_empty(std::chrono::milliseconds d);
  // Reaps the leader when it has ended and the session has been ended.
  void reap_when_done();

  const pid_t pid_;
  std::mutex end_mutex_;  // one ending at a time
  std::mutex mutex_;
  std::condition_variable cv_;
  bool exited_ = false;  // the leader has ended (maybe not reaped yet)
  bool ended_ = false;   // `end` has finished
  bool reaped_ = false;
  // Every process group a look at the session found. One look at /proc can
  // miss a job that forks and exits in a loop (its next process may take a
  // number the look has already passed, or come after the last directory
  // entry it read), so a session counts as empty only once these groups
  // are gone as well.
  std::vector<pid_t> groups_;
};

// Ends every session still running, all at once, and returns when each is
// empty or has had SIGKILL and its bounded wait. For the program's end.
void end_all_session_children(std::chrono::milliseconds hangup_grace = kHangupGrace,
                              std::chrono::milliseconds terminate_grace = kTerminateGrace,
                              std::chrono::milliseconds kill_grace = kKillGrace);

}  // namespace zorvik
