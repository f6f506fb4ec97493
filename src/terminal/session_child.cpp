#include "terminal/session_child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "terminal/pty.hpp"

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

}  // namespace

std::shared_ptr<SessionChild> SessionChild::track(pid_t pid) {
  std::shared_ptr<SessionChild> child(new SessionChild(pid));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.children, [](const auto& w) { return w.expired(); });
  r.children.push_back(child);
  return child;
}

std::variant<int, std::string> SessionChild::wait_and_reap() {
  // Wait without reaping, so that the group cannot be signalled between the
  // reap and the mark below.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      int err = errno;
      mark_reaped();  // nothing of ours to signal any more
      return os_error_text(err);
    }
  }
  std::variant<int, std::string> status;
  {
    std::lock_guard lock(mutex_);
    status = wait_child(pid_);
    reaped_ = true;
  }
  cv_.notify_all();
  return status;
}

void SessionChild::discard() {
  {
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait_child(pid_);
      reaped_ = true;
    }
  }
  cv_.notify_all();
}

void SessionChild::mark_reaped() {
  {
    std::lock_guard lock(mutex_);
    reaped_ = true;
  }
  cv_.notify_all();
}

bool SessionChild::reaped() {
  std::lock_guard lock(mutex_);
  return reaped_;
}

bool SessionChild::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  // The child called setsid, so its pid names its process group.
  ::kill(-pid_, sig);
  return true;
}

bool SessionChild::wait_reaped_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, d, [&] { return reaped_; });
}

void SessionChild::end(std::chrono::milliseconds hangup_grace,
                       std::chrono::milliseconds terminate_grace) {
  if (!signal_group(SIGHUP) || wait_reaped_for(hangup_grace)) return;
  if (!signal_group(SIGTERM) || wait_reaped_for(terminate_grace)) return;
  signal_group(SIGKILL);
}

void end_all_session_children(std::chrono::milliseconds hangup_grace,
                              std::chrono::milliseconds terminate_grace) {
  std::vector<std::shared_ptr<SessionChild>> live;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& w : r.children)
      if (auto c = w.lock(); c && !c->reaped()) live.push_back(std::move(c));
  }
  std::vector<std::thread> enders;
  for (auto& c : live) {
    try {
      enders.emplace_back(
          [c, hangup_grace, terminate_grace] { c->end(hangup_grace, terminate_grace); });
    } catch (...) {
      c->end(hangup_grace, terminate_grace);
    }
  }
  for (auto& t : enders) t.join();
}

}  // namespace zorvik
