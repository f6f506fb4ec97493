#include "terminal/session_child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "terminal/pty.hpp"
#include "terminal/session_members.hpp"

namespace zorvik {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<SessionChild>> children;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread that uses it
  return *r;
}

int status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

}  // namespace

std::shared_ptr<SessionChild> SessionChild::track(pid_t pid) {
  std::shared_ptr<SessionChild> child(new SessionChild(pid));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.children, [](const auto& w) { return w.expired(); });
  r.children.push_back(child);
  return child;
}

std::variant<int, std::string> SessionChild::wait_exit() {
  // Wait without reaping: the leader's number must stay ours while the rest
  // of its session may still be signalled.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      int err = errno;
      {
        std::lock_guard lock(mutex_);
        exited_ = true;
        reaped_ = true;  // not our child any more: nothing of it to signal
      }
      cv_.notify_all();
      return os_error_text(err);
    }
  }
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
  }
  cv_.notify_all();
  reap_when_done();
  return status_of(info);
}

void SessionChild::reap_when_done() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_ || !exited_ || !ended_) return;
    wait_child(pid_);  // a zombie by now: this does not block
    reaped_ = true;
  }
  cv_.notify_all();
}

void SessionChild::discard() {
  std::lock_guard ending(end_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      signal_all_locked(SIGKILL);
      wait_child(pid_);
      reaped_ = true;
      exited_ = true;
      ended_ = true;
    }
  }
  cv_.notify_all();
}

bool SessionChild::reaped() {
  std::lock_guard lock(mutex_);
  return reaped_;
}

bool SessionChild::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool SessionChild::signal_all_locked(int sig) {
  if (reaped_) return false;
  if (!signal_session(pid_, sig, &groups_)) {
    // Without /proc the session cannot be listed: its leader's group is
    // what can still be reached.
    ::kill(-pid_, sig);
  }
  return true;
}

bool SessionChild::signal_all(int sig) {
  std::lock_guard lock(mutex_);
  return signal_all_locked(sig);
}

bool SessionChild::wait_empty_for(std::chrono::milliseconds d) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + d;
  auto pause = std::chrono::milliseconds(5);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (reaped_) return true;
    auto members = live_session_members(pid_, &groups_);
    bool empty = members ? members->empty() : exited_;
    // The leader's own group is left to the look: its leader stays a zombie
    // (and the group with it) until the session has been ended. A group of
    // ended processes only is gone too: a job orphaned by the shell's end
    // stays a zombie until init reaps it, which may take seconds.
    if (empty)
      empty = std::none_of(groups_.begin(), groups_.end(),
                           [&](pid_t g) { return g != pid_ && process_group_live(g); });
    if (empty) return true;
    auto now = clock::now();
    if (now >= deadline) return false;
    // Woken early when the leader ends; the rest of the session is polled.
    cv_.wait_for(lock, std::min<clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool SessionChild::kill_until_empty(std::chrono::milliseconds d) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + d;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Every look at the session sends SIGKILL to what it finds: a process
    // forked after the last look (by a job that forks and lets its parent
    // exit, over and over) gets its own, until none is left.
    if (!signal_all(SIGKILL)) return true;
    auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return wait_empty_for(std::chrono::milliseconds(0));
    if (wait_empty_for(
            std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), pause)))
      return true;
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void SessionChild::end(std::chrono::milliseconds hangup_grace,
                       std::chrono::milliseconds terminate_grace,
                       std::chrono::milliseconds kill_grace) {
  {
    std::lock_guard ending(end_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (ended_ || reaped_) return;
    }
    bool empty = false;
    // A stopped job takes a signal only once it runs again, as the kernel's
    // own hangup of a terminal does with SIGCONT.
    for (auto [sig, grace] :
         {std::pair{SIGHUP, hangup_grace}, std::pair{SIGTERM, terminate_grace}}) {
      if (!signal_all(sig)) {
        empty = true;
        break;
      }
      signal_all(SIGCONT);
      if (wait_empty_for(grace)) {
        empty = true;
        break;
      }
    }
    if (!empty) kill_until_empty(kill_grace);
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
  }
  reap_when_done();
}

void end_all_session_children(std::chrono::milliseconds hangup_grace,
                              std::chrono::milliseconds terminate_grace,
                              std::chrono::milliseconds kill_grace) {
  std::vector<std::shared_ptr<SessionChild>> live;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& w : r.children)
      if (auto c = w.lock(); c && !c->reaped() && !c->ended()) live.push_back(std::move(c));
  }
  std::vector<std::thread> enders;
  for (auto& c : live) {
    auto run = [c, hangup_grace, terminate_grace, kill_grace] {
      c->end(hangup_grace, terminate_grace, kill_grace);
    };
    try {
      enders.emplace_back(run);
    } catch (...) {
      run();
    }
  }
  for (auto& t : enders) t.join();
}

}  // namespace zorvik
