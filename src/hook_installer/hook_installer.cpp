/*
 * Installs the hook forwarder: it writes the embedded Python script under the home directory's
 * program folder and registers a command that runs it in the Claude Code and Qwen Code settings
 * files. install_agent_hooks writes the script first and resolves the interpreter once. It builds
 * the quoted command with hook_command and hands each settings path to patch_settings_file, which
 * reads the current text and passes it to merge_hook_settings. Merging drops every hook group
 * whose command mentions the script name and appends one fresh group per event, so repeated runs
 * replace entries rather than pile them up. forwarder_command and gemini_turn_hooks give the same
 * command to a Gemini CLI extension, but forwarder_command yields it only once the script exists.
 */
#include "hook_installer/hook_installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/process.hpp"

namespace zorvik {

namespace {

constexpr const char* kLogPrefix = "[hook-installer]";
// The script's file name, and also the substring has_hook_entry looks for in commands. Renaming it
// would leave groups written under the old name in place beside the new ones.
constexpr const char* kScriptName = "zorvik-cli-hook.py";

// The forwarder. It reads the agent's hook event on standard input and the
// variables the terminal spawn sets, and sends one line: the hook token, a
// blank, the JSON payload.
constexpr const char* kScript = R"PY(
#!/usr/bin/env python3
# Zorvik CLI hook forwarder. Claude Code and Qwen Code run this for each hook
# event, Gemini CLI (through a multi-agent pane's extension) at the start and
# end of each turn; it turns the event into a status word and sends one line
# (the run's hook token, a blank, a JSON object) to the Zorvik CLI hook server
# on 127.0.0.1. The event that ends a turn also carries the done markers
# found in the turn's answer (never the answer itself). Outside a Zorvik CLI
# terminal the variables below are missing and it does nothing. It never
# prints anything and always exits with status 0, so a broken hook cannot
# disturb the agent.
import json
import os
import re
import socket
import sys
import time

EXECUTING_EVENTS = {
    "UserPromptSubmit",
    "PreToolUse",
    "PostToolUse",
    "PostToolUseFailure",
    "SubagentStart",
    "SubagentStop",
    "PreCompact",
    "PostCompact",
    "BeforeAgent",
}
IDLE_EVENTS = {"Stop", "StopFailure", "SessionEnd", "SessionStart", "AfterAgent"}

# Where each program hands over the answer of the turn that just ended.
ANSWER_FIELDS = {"Stop": "last_assistant_message", "AfterAgent": "prompt_response"}
DONE_MARKER = re.compile(r"\[ZORVIK-DONE:pane[0-9]+->pane[0-9]+\]")
# Enough for any real answer; keeps the line well inside the server's bound.
MAX_MARKERS = 16


def turn_fields(event, data):
    # The end of a turn: the done markers of its answer, in order, and an id
    # that tells this turn from a line sent again after a lost answer.
    field = ANSWER_FIELDS.get(event)
    if field is None:
        return {}
    answer = data.get(field)
    if not isinstance(answer, str):
        answer = ""
    return {
        "done_markers": DONE_MARKER.findall(answer)[:MAX_MARKERS],
        "turn_id": os.urandom(8).hex(),
    }


def notification_subtype(data):
    notification = data.get("notification")
    if not isinstance(notification, dict):
        notification = {}
    for value in (data.get("notification_type"), data.get("type"), notification.get("type")):
        if value:
            return value
    return None


def status_for(event, data):
    if event in EXECUTING_EVENTS:
        return "executing"
    if event in IDLE_EVENTS:
        return "idle"
    if event == "PermissionRequest":
        return "wait_input"
    if event == "Notification":
        subtype = notification_subtype(data)
        if subtype == "permission_prompt":
            return "wait_input"
        if subtype == "idle_prompt":
            return "idle"
    return None


def send_once(port, line):
    # True when the server answered, or when asking again cannot help (no
    # server there, or it is too slow to answer within the time-out).
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=1.0)
    except Exception:
        return True
    try:
        conn.sendall(line)
        # The server answers every line with its token that it reads. A
        # connection that ends with no answer most likely lost its place
        # before its line was read (any local account can hold the server's
        # places), so the line goes again, twice at most; a status line that
        # arrives twice changes nothing.
        return len(conn.recv(256)) > 0
    except socket.timeout:
        return True
    except Exception:
        return False
    finally:
        try:
            conn.close()
        except Exception:
            pass


def send(port_text, line):
    try:
        port = int(port_text)
    except Exception:
        return
    for attempt in range(3):
        if attempt:
            time.sleep(0.05)
        if send_once(port, line):
            return


def main():
    try:
        data = json.loads(sys.stdin.buffer.read())
    except Exception:
        return
    if not isinstance(data, dict):
        return
    tab_id = os.environ.get("ZORVIK_CLI_TAB_ID", "")
    port_text = os.environ.get("ZORVIK_CLI_HOOK_PORT", "")
    if not tab_id or not port_text:
        return
    tool = os.environ.get("ZORVIK_CLI_TOOL", "")
    token = os.environ.get("ZORVIK_CLI_HOOK_TOKEN", "")
    event = data.get("hook_event_name", "")
    if not isinstance(event, str):
        return
    status = status_for(event, data)
    if status is None:
        return
    payload = {"tab_id": tab_id, "tool": tool, "status": status, "event": event}
    payload.update(turn_fields(event, data))
    line = json.dumps(payload) + "\n"
    if token:
        # The server drops lines that do not start with its token.
        line = token + " " + line
    send(port_text, line.encode("utf-8"))


if __name__ == "__main__":
    try:
        main()
    except BaseException:
        pass
    sys.exit(0)
)PY";

