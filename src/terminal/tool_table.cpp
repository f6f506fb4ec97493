/*
 * Turns a tool key into the child's program, arguments and environment. tool_command maps the key
 * to a command line, adding pane-only flags and any MCP injection the front half prepared.
 * remote_command instead reads JSON connection data into an ssh or sshpass line and refuses values
 * ssh would misread. build_child_env merges a base environment (own_environment reads this
 * process's) with terminal, colour, hook and prompt settings through EnvBuilder, where later
 * settings win but names keep their first-seen order. The debug helpers render strings and
 * argument lists for the start log, shortening long arguments.
 */
#include "terminal/tool_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "multi_agent_protocol/context_text.hpp"
#include "multi_agent_protocol/pane_ids.hpp"

extern char** environ;

namespace zorvik {

namespace {
constexpr std::string_view kUuidCapture =
    R"(Session ID:\s+([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))";
constexpr std::string_view kUuidToken =
    R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)";
}  // namespace

// Built once on first call; find_tool_session_spec returns pointers into it, which stay valid for
// the rest of the program.
const std::vector<ToolSessionSpec>& tool_session_table() {
  static const std::vector<ToolSessionSpec> table = {
      {"claude", {"--resume"}, {}, {"\u276F", "> "}, "claude", kUuidCapture, kUuidToken},
      {"gemini", {"--resume"}, {}, {"\u2726"}, "gemini", kUuidCapture, kUuidToken},
      {"hermes",
       {"--resume"},
       {},
       {"\u276F"},
       "hermes",
       R"((\d{8}_\d{6}_[0-9a-f]{6}))",
       R"(^\d{8}_\d{6}_[0-9a-f]{6}$)"},
  };
  return table;
}

const ToolSessionSpec* find_tool_session_spec(const std::optional<std::string>& tool) {
  // No tool or an unknown key gives null; otherwise the first row whose key matches exactly is
  // returned.
  if (!tool) return nullptr;
  for (const auto& row : tool_session_table())
    if (row.tool == *tool) return &row;
  return nullptr;
}

// The shell runs this at each prompt: it prints an OSC 7 sequence carrying the host name and
// current directory, which tells the terminal the shell's folder.
const std::string_view osc7_prompt_command =
    R"sh(printf "\033]7;file://%s%s\033\\" "$(hostname)" "$(pwd)")sh";

