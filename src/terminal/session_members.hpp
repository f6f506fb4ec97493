#pragma once
// The processes of one terminal session, found by their session id.
//
// An interactive shell puts each job into a process group of its own, so the
// group of the session's leader misses them; the session id does not. A
// session id only names our session while its number cannot be handed out
// again, that is while its leader (whose pid it is) has not been reaped: the
// callers keep that promise (see SessionChild).
#include <sys/types.h>

#include <optional>
#include <vector>

namespace zorvik {

// One process as /proc/<pid>/stat tells it.
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';  // 'R', 'S', 'D', 'T', 'Z', 'X' ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

// Nothing when the process is gone (or /proc cannot be read).
std::optional<ProcessStat> read_process_stat(pid_t pid);

// The processes whose session id is `sid` and which have not yet ended
// (zombies and dead entries left out). Nothing when /proc cannot be read.
// When `groups` is given, the process group of each member found is added
// to it (once).
std::optional<std::vector<pid_t>> live_session_members(pid_t sid,
                                                       std::vector<pid_t>* groups = nullptr);

// True while process group `pgrp` has any process left, a zombie included.
bool process_group_exists(pid_t pgrp);

// True while process group `pgrp` may still hold a process that has not
// ended: it exists, and a look at /proc finds a live member of it or none
// at all (a member the look missed). False once every member the look finds
// has ended: zombies wait for their parent (for an orphan, init) to reap
// them, and no signal reaches them any more.
bool process_group_live(pid_t pgrp);

// Sends `sig` to every live member of session `sid`. Each process is pinned
// (pidfd) and checked again to be of that session before the signal goes, so
// a pid that ended and was reused in between is left alone. The number of
// processes signalled; nothing when /proc cannot be read. `groups` as for
// live_session_members.
std::optional<int> signal_session(pid_t sid, int sig, std::vector<pid_t>* groups = nullptr);

}  // namespace zorvik