// One registered event: its key under `hooks`, and whether its group gets `"matcher": "*"` so that
// it fires for every tool.
struct HookEvent {
  const char* key;
  bool any_matcher;
};

// In the order they are processed; the tool events match every tool.
constexpr std::array<HookEvent, 8> kEvents = {{{"UserPromptSubmit", false},
                                               {"PreToolUse", true},
                                               {"PostToolUse", true},
                                               {"PermissionRequest", true},
                                               {"Stop", false},
                                               {"Notification", false},
                                               {"SessionStart", false},
                                               {"SessionEnd", false}}};

void log_patch_failure(const std::string& path, const std::string& cause) {
  log_line(kLogPrefix, "failed to patch " + path + ": " + cause);
}

// Where the settings live. A symbolic link (a dotfiles checkout, say) is
// followed so that the replacement lands in its target and the link stays.
std::optional<std::string> resolve_settings_path(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A missing file or a failed status check does not count as a link, so the plain path comes back
  // and the file is created there.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  // canonical resolves the whole chain of links and needs the final target to exist. A dangling
  // link therefore ends in an error rather than a new file at its target.
  auto target = fs::canonical(path, ec);
  if (ec) {
    error = "cannot follow symbolic link: " + ec.message();
    return std::nullopt;
  }
  return target.string();
}

// Patches one settings file in a fixed order. It creates the parent folder, follows a link, reads
// any existing text, merges, and writes only on change. Every failure is logged and leaves the
// file as it was.
void patch_settings_file(const std::string& path, const std::string& command) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An existing folder is not an error. The folder must exist before the write can place the file
  // there.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return log_patch_failure(path, ec.message());

  std::string error;
  auto target = resolve_settings_path(path, error);
  if (!target) return log_patch_failure(path, error);

  std::optional<std::string> existing;
  struct stat st {};
  // If stat fails (typically no file yet), `existing` stays empty and the merge starts from an
  // empty object.
  if (::stat(target->c_str(), &st) == 0) {
    // A FIFO or device under this name must not hold up the start.
    auto read = read_regular_file(*target);
    if (!read.text) return log_patch_failure(path, "cannot read the file: " + read.error);
    existing = std::move(read.text);
  }

  auto merged = merge_hook_settings(existing, command, error);
  if (!merged) return log_patch_failure(path, error);
  // Unchanged content is not rewritten: the file keeps its inode and time.
  if (existing && *existing == *merged) return;
  // Settings are written with mode 0644; the script itself uses 0755.
  if (auto err = atomic_write_file(*target, *merged, 0644)) log_patch_failure(path, *err);
}

}  // namespace

