// The escape-sequence pattern the terminal's activity tail and the MCP
// reading tools share, and what stripping it leaves.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "terminal/escape_sequences.hpp"

using namespace zorvik;

TEST(EscapeSequences, PatternIsTheSharedFiftySixCharacterText) {
  EXPECT_EQ(escape_sequence_pattern.size(), 56u);
  auto re = compile_escape_sequence_pattern();
  ASSERT_TRUE(re->ok()) << re->error();
}

TEST(EscapeSequences, StripEscapeSequences) {
  auto re = compile_escape_sequence_pattern();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]0;title\x1b\\text", "text"},
      {"\x1b]0;title and more", "0;title and more"},
      {"\x1b]0;title\nnext\x07", "0;title\nnext\x07"},
      {"\x1b(B", "B"},
      {"\x1b[>0c", ">0c"},
      {"\x1b[?1049hscreen\x1b[?1049l", "screen"},
      {"tail\x1b", "tail\x1b"},
      {"a\x1b\nb", "a\x1b\nb"},
      {"\x1b\xE2\x9D\xAF x", " x"},  // ESC and one whole character (U+276F)
      {"no escapes \xE2\x9C\xA6", "no escapes \xE2\x9C\xA6"},
      {"\x1b]7;file://h/tmp\x07\x1b[1;32m$ \x1b[0m", "$ "},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_escape_sequences(*re, c.in), c.out) << c.in;
}
