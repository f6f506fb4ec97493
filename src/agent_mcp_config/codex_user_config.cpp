#include "agent_mcp_config/codex_user_config.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

// The TOML parser is included here alone (it is large): without exceptions,
// so a parse answers its error, and with a nesting bound that keeps what a
// crafted file can ask of the stack small.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_MAX_NESTED_VALUES 64
#include <toml++/toml.h>

#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// Codex's own file is a few kilobytes; anything much larger is not one.
constexpr size_t kMaxConfigBytes = 1u << 20;

// One line of a parser's message (its text may hold line breaks).
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// The byte offset of a parser position (1-based line, and column counted in
// characters) in `text`; npos when the text is shorter.
size_t offset_of(std::string_view text, const toml::source_position& at) {
  size_t pos = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return pos;
    ++pos;
  }
  for (toml::source_index col = 1; col < at.column; ++col) {
    if (pos >= text.size() || text[pos] == '\n') return std::string_view::npos;
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

// toml++ gives every line break inside a multi-line string as "\n", while
// Codex keeps the file's own ("\r\n" in a file with Windows line ends) and
// the user's text is passed on as Codex would read it. So the string's
// source is walked once more, only to learn which line feeds of `value`
// came from a raw "\r\n" (the others come from "\n" escapes or plain line
// feeds), and those get their carriage return back.
std::string with_raw_line_breaks(std::string_view text, const toml::node& node, std::string value) {
  size_t pos = offset_of(text, node.source().begin);
  if (pos == std::string_view::npos) return value;
  std::string_view rest = text.substr(pos);
  const bool literal = rest.substr(0, 3) == "'''";
  if (!literal && rest.substr(0, 3) != "\"\"\"") return value;
  const char quote = rest[0];
  // For each line feed of the value, in order: whether it was "\r\n".
  std::vector<bool> crlf;
  size_t i = 3;
  auto line_break = [&](size_t at) -> size_t {  // its length, 0 if none
    if (rest.substr(at, 1) == "\n") return 1;
    if (rest.substr(at, 2) == "\r\n") return 2;
    return 0;
  };
  i += line_break(i);  // a line break right after the opening is not text
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == quote && rest.substr(i, 3) == std::string(3, quote)) break;
    if (size_t n = line_break(i)) {
      crlf.push_back(n == 2);
      i += n;
      continue;
    }
    if (literal || c != '\\') {
      ++i;
      continue;
    }
    // An escape. A backslash at the end of a line takes the line break and
    // all white space up to the next text with it.
    size_t j = i + 1;
    while (j < rest.size() && (rest[j] == ' ' || rest[j] == '\t')) ++j;
    if (line_break(j)) {
      while (j < rest.size() && (rest[j] == ' ' || rest[j] == '\t' || line_break(j)))
        j += line_break(j) ? line_break(j) : 1;
      i = j;
      continue;
    }
    if (i + 1 >= rest.size()) break;
    const char e = rest[i + 1];
    const size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (e == 'n') {
      crlf.push_back(false);
    } else if (digits) {
      const std::string hex(rest.substr(i + 2, digits));
      if (hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
          hex.size() == digits && std::stoul(hex, nullptr, 16) == '\n')
        crlf.push_back(false);
    }
    i += 2 + digits;
  }
  const auto feeds = static_cast<size_t>(std::count(value.begin(), value.end(), '\n'));
  if (feeds != crlf.size()) return value;  // not the string walked: leave it as it is
  std::string out;
  out.reserve(value.size() + feeds);
  size_t k = 0;
  for (char c : value) {
    if (c == '\n' && crlf[k++]) out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TomlStringSetting toml_top_level_string(std::string_view text, std::string_view key) {
  using Kind = TomlStringSetting::Kind;
  if (!utf8::is_valid(text)) return {Kind::NotUnderstood, {}, "not UTF-8"};
  // The whole document is parsed: Codex refuses a file with an error in any
  // table, so a setting read from such a file would be one Codex ignores.
  toml::parse_result doc = toml::parse(text);
  if (!doc) {
    const toml::parse_error& err = doc.error();
    return {Kind::NotUnderstood,
            {},
            "line " + std::to_string(err.source().begin.line) + ": " + one_line(err.description())};
  }
  const toml::node* node = doc.table().get(key);
  if (!node) return {};
  if (const auto* value = node->as_string()) {
    std::string out = value->get();
    if (text.find('\r') != std::string_view::npos)
      out = with_raw_line_breaks(text, *node, std::move(out));
    return {Kind::String, std::move(out), {}};
  }
  return {Kind::NotUnderstood, {}, std::string(key) + " is not a string"};
}

std::string codex_config_path() {
  namespace fs = std::filesystem;
  if (auto codex_home = env_nonempty("CODEX_HOME"))
    return (fs::path(*codex_home) / "config.toml").string();
  std::string home = home_dir();
  if (home.empty()) return {};
  return (fs::path(home) / ".codex" / "config.toml").string();
}

TomlStringSetting codex_user_developer_instructions() {
  const std::string path = codex_config_path();
  if (path.empty()) return {};
  if (path.front() != '/')
    return {
        TomlStringSetting::Kind::NotUnderstood, {}, path + ": CODEX_HOME is not an absolute path"};
  FileRead read = read_regular_file(path, kMaxConfigBytes);
  if (!read.text) {
    if (read.err == ENOENT) return {};
    return {TomlStringSetting::Kind::NotUnderstood, {}, path + ": " + read.error};
  }
  TomlStringSetting found = toml_top_level_string(*read.text, "developer_instructions");
  if (found.kind == TomlStringSetting::Kind::NotUnderstood) found.why = path + ": " + found.why;
  return found;
}

std::string codex_pane_developer_instructions(std::string_view session_id,
                                              const std::string& context) {
  TomlStringSetting own = codex_user_developer_instructions();
  if (own.kind == TomlStringSetting::Kind::NotUnderstood) {
    log_line("[mcp]", std::string(session_id) +
                          ": the user's Codex developer instructions were not read (" + own.why +
                          "); the pane passes only its context");
    return context;
  }
  if (own.kind == TomlStringSetting::Kind::Absent || own.value.empty()) return context;
  const bool ends_line = own.value.back() == '\n';
  return own.value + (ends_line ? "\n" : "\n\n") + context;
}

}  // namespace zorvik