// Built once, on the first call, and shared by every later caller.
const std::string& hook_script_text() {
  // The raw literal starts with the line break after its opening delimiter.
  static const std::string text = std::string(kScript).substr(1);
  return text;
}

namespace {

// Wraps text in double quotes with a backslash before each " $ ` and \. For example, /h/a$b
// becomes "/h/a\$b", so the shell reads the dollar sign literally.
std::string double_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Scans PATH left to right. For PATH "/usr/local/bin::bin:/usr/bin" it tries
// /usr/local/bin/python3, skips the empty and relative entries, then tries /usr/bin/python3.
// Without PATH, or with no match, it returns the bare name.
std::string hook_interpreter() {
  const auto path = env_value("PATH");
  if (!path) return "python3";
  std::string_view rest(*path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries name the agent's working folder, which is
    // not a place to take a program from.
    if (!dir.empty() && dir.front() == '/') {
      // A trailing slash is not doubled: "/opt/py/" gives "/opt/py/python3".
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + "python3";
      // stat follows links, so a link to an executable regular file qualifies, while a folder
      // named python3 does not.
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    // The last entry has no colon; substr(0, npos) already took the rest, so the scan stops here.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "python3";
}

// Only an absolute interpreter is quoted; a bare "python3" is left unquoted so the shell searches
// PATH for it. For example, "/usr/bin/python3" and "/h/x/hooks/zorvik-cli-hook.py" give
// "\"/usr/bin/python3\" \"/h/x/hooks/zorvik-cli-hook.py\"".
std::string hook_command(const std::string& script_path, const std::string& interpreter) {
  std::string program =
      !interpreter.empty() && interpreter.front() == '/' ? double_quoted(interpreter) : interpreter;
  return program + " " + double_quoted(script_path);
}

// The match is a substring test, so an entry naming the script in another folder or under another
// interpreter still counts as ours and is replaced. Groups that are not objects, or that lack a
// `hooks` array, are never ours and are kept.
bool has_hook_entry(const GenericJson& group) {
  if (!group.is_object()) return false;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return false;
  for (const auto& entry : *hooks) {
    if (!entry.is_object()) continue;
    auto cmd = entry.find("command");
    if (cmd != entry.end() && cmd->is_string() &&
        cmd->get_ref<const std::string&>().find(kScriptName) != std::string::npos)
      return true;
  }
  return false;
}

std::optional<std::string> merge_hook_settings(const std::optional<std::string>& existing,
                                               const std::string& command, std::string& error) {
  // When the file does not exist, the merge starts from an empty object, and the result holds only
  // the `hooks` key.
  GenericJson doc = GenericJson::object();
  if (existing) {
    // Strict reading: a repeated key would otherwise lose one of its values
    // silently when the file is written back.
    Json parsed;
    if (!parse_json_strict(*existing, parsed, error)) {
      error = "invalid JSON: " + error;
      return std::nullopt;
    }
    if (!parsed.is_object()) {
      error = "the top level is not a JSON object";
      return std::nullopt;
    }
    doc = GenericJson(parsed);
  }

  // A missing `hooks` is created; any other value that is not an object is refused below.
  if (!doc.contains("hooks")) doc["hooks"] = GenericJson::object();
  auto& hooks = doc["hooks"];
  if (!hooks.is_object()) {
    error = "`hooks` is not a JSON object";
    return std::nullopt;
  }
  // All eight keys are checked before anything is rebuilt. An event holding something other than
  // an array stops the merge with an error instead of being overwritten.
  for (const auto& ev : kEvents) {
    auto it = hooks.find(ev.key);
    if (it != hooks.end() && !it->is_array()) {
      error = std::string("`hooks.") + ev.key + "` is not a JSON array";
      return std::nullopt;
    }
  }

  // Each event keeps its foreign groups in their order and gets ours appended last. For example,
  // Stop holding [user, old ours] becomes [user, new ours]. Keys outside kEvents are never
  // touched.
  for (const auto& ev : kEvents) {
    GenericJson kept = GenericJson::array();
    auto it = hooks.find(ev.key);
    if (it != hooks.end())
      for (auto& group : *it)
        if (!has_hook_entry(group)) kept.push_back(std::move(group));
    GenericJson group = GenericJson::object();
    group["hooks"] = GenericJson::array({{{"type", "command"}, {"command", command}}});
    if (ev.any_matcher) group["matcher"] = "*";
    kept.push_back(std::move(group));
    hooks[ev.key] = std::move(kept);
  }
  // Written back with two-space indentation, so the layout of the input is not preserved.
  return dump_json(doc, 2);
}

// Returns nothing without a home directory or before install_agent_hooks has written the script.
// The interpreter is resolved again from the current PATH on each call.
std::optional<std::string> forwarder_command() {
  std::string home = home_dir();
  if (home.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  const fs::path script = fs::path(zorvik_dir_in(home)) / "hooks" / kScriptName;
  // Gemini CLI takes a hook that cannot run (python's exit 2 for a missing
  // file) as a refusal and blocks the turn: no forwarder, no hooks.
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return std::nullopt;
  return hook_command(script.string(), hook_interpreter());
}

// Builds {"hooks": {"BeforeAgent": [...], "AfterAgent": [...]}}, each holding one group with no
// matcher. The forwarder maps BeforeAgent to "executing" and AfterAgent to "idle", and reads the
// answer from AfterAgent's `prompt_response`.
std::string gemini_turn_hooks(const std::string& command) {
  GenericJson hooks = GenericJson::object();
  for (const char* event : {"BeforeAgent", "AfterAgent"})
    hooks[event] = GenericJson::array(
        {{{"hooks", GenericJson::array({{{"type", "command"}, {"command", command}}})}}});
  GenericJson doc = {{"hooks", hooks}};
  return dump_json(doc, 2);
}

void install_agent_hooks() {
  namespace fs = std::filesystem;
  try {
    std::string home = home_dir();
    if (home.empty()) {
      log_raw("[hook-installer] no home dir \xE2\x80\x94 skipping\n");
      return;
    }
    fs::path base = zorvik_dir_in(home);
    fs::path hooks_dir = base / "hooks";
    fs::path script = hooks_dir / kScriptName;
    // Each step runs only if the previous one succeeded. A failure returns before any settings
    // file is patched, so settings never name a script that was not written.
    std::optional<std::string> err = ensure_private_dir(base.string(), true);
    if (!err) err = ensure_private_dir(hooks_dir.string());
    if (!err) err = atomic_write_file(script.string(), hook_script_text(), 0755);
    // Sets 0755 explicitly after the write, so the final mode does not depend on how the write
    // applied its own mode.
    if (!err && ::chmod(script.c_str(), 0755) != 0)
      err = "cannot set the mode of " + script.string() + ": " + os_error_message(errno);
    if (err) {
      log_line(kLogPrefix, "failed to write hook script: " + *err);
      return;
    }

    std::string command = hook_command(script.string(), hook_interpreter());
    // Each file is patched on its own; an exception in the first is logged and the second is still
    // tried.
    for (const char* rel : {".claude/settings.json", ".qwen/settings.json"}) {
      std::string path = (fs::path(home) / rel).string();
      try {
        patch_settings_file(path, command);
      } catch (const std::exception& e) {
        log_patch_failure(path, e.what());
      }
    }
  } catch (const std::exception& e) {
    // Catches anything thrown outside the per-file loop, for example while building paths, so the
    // caller never sees an exception.
    log_line(kLogPrefix, std::string("failed: ") + e.what());
  }
}

}  // namespace zorvik
