#include "terminal/session_members.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "common/process.hpp"

namespace zorvik {

namespace {

// Reads a small /proc file whole; nothing when it cannot be opened.
std::optional<std::string> read_small(const std::string& path) {
  FdGuard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 8192) break;  // the fields we read come first
  }
  return text;
}

bool parse_pid(const char* s, pid_t& out) {
  if (*s == '\0') return false;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 0x7fffffff) return false;
  }
  out = static_cast<pid_t>(v);
  return v > 0;
}

// Through the system calls themselves: Debian 12's C library declares its
// wrappers for C only.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_pidfd(int pidfd, int sig, unsigned flags = 0) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, flags));
}
// The process group of the pinned process rather than the process alone
// (Linux 6.9 and later; older kernels refuse the flag).
constexpr unsigned kSignalProcessGroup = 1u << 2;

bool ended(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (comm) state ppid pgrp session ...": the command name may hold
  // spaces and parentheses, so the fields start after its last ')'.
  size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  const char* p = text->c_str() + close + 2;
  ProcessStat st;
  st.pid = pid;
  st.state = *p;
  char* end = nullptr;
  long fields[3];
  p += 1;
  for (long& f : fields) {
    f = std::strtol(p, &end, 10);
    if (end == p) return std::nullopt;
    p = end;
  }
  st.ppid = static_cast<pid_t>(fields[0]);
  st.pgrp = static_cast<pid_t>(fields[1]);
  st.session = static_cast<pid_t>(fields[2]);
  return st;
}

namespace {

void note_group(std::vector<pid_t>* groups, pid_t pgrp) {
  if (groups && pgrp > 0 && std::find(groups->begin(), groups->end(), pgrp) == groups->end())
    groups->push_back(pgrp);
}

}  // namespace

bool process_group_exists(pid_t pgrp) {
  return pgrp > 0 && (::kill(-pgrp, 0) == 0 || errno == EPERM);
}

// The numbers of the processes /proc lists now; nothing when it cannot be read.
std::optional<std::vector<pid_t>> listed_pids() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<pid_t> out;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    pid_t pid = 0;
    if (parse_pid(it->path().filename().c_str(), pid)) out.push_back(pid);
  }
  if (ec) return std::nullopt;
  return out;
}

namespace {

struct ListingWalk {
  bool read = false;     // the first listing could be read
  bool stopped = false;  // the visitor asked to stop
};

// Calls `visit` (pid, its stat) once for each process listed. The listing is
// read in large pieces, so by the time a process's own entry is read it may
// have forked and ended: a job that does that in a loop is gone from every
// entry read and its newest process is not listed. So the listing is read
// again for what appeared meanwhile (few entries, read at once), a bounded
// number of times. `visit` returns true to stop.
template <typename Visit>
ListingWalk walk_listings(Visit visit) {
  constexpr int kListings = 8;
  ListingWalk walk;
  std::vector<pid_t> seen;
  for (int round = 0; round < kListings; ++round) {
    auto listed = listed_pids();
    if (!listed) break;
    walk.read = true;
    std::sort(listed->begin(), listed->end());
    std::vector<pid_t> fresh;
    std::set_difference(listed->begin(), listed->end(), seen.begin(), seen.end(),
                        std::back_inserter(fresh));
    if (fresh.empty()) break;
    for (pid_t pid : fresh) {
      auto st = read_process_stat(pid);
      if (st && visit(pid, *st)) {
        walk.stopped = true;
        return walk;
      }
    }
    std::vector<pid_t> merged;
    std::merge(seen.begin(), seen.end(), fresh.begin(), fresh.end(), std::back_inserter(merged));
    seen = std::move(merged);
  }
  return walk;
}

}  // namespace

std::optional<std::vector<pid_t>> live_session_members(pid_t sid, std::vector<pid_t>* groups) {
  if (sid <= 0) return std::nullopt;
  std::vector<pid_t> out;
  ListingWalk walk = walk_listings([&](pid_t pid, const ProcessStat& st) {
    if (st.session == sid && !ended(st.state)) {
      out.push_back(pid);
      note_group(groups, st.pgrp);
    }
    return false;
  });
  if (!walk.read) return std::nullopt;
  return out;
}

bool process_group_live(pid_t pgrp) {
  if (!process_group_exists(pgrp)) return false;
  bool ended_member = false;
  ListingWalk walk = walk_listings([&](pid_t, const ProcessStat& st) {
    if (st.pgrp != pgrp) return false;
    if (!ended(st.state)) return true;
    ended_member = true;
    return false;
  });
  // A live member found, or no listing to look in: the group counts as live.
  if (!walk.read || walk.stopped) return true;
  // Members found, every one ended: the group holds nothing left to end.
  // None found at all: the group exists, so the look missed its member.
  return !ended_member;
}

std::optional<int> signal_session(pid_t sid, int sig, std::vector<pid_t>* groups) {
  auto members = live_session_members(sid, groups);
  if (!members) return std::nullopt;
  int sent = 0;
  // Each process group of the session is signalled as a whole: the kernel
  // delivers a group's signal to a child being forked at that moment too,
  // while a signal per process found in a scan misses the child that a job
  // forked after the scan before its parent exited.
  std::vector<pid_t> groups_done;
  for (pid_t pid : *members) {
    FdGuard pidfd{open_pidfd(pid)};
    if (pidfd.fd < 0 && errno == ESRCH) continue;  // gone already
    // Pinned now: if the number was given to another process since the
    // scan, that one answers here and is signalled only when it too is of
    // this session. (Without a pidfd, for want of descriptors or of kernel
    // support, the check and the signal are as close as they can be.)
    auto st = read_process_stat(pid);
    if (!st || st->session != sid || ended(st->state)) continue;
    // A group never spans two sessions, so the group of a process of this
    // session holds only processes of this session.
    const bool group_done =
        std::find(groups_done.begin(), groups_done.end(), st->pgrp) != groups_done.end();
    if (!group_done && st->pgrp > 0) {
      int rc = -1;
      if (pidfd.fd >= 0) rc = signal_pidfd(pidfd.fd, sig, kSignalProcessGroup);
      // The pinned process is still of this session and in that group, so
      // the group's number is in use by this session.
      if (rc != 0 && (pidfd.fd < 0 || errno == EINVAL)) rc = ::kill(-st->pgrp, sig);
      if (rc == 0) {
        groups_done.push_back(st->pgrp);
        ++sent;
        continue;
      }
    }
    int rc = pidfd.fd >= 0 ? signal_pidfd(pidfd.fd, sig) : ::kill(pid, sig);
    if (rc == 0) ++sent;
  }
  return sent;
}

}  // namespace zorvik
