#pragma once
// The files through which an agent-grid pane's agent learns its own MCP
// endpoint before it starts: a JSON configuration for Claude Code, command
// line arguments and an instructions file for Codex, an extension folder
// linked from ~/.gemini/extensions for Gemini CLI. Also the start-up clean-up
// of what an earlier run left.
//
// Layout: "<temporary folder>/panes/<pid>/<sanitised session id>/", the
// temporary folder being "$TMPDIR/zorvik-cli-<uid>" unless another account
// holds that name (see `zorvik_temp_dir`), one folder per running instance, so a second instance
// never touches the files of a first one that still runs. Every folder on the way is 0700, checked
// with lstat to be a real directory of this user; the files are 0600.
//
// A pane's files, and the link that makes every Gemini CLI the user starts
// load the pane's extension, last as long as the pane's session: they are
// removed when it ends, and what is left at the program's end goes then.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/tool_table.hpp"

namespace zorvik {

// Every character that is not an ASCII letter, digit or '-' becomes one
// `replacement` (per character, not per byte).
std::string sanitize_name_chars(std::string_view text, char replacement = '_');

// "<temporary folder>/panes": "$TMPDIR/zorvik-cli-<uid>/panes" (TMPDIR,
// else "/tmp") unless another account holds that name.
std::string pane_endpoints_dir();
// This instance's folder below it: "<panes>/<own pid>".
std::string instance_pane_dir();
// "<home>/.gemini/extensions"; nothing without a home folder.
std::optional<std::string> gemini_extensions_dir();
// "zorvik-pane-" and the session id with every character outside
// [A-Za-z0-9-] replaced by '-': Gemini CLI accepts no other extension names.
std::string gemini_extension_name(std::string_view session_id);

// A TOML string holding `value`: between single quotes when it can be (no
// quote, no control character), else a basic string with escapes.
std::string toml_string(std::string_view value);

// The variable that carries a Codex pane's endpoint token in its environment.
inline constexpr const char* kCodexTokenEnv = "ZORVIK_CLI_MCP_TOKEN";

// What the pane's files hold. `url` carries the endpoint token in its path;
// `bare_url` and `token` are the same endpoint taken apart.
struct PaneEndpointInfo {
  std::string url;
  std::string bare_url;
  std::string token;
};

// The outcome of writing a pane's registration: an injection for the
// terminal start, or none and why: a folder on the way is not what it must be
// (a link, another user's, open to others) and is left alone, or a folder or
// file could not be made. Without an injection the agent starts all the same,
// without its pane tools.
struct PaneFilesOutcome {
  std::optional<PaneMcpInjection> injection;
  std::optional<std::string> problem;  // one line, for the pane and the log
  bool refused = false;                // the problem is a folder that is not safe
  uint64_t generation = 0;             // this registration, for release_pane_mcp_files
};

// Writes the registration of `tool` ("claude", "codex" or "gemini") for the
// pane `session_id`, with the context text `context`. It replaces an earlier
// registration of the same pane (a restart).
PaneFilesOutcome write_pane_mcp_files(const std::string& session_id, const std::string& tool,
                                      const PaneEndpointInfo& endpoint, const std::string& context);

// Removes the pane's folder and its Gemini CLI link, once the session that
// used registration `generation` has ended; a later registration of the same
// pane (the pane restarted) keeps its files. Safe to call more than once.
void release_pane_mcp_files(const std::string& session_id, uint64_t generation);

// At the program's end: this instance's pane folder and every Gemini CLI link
// into it. Never follows a link; every failure is silent.
void remove_instance_pane_files();

// Removes the pane folders of instances that no longer run (and anything else
// below "panes" that is not a live instance's folder), and the "zorvik-pane-"
// entries of ~/.gemini/extensions whose linked folder is gone or belongs to
// an instance that no longer runs. Never follows a link out of those folders;
// every failure is silent.
void cleanup_pane_mcp_files();

}  // namespace zorvik
