#pragma once
// Starting and reaping other programs: always with an argument vector, never
// through a shell; every module that starts a child goes through these.
#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvik {

// "Input/output error (os error 5)": how system errors read in our texts.
std::string os_error_text(int err);

// "Input/output error": the system's text alone (strerror is not thread-safe).
std::string os_error_message(int err);

// Whether signal 0 can be sent to `pid`. Only 1 to INT_MAX is ever passed to
// kill(): 0 and values that wrap to a negative number would name a process
// group or every process. With `exists_is_enough`, a process that exists but
// belongs to someone else (EPERM) also counts.
bool process_alive(uint64_t pid, bool exists_is_enough = false);

// A descriptor closed when the guard goes, unless released.
struct FdGuard {
  int fd = -1;
  ~FdGuard();
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Argument and environment vectors in the form exec wants; `v` must outlive it.
struct CVector {
  std::vector<char*> ptrs;
  explicit CVector(const std::vector<std::string>& v);
};

// Attributes every child gets: default dispositions for every signal (an
// ignored SIGPIPE or SIGHUP must not be inherited) and an empty signal mask,
// plus `extra_flags` (POSIX_SPAWN_SETSID for a session of its own).
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(short extra_flags = 0);
  ~SpawnAttr();
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions();
  ~FileActions();
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Waits for `pid` (only that pid). The exit status, 128 + the signal for a
// child ended by a signal, or an error text.
std::variant<int, std::string> wait_child(pid_t pid);

// Runs argv with standard input and error on /dev/null and collects standard
// output (up to 1 MiB); nothing when the program could not be started.
struct CaptureResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};
std::optional<CaptureResult> run_and_capture(const std::vector<std::string>& argv);

// Runs `argv[0]` (looked up on PATH) with the given arguments, standard input
// inherited and output discarded, and waits for it. The exit status when it
// ended normally; nothing when it could not start or was killed by a signal.
std::optional<int> run_quiet(const std::vector<std::string>& argv);

// Starts `argv[0]` (looked up on PATH) with the given arguments, standard
// input from /dev/null and the default signal dispositions and mask, and does
// not wait for it: a detached thread reaps it. Nothing when it started; the
// errno of the failure otherwise (a program that is missing or cannot be run
// counts as a failure to start).
std::optional<int> spawn_detached(const std::vector<std::string>& argv);

}  // namespace zorvik
