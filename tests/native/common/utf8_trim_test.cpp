// The two trims: Unicode White_Space for the program's own texts, ASCII white
// space only for what other programs print or send.
#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace zorvik {
namespace {

TEST(Utf8Trim, AsciiTrimKeepsOtherWhiteSpaceThatTheUnicodeTrimTakes) {
  struct Case {
    std::string_view text;
    std::string_view ascii;
    std::string_view unicode;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"  a b  ", "a b", "a b"},
      {"\r\n/usr/bin:/bin\n", "/usr/bin:/bin", "/usr/bin:/bin"},
      {"x", "x", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "x"},            // no-break space
      {" \xE3\x80\x80x\xC2\x85 ", "\xE3\x80\x80x\xC2\x85", "x"},  // ideographic space, NEL
      {"\x1f"
       "a\x1f",
       "\x1f"
       "a\x1f",
       "\x1f"
       "a\x1f"},  // a control is not space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::trim_ascii(c.text), c.ascii) << c.text;
    EXPECT_EQ(utf8::trim(c.text), c.unicode) << c.text;
  }
}

}  // namespace
}  // namespace zorvik
