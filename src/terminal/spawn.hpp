#pragma once
// The one spawn core shared by every terminal start: resolves the program,
// prepares the child's environment, opens the pseudo-terminal, spawns the
// child on it, records the session in the session map and starts its five
// threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "terminal/sessions.hpp"
#include "terminal/tool_table.hpp"

namespace zorvik {

struct PtySpawnRequest {
  std::string session_id;  // key in the session map, carried by every event
  std::shared_ptr<TerminalSessions> sessions;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  uint16_t cols = 0, rows = 0;  // at least 120 x 24 is opened
  std::optional<std::string> tool;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  uint16_t hook_port = 0;  // the hook server's port, read once by the caller
  std::string hook_token;  // the hook server's secret, travels with the port
  EnvList extra_env;
  // Handed to the child through a pipe it inherits as descriptor 3.
  std::optional<std::string> secret_for_fd3;
  // A line shown at the top of the pane before the child's own output (why
  // the child starts without something it would normally have).
  std::optional<std::string> notice;
  // The program is an interactive shell: its terminal runs a program only
  // while a job of the shell holds the foreground.
  bool interactive_shell = false;
  // Runs once the session has ended and every process of it is gone. A
  // spawn that fails after its child started runs it too; the caller runs
  // it on failure as well, so it must be safe to run twice.
  std::function<void()> on_session_end;
};

inline constexpr uint16_t kMinCols = 120;
inline constexpr uint16_t kMinRows = 24;

// Nothing on success; else the error text (the caller frames it). On failure
// nothing is recorded and no child is left running.
std::optional<std::string> spawn_pty_session(AppHandle& app, const PtySpawnRequest& request);

// Looks `program` up with `which`; the first line of its answer, or the
// program unchanged.
std::string resolve_program(const std::string& program);

}  // namespace zorvik
