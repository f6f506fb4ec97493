// Reading one top-level string of a Codex configuration: every string form
// and escape, keys that only look like it (inside tables, strings, arrays and
// inline tables), and a file that is not TOML, which yields nothing.
#include "agent_mcp_config/codex_user_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zorvik;

namespace {

using Kind = TomlStringSetting::Kind;

// One input file and what reading developer_instructions from it must give; name labels failures
// through SCOPED_TRACE.
struct Case {
  const char* name;
  std::string toml;
  Kind kind;
  std::string value;  // for Kind::String
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case looks up the same key; the expected kind decides which other fields are checked.
    TomlStringSetting got = toml_top_level_string(c.toml, "developer_instructions");
    // Kinds are compared as integers so a mismatch prints numbers, and the reader's why text is
    // printed with it.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.kind)) << got.why;
    if (c.kind == Kind::String) {
      EXPECT_EQ(got.value, c.value);
    }
    // A NotUnderstood result must explain itself in one line with no line feed; String and Absent
    // results must leave why empty.
    if (c.kind == Kind::NotUnderstood) {
      EXPECT_FALSE(got.why.empty());
      EXPECT_EQ(got.why.find('\n'), std::string::npos) << got.why;
    } else {
      EXPECT_TRUE(got.why.empty()) << got.why;
    }
  }
}

}  // namespace

TEST(CodexUserConfig, EachStringFormAndEscape) {
  check({
      {"basic", "developer_instructions = \"be brief\"\n", Kind::String, "be brief"},
      {"basic escapes",
       "developer_instructions = \"a\\tb\\nc \\\"q\\\" \\\\ \\b\\f\\r \\u00e9 \\U0001F600 "
       "\\u0000\"",
       Kind::String,
       std::string("a\tb\nc \"q\" \\ \b\f\r \u00e9 \U0001F600 ") + std::string(1, '\0')},
      {"literal keeps backslashes", "developer_instructions = 'C:\\Users\\n \"as is\"'",
       Kind::String, "C:\\Users\\n \"as is\""},
      {"multi-line basic", "developer_instructions = \"\"\"\nOne.\n  Two \"quoted\" \"\".\n\"\"\"",
       Kind::String, "One.\n  Two \"quoted\" \"\".\n"},
      {"line-ending backslash",
       "developer_instructions = \"\"\"\\\n    The quick \\\n\n   brown \\   \r\n  fox.\\\n  "
       "\"\"\"",
       Kind::String, "The quick brown fox."},
      {"quotes before the closing ones", "developer_instructions = \"\"\"say \"hi\"\"\"\"\"",
       Kind::String, "say \"hi\"\""},
      {"multi-line basic escapes", "developer_instructions = \"\"\"tab\\there\\u0021\"\"\"",
       Kind::String, "tab\there!"},
      {"multi-line literal",
       "developer_instructions = '''\nNo \\escapes\\ here,\n  'single' '' quotes.\n'''\n",
       Kind::String, "No \\escapes\\ here,\n  'single' '' quotes.\n"},
      {"multi-line literal ending in quotes", "developer_instructions = '''it's'''''", Kind::String,
       "it's''"},
      {"empty", "developer_instructions = \"\"", Kind::String, ""},
      {"empty multi-line", "developer_instructions = \"\"\"\n\"\"\"", Kind::String, ""},
      {"CRLF lines and a trailing comment",
       "# mine\r\nmodel = \"gpt-5\" # a model\r\n\r\ndeveloper_instructions = '''\r\nA\r\nB'''"
       "   # why\r\n",
       Kind::String, "A\r\nB"},
      // The file's own line ends are kept; an escaped line feed and a
      // line-ending backslash are what they are in any file.
      {"CRLF lines in a multi-line basic string",
       "developer_instructions = \"\"\"\r\nA\\nB\r\nC \\\r\n\r\n   D\\u000A\"\"\"\r\n",
       Kind::String, "A\nB\r\nC D\n"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "developer_instructions='x'",
       Kind::String, "x"},
      {"byte order mark and CRLF lines",
       "\xEF\xBB\xBF"
       "x = 1\r\n  developer_instructions = '''a\r\nb'''\r\n",
       Kind::String, "a\r\nb"},
      {"double-quoted key", "\"developer_instructions\" = 'x'", Kind::String, "x"},
      {"single-quoted key", "'developer_instructions'='x'", Kind::String, "x"},
      {"key with an escape", "\"developer\\u005Finstructions\" = 'x'", Kind::String, "x"},
      {"spaces and tabs around", " \t developer_instructions\t=\t'x'\t", Kind::String, "x"},
  });
}

