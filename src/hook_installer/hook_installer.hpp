#pragma once
// Installs the hook forwarder: the Python script under ~/.zorvik-cli/hooks and
// its registration for eight hook events in the Claude Code and Qwen Code
// settings files.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace zorvik {

// The forwarder script, byte for byte as it is written.
const std::string& hook_script_text();

// The interpreter the hooks run: the absolute path of the first executable
// "python3" in an absolute folder of PATH, else "python3" itself. Resolved
// once at installation so the agents do not search their own PATH (and start
// whatever shim comes first there) for every event.
std::string hook_interpreter();

// `interpreter`, one blank, then the script path in double quotes. Inside
// double quotes, the characters the shell would still interpret ($, `, ", \)
// are escaped with a backslash, so a folder holding them names a file and
// never becomes a command. An absolute interpreter path is quoted the same
// way; the bare name "python3" is written as it is.
std::string hook_command(const std::string& script_path,
                         const std::string& interpreter = "python3");

// The hook command of the installed forwarder (the script under the home
// directory's program folder), or nothing without a home directory or while
// the forwarder is not installed there.
std::optional<std::string> forwarder_command();

// The hooks file of a Gemini CLI extension ("hooks/hooks.json") that runs the
// forwarder `command` at the start ("BeforeAgent") and end ("AfterAgent") of
// each turn; the end hands over the turn's answer.
std::string gemini_turn_hooks(const std::string& command);

// True when `group` is a JSON object whose `hooks` array holds an object whose
// `command` is a string mentioning "zorvik-cli-hook.py".
bool has_hook_entry(const GenericJson& group);

// Merges the program's hook groups for `command` into the settings text
// `existing` (nothing: the file does not exist). Returns the new file content,
// or nothing with `error` filled when the text cannot be used as it is.
std::optional<std::string> merge_hook_settings(const std::optional<std::string>& existing,
                                               const std::string& command, std::string& error);

// Writes the script and patches ~/.claude/settings.json, then
// ~/.qwen/settings.json. Never fails: every problem is logged and the step
// goes on; a settings file that cannot be used is left as it was.
void install_agent_hooks();

}  // namespace zorvik
