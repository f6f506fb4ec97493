#pragma once
// The history module's commands: resuming a saved conversation in a new
// terminal session, and the list of the agents' saved conversations.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/command.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {

struct ResumeRequest {
  std::string entry_id;    // the history row or saved entry being resumed
  std::string session_id;  // the new terminal session (the new tab's id)
  std::string tool;
  std::string token;  // the agent's own conversation id
  uint16_t cols = 0, rows = 0;
  std::string cwd;
};

// The command line that resumes `request`, or the error text when its tool
// cannot resume or its token is not of that tool's form. Nothing is started.
std::variant<ToolCommand, std::string> resume_command(const ResumeRequest& request);

// Spawns the resumed session (blocking: call it on the blocking pool), reports
// its folder and drops the entry from the saved list in `saved_dir`. Nothing
// on success, else the error text.
std::optional<std::string> resume_blocking(AppHandle& app, const TerminalModule& terminal,
                                           const ResumeRequest& request, ToolCommand command,
                                           const std::string& saved_dir);

// The rows: mird_terminal_resume, get_native_history.
void register_history_commands(CommandRegistry& r, const TerminalModule& terminal);

}  // namespace zorvik