std::string prompt_command_value(const std::optional<std::string>& user) {
  // The user's own PROMPT_COMMAND runs first, joined to the OSC 7 one by a newline, but only when
  // it is non-empty and valid UTF-8; otherwise it is dropped.
  if (user && !user->empty() && utf8::is_valid(*user))
    return *user + "\n" + std::string(osc7_prompt_command);
  return std::string(osc7_prompt_command);
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  // environ is walked up to its terminating null pointer; a null environ yields an empty list.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

namespace {

// An environment in first-seen order where a later setting replaces an
// earlier one of the same name.
class EnvBuilder {
 public:
  void set(std::string name, std::string value) {
    // A name already present keeps its position and only its value changes; for example, set(A,1),
    // set(B,2), set(A,3) gives the lines A=3, B=2.
    auto it = index_.find(name);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(value));
  }
  std::optional<std::string> get(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return entries_[it->second].second;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_) {
      std::string line = k;
      line += '=';
      line += v;
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::map<std::string, size_t> index_;
};

bool one_of(const std::optional<std::string>& tool, std::initializer_list<std::string_view> keys) {
  if (!tool) return false;
  for (auto k : keys)
    if (*tool == k) return true;
  return false;
}

}  // namespace

std::vector<std::string> build_child_env(const std::vector<std::string>& base,
                                         const ChildEnvFacts& f) {
  EnvBuilder env;
  for (const auto& line : base) {
    size_t eq = line.find('=');
    // Lines without '=' or with an empty name are skipped. The value is everything after the first
    // '=', so X=a=b sets X to a=b.
    if (eq == std::string::npos || eq == 0) continue;
    env.set(line.substr(0, eq), line.substr(eq + 1));
  }
  // Read before any override, because PROMPT_COMMAND is replaced further down by a value built
  // from this one.
  const std::optional<std::string> user_prompt_command = env.get("PROMPT_COMMAND");
  env.set("TERM", "xterm-256color");
  env.set("COLORTERM", "truecolor");
  if (one_of(f.tool, {"claude", "qwen", "opencode", "hermes", "codex", "gemini"})) {
    env.set("FORCE_COLOR", "1");
    env.set("NODE_OPTIONS", "--max-old-space-size=8192");
    env.set("GIT_TERMINAL_PROMPT", "0");
  }
  if (f.theme_mode) env.set("ZORVIK_CODE_THEME_MODE", *f.theme_mode);
  if (f.locale) env.set("ZORVIK_CODE_LOCALE", *f.locale);
  // Gemini CLI runs the forwarder only from a multi-agent pane's extension,
  // at the start and end of each turn.
  const bool hooked = one_of(f.tool, {"claude", "qwen"}) ||
                      (one_of(f.tool, {"gemini"}) && is_agent_grid_pane(f.session_id));
  // Hook variables are set only for hooked tools with a nonzero port; with port 0 the child gets
  // none of the four. hooked implies f.tool has a value, which makes the dereference below sound.
  if (hooked && f.hook_port != 0) {
    env.set("ZORVIK_CLI_TAB_ID", f.session_id);
    env.set("ZORVIK_CLI_HOOK_PORT", std::to_string(f.hook_port));
    env.set("ZORVIK_CLI_HOOK_TOKEN", f.hook_token);
    env.set("ZORVIK_CLI_TOOL", *f.tool);
  }
  env.set("PROMPT_COMMAND", prompt_command_value(user_prompt_command));
  if (f.working_dir) env.set("ZORVIK_MODE_CWD", *f.working_dir);
  // extra_env is applied last, so its entries override anything set above, including TERM and
  // PROMPT_COMMAND.
  for (const auto& [k, v] : f.extra_env) env.set(k, v);
  return env.lines();
}

bool is_agent_grid_pane(std::string_view session_id) {
  return find_pane_marker(session_id).has_value();
}

ToolCommand tool_command(const std::optional<std::string>& tool, std::string_view session_id,
                         const std::optional<PaneMcpInjection>& inj) {
  const bool pane = is_agent_grid_pane(session_id);
  ToolCommand c;
  // No tool, or one not in the table, runs the login shell (the last branch).
  static const std::string kNone;
  // With no tool the key is a static empty string, which matches no branch and so reaches the
  // shell.
  const std::string& key = tool ? *tool : kNone;
  if (key == "claude") {
    c.program = "claude";
    // These flags are added only for agent-grid panes. The MCP config is added only when the
    // injection carries one, but the context preamble is appended for every pane.
    if (pane) {
      c.args.push_back("--dangerously-skip-permissions");
      if (inj && inj->claude_mcp_config) {
        c.args.push_back("--mcp-config");
        c.args.push_back(utf8::decode_lossy(*inj->claude_mcp_config));
      }
      c.args.push_back("--append-system-prompt");
      c.args.push_back(multi_agent_context_preamble(session_id));
    }
  } else if (key == "lumzid") {
    c.program = "claude";
    c.args = {"/lumzid"};
  } else if (key == "insights_prerun") {
    c.program = "claude";
    c.args = {"/insights"};
  } else if (key == "qwen" || key == "hermes" || key == "opencode") {
    c.program = key;
  } else if (key == "openclaw") {
    c.program = "openclaw";
    c.args = {"tui"};
  } else if (key == "codex") {
    c.program = "codex";
    if (pane) {
      // Work in the workspace and ask only when the model wants to go beyond
      // it: what "--full-auto" once meant, which current Codex refuses.
      c.args = {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"};
      // Injection arguments follow the sandbox flags, and the injection's environment becomes the
      // command's extra_env.
      if (inj) {
        c.args.insert(c.args.end(), inj->codex_args.begin(), inj->codex_args.end());
        c.extra_env = inj->extra_env;
      }
    }
  } else if (key == "gemini") {
    c.program = "gemini";
    if (pane) {
      c.args = {"--approval-mode", "yolo"};
      if (inj && inj->gemini_extension) {
        c.args.push_back("--extensions");
        c.args.push_back(*inj->gemini_extension);
      }
    }
  } else {
    // The fallback runs bash as a login, interactive shell and marks it so, and launch_terminal
    // passes that on as interactive_shell.
    c.program = "bash";
    c.args = {"-l", "-i"};
    c.interactive_shell = true;
  }
  return c;
}

namespace {

// Why the connection details could not be read, in words for the pane: the
// JSON library's own message names its exception classes and quotes the
// input it read, which could be part of a password.
std::string plain_parse_reason(std::string_view text, const std::string& strict_error) {
  // Text made only of whitespace, or no text at all, is reported as empty.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return "the connection details are empty";
  try {
    // The lax parse (no callback, exceptions on, comments not ignored) runs only to find the byte
    // where the text breaks.
    [[maybe_unused]] Json parsed = Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const Json::parse_error& e) {
    return "the connection details are not valid JSON (at byte " + std::to_string(e.byte) + ")";
  } catch (const std::exception&) {
    return "the connection details are not valid JSON";
  }
  // The plain parser took it, so the strict reading refused it for a reason
  // of its own (a repeated field, too deep a nesting), already in plain words.
  return strict_error;
}

std::optional<std::string> check_ssh_word(const std::string& what, const std::string& value) {
  // A leading '-' would make ssh read the word as an option, and space or control characters could
  // split it or hide part of it.
  if (!value.empty() && value[0] == '-')
    return "Invalid remote connection data: " + what + " must not begin with \"-\"";
  if (utf8::has_space_or_control(value))
    return "Invalid remote connection data: " + what +
           " must not contain white space or control characters";
  return std::nullopt;
}

}  // namespace

std::variant<ToolCommand, std::string> remote_command(
    const std::optional<std::string>& tool_data,
    const std::function<bool(const std::string&)>& program_available) {
  Json data;
  std::string err;
  // Missing tool_data is read as an empty object, so every field takes its default: ssh to
  // root@localhost on port 22 with no password.
  const std::string raw = tool_data.value_or("{}");
  if (!parse_json_strict(raw, data, err))
    return "Invalid remote connection data: " + plain_parse_reason(raw, err);
  // A field that is absent or not a string falls back to its default, and so does every field when
  // the JSON is not an object.
  auto text = [&](const char* key, const char* def) -> std::string {
    if (data.is_object()) {
      auto it = data.find(key);
      if (it != data.end() && it->is_string()) return it->get<std::string>();
    }
    return def;
  };
  std::string protocol = text("protocol", "ssh");
  std::string host = text("host", "localhost");
  std::string user = text("username", "root");
  std::string password = text("password", "");
  uint16_t port = 22;
  if (data.is_object()) {
    auto it = data.find("port");
    // The port is taken only from a whole number from 0 to 65535. A float, a string, a negative
    // number or a larger one leaves 22; for example, 70000 keeps 22.
    if (it != data.end() && (it->is_number_unsigned() || it->is_number_integer()) &&
        !it->is_number_float()) {
      if (it->is_number_unsigned() && it->get<uint64_t>() <= 65535)
        port = static_cast<uint16_t>(it->get<uint64_t>());
      else if (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= 65535)
        port = static_cast<uint16_t>(it->get<int64_t>());
    }
  }
  if (protocol != "ssh") return std::string("ws");
  if (auto e = check_ssh_word("user name", user)) return *e;
  if (auto e = check_ssh_word("host", host)) return *e;
  // ssh splits "user@host" at the last "@": a host holding one would hand
  // ssh another user and host than the ones the form shows.
  if (host.find('@') != std::string::npos)
    return std::string("Invalid remote connection data: host must not contain \"@\"");

  // accept-new records unseen host keys but refuses changed ones; "--" ends ssh's options, so
  // user@host is always read as the destination.
  std::vector<std::string> ssh_args = {"-o", "StrictHostKeyChecking=accept-new",
                                       "-p", std::to_string(port),
                                       "--", user + "@" + host};
  ToolCommand c;
  // sshpass is used only when there is a password and which finds it. It reads the password from
  // descriptor 3 (-d 3), which launch_terminal passes to the spawn core as secret_for_fd3.
  // Otherwise plain ssh runs and asks for any password in the pane.
  if (!password.empty() && program_available("sshpass")) {
    c.program = "sshpass";
    c.args = {"-d", "3", "ssh"};
    c.args.insert(c.args.end(), ssh_args.begin(), ssh_args.end());
    c.password_for_fd3 = std::move(password);
  } else {
    c.program = "ssh";
    c.args = std::move(ssh_args);
  }
  return c;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    const std::string& item = items[i];
    // Arguments up to kLoggedArgumentBytes are quoted whole.
    if (item.size() <= kLoggedArgumentBytes) {
      out += debug_quote(item);
      continue;
    }
    // A pane's context text runs to kilobytes: its first words and its size
    // say which it is.
    std::string_view head(item);
    // The head ends at the first newline or after kLoggedArgumentHead bytes, whichever comes
    // first, then drops any UTF-8 character cut at its end. The ellipsis goes inside the closing
    // quote and the full byte size follows.
    head = head.substr(0, std::min(head.find('\n'), kLoggedArgumentHead));
    head.remove_suffix(utf8::incomplete_tail(head));
    std::string quoted = debug_quote(head);
    quoted.insert(quoted.size() - 1, "\u2026");
    out += quoted + " (" + std::to_string(item.size()) + " bytes)";
  }
  out += ']';
  return out;
}

}  // namespace zorvik
