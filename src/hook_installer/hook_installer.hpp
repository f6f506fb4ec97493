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

// "python3 \"<script path>\"". Inside the double quotes, the characters the
// shell would still interpret ($, `, ", \) are escaped with a backslash, so a
// home directory holding them names a file and never becomes a command.
std::string hook_command(const std::string& script_path);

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
