#pragma once
// What runs in a terminal: the program and arguments for each tool key, the
// SSH command line of a remote connection, the child's environment, and the
// static table of agents whose prompt and conversation id we recognise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorvik {

struct ToolSessionSpec {
  std::string_view tool;
  std::vector<std::string_view> resume_args;       // before the conversation id
  std::vector<std::string_view> resume_tail_args;  // after it
  std::vector<std::string_view> prompt_markers;    // the agent waits for input
  std::string_view program;
  std::optional<std::string_view> session_id_pattern;  // group 1: the conversation id
  std::optional<std::string_view> token_pattern;       // what resume accepts as an id
};

// Rows for "claude", "gemini" and "hermes".
const std::vector<ToolSessionSpec>& tool_session_table();
// The first row whose tool equals `tool` byte for byte.
const ToolSessionSpec* find_tool_session_spec(const std::optional<std::string>& tool);

// Run before each prompt, it makes the shell print its OSC 7 working-directory
// report: ESC "]7;file://" host, directory, ESC "\".
extern const std::string_view osc7_prompt_command;

// A user PROMPT_COMMAND (when set, valid text and not empty), a line feed, then
// ours: a user command ending in ";" or "&" must not break ours.
std::string prompt_command_value(const std::optional<std::string>& user_prompt_command);

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ChildEnvFacts {
  std::optional<std::string> tool;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  std::string session_id;
  uint16_t hook_port = 0;                  // 0: hook server not bound
  std::string hook_token;                  // the hook server's secret, sent by the forwarder
  std::optional<std::string> working_dir;  // only when it is an existing directory
  EnvList extra_env;
};

// The child's environment: `base` (normally our own), then what the facts add,
// a later setting replacing an earlier one of the same name. "NAME=value".
std::vector<std::string> build_child_env(const std::vector<std::string>& base,
                                         const ChildEnvFacts& facts);
std::vector<std::string> own_environment();

// Extra registration a multi-agent front half prepared for an agent-grid pane.
struct PaneMcpInjection {
  std::vector<std::string> codex_args;
  std::optional<std::string> claude_mcp_config;
  std::optional<std::string> gemini_extension;
  // Variables set only in this pane's child, for secrets that must not sit on
  // its command line (which every local user can read).
  EnvList extra_env;
};

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  EnvList extra_env;
  // For a password-authenticated SSH connection: the password, handed to
  // `sshpass -d 3` through an inherited pipe. Never logged.
  std::optional<std::string> password_for_fd3;
  // The program is the interactive login shell, idle at its prompt.
  bool interactive_shell = false;
};

// True when `session_id` names a pane of an agent grid.
bool is_agent_grid_pane(std::string_view session_id);

// Program and arguments for a tool key (not "remote").
ToolCommand tool_command(const std::optional<std::string>& tool, std::string_view session_id,
                         const std::optional<PaneMcpInjection>& injection);

// The SSH command line of a remote connection; an error text for data that is
// not JSON, a protocol other than "ssh", or a user name or host that could be
// read as an option or holds white space or control characters.
// `program_available` answers whether a program is on the PATH.
std::variant<ToolCommand, std::string> remote_command(
    const std::optional<std::string>& tool_data,
    const std::function<bool(const std::string&)>& program_available);

// `["a", "b"]`: a list of quoted texts for log lines, control characters
// escaped. A text longer than `kLoggedArgumentBytes` is shown by the start of
// its first line (at most `kLoggedArgumentHead` bytes), "…" and its size.
inline constexpr size_t kLoggedArgumentBytes = 256;
inline constexpr size_t kLoggedArgumentHead = 64;
std::string debug_list(const std::vector<std::string>& items);
std::string debug_quote(std::string_view s);

}  // namespace zorvik