// Only a key at the top level, before any table header, counts: after [tui], [profiles.p], an
// indented [ a . "b" ] or [[x]] the name is ignored, and when it appears both before and after a
// header the top-level value wins. Dotted keys, a quoted name with a dot, a longer name and
// members of inline tables do not match. Text inside other keys' multi-line strings, arrays spread
// over lines and comments never reads as a key or header. A file without the key, even an empty
// one, is Absent.
TEST(CodexUserConfig, OnlyTheTopLevelKeyCounts) {
  check({
      {"absent", "model = \"gpt-5\"\n", Kind::Absent, ""},
      {"empty file", "", Kind::Absent, ""},
      {"inside a table", "model = 'm'\n[tui]\ndeveloper_instructions = \"no\"\n", Kind::Absent, ""},
      {"inside a profile table", "[profiles.p]\ndeveloper_instructions = \"no\"\n", Kind::Absent,
       ""},
      {"after an indented header", "  [ a . \"b\" ]\ndeveloper_instructions = \"no\"", Kind::Absent,
       ""},
      {"inside an array of tables", "[[x]]\ndeveloper_instructions = \"no\"", Kind::Absent, ""},
      {"the top level before a table",
       "developer_instructions = 'yes'\n[tui]\ndeveloper_instructions = 'no'", Kind::String, "yes"},
      {"a dotted key", "tui.developer_instructions = 'no'", Kind::Absent, ""},
      {"a quoted key with a dot", "\"tui.developer_instructions\" = 'no'", Kind::Absent, ""},
      {"another key", "developer_instructions_file = 'no'", Kind::Absent, ""},
      {"inside an inline table", "tui = { developer_instructions = 'no', x = [1, {y = 2}] }",
       Kind::Absent, ""},
      // What other values hold never reads as lines of the file.
      {"in another key's strings",
       "notes = \"\"\"\ndeveloper_instructions = 'no'\n[tui]\n\"\"\"\n"
       "more = '''\n[x]\n'''\n"
       "developer_instructions = 'yes'\n",
       Kind::String, "yes"},
      {"in an array over lines",
       "list = [\n  \"]\", # ] developer_instructions = 'no'\n  '[tui]',\n  [1, 2.5, -3e2],\n"
       "  { a = \"}\" },\n  1979-05-27 07:32:00Z, true,\n]\n"
       "developer_instructions = 'yes'",
       Kind::String, "yes"},
      {"after comments that look like keys",
       "# developer_instructions = 'no'\n#[tui]\ndeveloper_instructions = 'yes' # [x]",
       Kind::String, "yes"},
  });
}

TEST(CodexUserConfig, WhatIsNotUnderstoodGivesNothing) {
  // An array nested 200 levels deep: 200 opening brackets, then 200 closing ones.
  const std::string deep = "x = " + std::string(200, '[') + std::string(200, ']') + "\n";
  check({
      {"an integer", "developer_instructions = 42", Kind::NotUnderstood, ""},
      {"a boolean", "developer_instructions = true", Kind::NotUnderstood, ""},
      {"an array of strings", "developer_instructions = ['a', 'b']", Kind::NotUnderstood, ""},
      {"an inline table", "developer_instructions = { text = 'a' }", Kind::NotUnderstood, ""},
      {"a dotted table", "developer_instructions.text = 'a'", Kind::NotUnderstood, ""},
      {"set twice", "developer_instructions = 'a'\n\"developer_instructions\" = 'b'",
       Kind::NotUnderstood, ""},
      {"unfinished basic", "developer_instructions = \"be brief\n", Kind::NotUnderstood, ""},
      {"unfinished literal", "developer_instructions = 'be brief", Kind::NotUnderstood, ""},
      {"unfinished multi-line", "developer_instructions = \"\"\"\nbe brief\n\"\"",
       Kind::NotUnderstood, ""},
      {"unknown escape", "developer_instructions = \"a\\qb\"", Kind::NotUnderstood, ""},
      {"line-ending backslash in a one-line string", "developer_instructions = \"a\\\nb\"",
       Kind::NotUnderstood, ""},
      {"backslash before text in a multi-line string",
       "developer_instructions = \"\"\"a\\  b\"\"\"", Kind::NotUnderstood, ""},
      {"short \\u", "developer_instructions = \"\\u12\"", Kind::NotUnderstood, ""},
      {"surrogate", "developer_instructions = \"\\uD800\"", Kind::NotUnderstood, ""},
      {"beyond Unicode", "developer_instructions = \"\\U00110000\"", Kind::NotUnderstood, ""},
      {"a raw control character",
       "developer_instructions = \"a\x01"
       "b\"",
       Kind::NotUnderstood, ""},
      {"a carriage return alone", "developer_instructions = '''a\rb'''", Kind::NotUnderstood, ""},
      {"six closing quotes", "developer_instructions = \"\"\"a\"\"\"\"\"\"", Kind::NotUnderstood,
       ""},
      {"text after the value", "developer_instructions = 'a' 'b'", Kind::NotUnderstood, ""},
      {"no value", "developer_instructions =\n", Kind::NotUnderstood, ""},
      {"no equals sign", "developer_instructions 'a'", Kind::NotUnderstood, ""},
      {"not UTF-8", "developer_instructions = 'caf\xE9'", Kind::NotUnderstood, ""},
      // A broken line anywhere above the tables: Codex itself would not start.
      {"an earlier broken value", "model = \"gpt-5\ndeveloper_instructions = 'a'",
       Kind::NotUnderstood, ""},
      {"an unclosed array", "x = [1, 2\ndeveloper_instructions = 'a'", Kind::NotUnderstood, ""},
      {"values nested without end", deep + "developer_instructions = 'a'", Kind::NotUnderstood, ""},
      // Codex reads the whole file and refuses it for an error in any table.
      {"a broken table below", "developer_instructions = 'a'\n[tui]\nx = \n", Kind::NotUnderstood,
       ""},
      {"a table defined twice", "developer_instructions = 'a'\n[tui]\n[tui]\n", Kind::NotUnderstood,
       ""},
  });
}
