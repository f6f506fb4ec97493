#include "agent_mcp_config/codex_user_config.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// Codex's own file is a few kilobytes; anything much larger is not one.
constexpr size_t kMaxConfigBytes = 1u << 20;
// Arrays and inline tables inside one another: enough for any real file, and
// a bound on the recursion a crafted one could ask for.
constexpr int kMaxNesting = 64;

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The characters of an integer, float, boolean or date-time (whose date and
// time may be apart by a space). Their exact syntax is not checked: they are
// only skipped, and none can hide a quote, bracket, brace or comment.
bool is_scalar_char(char c) {
  return is_bare_key_char(c) || c == '+' || c == '.' || c == ':' || c == ' ';
}

// A control character TOML allows in no string or comment: all but tab
// (line breaks are handled where they may appear).
bool is_forbidden_control(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<std::string> error;

  TomlStringSetting find(std::string_view key) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a byte order mark
    TomlStringSetting out;
    while (!error && !eof()) {
      skip_ws();
      if (eof()) break;
      if (skip_newline()) continue;
      if (peek() == '#') {
        skip_comment();
        end_of_line();
        continue;
      }
      // The first table header ends the top level; what follows belongs to
      // tables.
      if (peek() == '[') break;
      std::vector<std::string> path;
      if (!read_key(path)) break;
      skip_ws();
      if (!eat('=')) {
        fail("expected '=' after a key");
        break;
      }
      skip_ws();
      std::string value;
      bool is_string = false;
      if (!read_value(0, &value, &is_string)) break;
      skip_ws();
      if (!eof() && peek() == '#') skip_comment();
      if (!end_of_line()) break;
      if (path.empty() || path.front() != key) continue;
      if (out.kind != TomlStringSetting::Kind::Absent) {
        fail(std::string(key) + " is set more than once");
        break;
      }
      if (path.size() > 1 || !is_string) {
        out.kind = TomlStringSetting::Kind::NotUnderstood;
        out.why = std::string(key) + " is not a string";
      } else {
        out.kind = TomlStringSetting::Kind::String;
        out.value = std::move(value);
      }
    }
    if (error) return {TomlStringSetting::Kind::NotUnderstood, {}, *error};
    return out;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;

  bool eof() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  bool eat(char c) {
    if (eof() || peek() != c) return false;
    ++pos_;
    return true;
  }

  bool fail(const std::string& why) {
    if (!error) {
      size_t line = 1;
      for (size_t i = 0; i < pos_ && i < text_.size(); ++i)
        if (text_[i] == '\n') ++line;
      error = "line " + std::to_string(line) + ": " + why;
    }
    return false;
  }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }
  bool skip_newline() {
    if (starts_with("\n")) {
      pos_ += 1;
      return true;
    }
    if (starts_with("\r\n")) {
      pos_ += 2;
      return true;
    }
    return false;
  }
  void skip_comment() {
    while (!eof() && peek() != '\n' && peek() != '\r') ++pos_;
  }
  // Blank lines and comments, as between the values of an array.
  void skip_blank() {
    for (;;) {
      skip_ws();
      if (skip_newline()) continue;
      if (!eof() && peek() == '#') {
        skip_comment();
        continue;
      }
      return;
    }
  }
  bool end_of_line() {
    if (eof() || skip_newline()) return true;
    return fail("unexpected text after a value");
  }

  bool read_key(std::vector<std::string>& path) {
    for (;;) {
      std::string part;
      if (!eof() && peek() == '"') {
        if (starts_with("\"\"\"")) return fail("a key cannot be a multi-line string");
        if (!read_basic(part)) return false;
      } else if (!eof() && peek() == '\'') {
        if (starts_with("'''")) return fail("a key cannot be a multi-line string");
        if (!read_literal(part)) return false;
      } else {
        size_t begin = pos_;
        while (!eof() && is_bare_key_char(peek())) ++pos_;
        if (pos_ == begin) return fail("expected a key");
        part = std::string(text_.substr(begin, pos_ - begin));
      }
      path.push_back(std::move(part));
      skip_ws();
      if (!eat('.')) return true;
      skip_ws();
    }
  }

  // A value of any type; a string's text goes to `text` when asked for.
  bool read_value(int depth, std::string* text, bool* is_string) {
    if (depth > kMaxNesting) return fail("values nested too deeply");
    std::string ignored;
    std::string& out = text ? *text : ignored;
    if (starts_with("\"\"\"")) {
      if (is_string) *is_string = true;
      return read_multiline_basic(out);
    }
    if (starts_with("'''")) {
      if (is_string) *is_string = true;
      return read_multiline_literal(out);
    }
    if (!eof() && peek() == '"') {
      if (is_string) *is_string = true;
      return read_basic(out);
    }
    if (!eof() && peek() == '\'') {
      if (is_string) *is_string = true;
      return read_literal(out);
    }
    if (eat('[')) return skip_array(depth);
    if (eat('{')) return skip_inline_table(depth);
    size_t begin = pos_;
    while (!eof() && is_scalar_char(peek())) ++pos_;
    if (pos_ == begin) return fail("expected a value");
    return true;
  }

  bool skip_array(int depth) {
    for (;;) {
      skip_blank();
      if (eat(']')) return true;
      if (!read_value(depth + 1, nullptr, nullptr)) return false;
      skip_blank();
      if (eat(']')) return true;
      if (!eat(',')) return fail("expected ',' or ']' in an array");
    }
  }

  // Read leniently (line breaks and a trailing comma allowed): only its end
  // matters here.
  bool skip_inline_table(int depth) {
    for (;;) {
      skip_blank();
      if (eat('}')) return true;
      std::vector<std::string> path;
      if (!read_key(path)) return false;
      skip_ws();
      if (!eat('=')) return fail("expected '=' in an inline table");
      skip_ws();
      if (!read_value(depth + 1, nullptr, nullptr)) return false;
      skip_blank();
      if (eat('}')) return true;
      if (!eat(',')) return fail("expected ',' or '}' in an inline table");
    }
  }

  bool read_hex(int digits, std::string& out) {
    uint32_t cp = 0;
    for (int i = 0; i < digits; ++i) {
      char c = peek();
      int v = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (eof() || v < 0) return fail("a \\u or \\U escape needs hexadecimal digits");
      cp = cp * 16 + static_cast<uint32_t>(v);
      ++pos_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("an escape names no Unicode scalar value");
    utf8::append(out, cp);
    return true;
  }

  // One escape after its backslash; a line-ending backslash only where
  // `multiline`.
  bool read_escape(std::string& out, bool multiline) {
    if (eof()) return fail("unfinished escape");
    char c = peek();
    ++pos_;
    switch (c) {
      case 'b':
        out += '\b';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'r':
        out += '\r';
        return true;
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case 'u':
        return read_hex(4, out);
      case 'U':
        return read_hex(8, out);
      default:
        break;
    }
    if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      --pos_;
      skip_ws();
      if (!skip_newline()) return fail("a backslash in a string escapes nothing it may");
      // The line break and all white space up to the next text go.
      do skip_ws();
      while (skip_newline());
      return true;
    }
    return fail("a backslash in a string escapes nothing it may");
  }

  bool read_basic(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (eof() || peek() == '\n' || peek() == '\r') return fail("unfinished string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!read_escape(out, false)) return false;
        continue;
      }
      if (is_forbidden_control(c)) return fail("a control character in a string");
      out += static_cast<char>(c);
      ++pos_;
    }
  }

  bool read_literal(std::string& out) {
    ++pos_;
    for (;;) {
      if (eof() || peek() == '\n' || peek() == '\r') return fail("unfinished string");
      auto c = static_cast<unsigned char>(peek());
      ++pos_;
      if (c == '\'') return true;
      if (is_forbidden_control(c)) return fail("a control character in a string");
      out += static_cast<char>(c);
    }
  }

  // At a run of the closing quote `q`: three end the string, and up to two
  // more before them belong to it; fewer than three are text.
  std::optional<bool> closing_run(char q, std::string& out) {
    size_t run = 0;
    while (peek(run) == q) ++run;
    pos_ += run;
    if (run < 3) {
      out.append(run, q);
      return false;
    }
    if (run > 5) {
      fail("too many quotes at the end of a string");
      return std::nullopt;
    }
    out.append(run - 3, q);
    return true;
  }

  bool read_multiline(char q, bool escapes, std::string& out) {
    pos_ += 3;
    skip_newline();  // a line break right after the opening is not text
    for (;;) {
      if (eof()) return fail("unfinished multi-line string");
      auto c = static_cast<unsigned char>(peek());
      if (c == static_cast<unsigned char>(q)) {
        auto closed = closing_run(q, out);
        if (!closed) return false;
        if (*closed) return true;
        continue;
      }
      if (c == '\n' || c == '\r') {
        size_t begin = pos_;
        if (!skip_newline()) return fail("a carriage return alone in a string");
        out.append(text_.substr(begin, pos_ - begin));
        continue;
      }
      if (escapes && c == '\\') {
        ++pos_;
        if (!read_escape(out, true)) return false;
        continue;
      }
      if (is_forbidden_control(c)) return fail("a control character in a string");
      out += static_cast<char>(c);
      ++pos_;
    }
  }

  bool read_multiline_basic(std::string& out) { return read_multiline('"', true, out); }
  bool read_multiline_literal(std::string& out) { return read_multiline('\'', false, out); }
};

}  // namespace

TomlStringSetting toml_top_level_string(std::string_view text, std::string_view key) {
  if (!utf8::is_valid(text)) return {TomlStringSetting::Kind::NotUnderstood, {}, "not UTF-8"};
  return Reader(text).find(key);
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
