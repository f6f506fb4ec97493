// Strict Base64: what the pasted-image command accepts and what it refuses.
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Folds the decoder's variant into one string, with errors prefixed "ERR ", so a single table can
// hold both successes and exact error messages.
std::string decoded(std::string_view text) {
  auto r = base64_decode(text);
  if (auto* e = std::get_if<std::string>(&r)) return "ERR " + *e;
  const auto& v = std::get<std::vector<uint8_t>>(r);
  return std::string(v.begin(), v.end());
}

// Only canonical text decodes. The length must be a multiple of four, and padding may appear only
// at the end, at most twice. Whitespace, newlines, a data-URL prefix and URL-safe symbols are
// refused with the byte value and offset of the first bad symbol.
TEST(Base64, AcceptsOnlyCanonicalText) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8h", "hello!"},
      {"+/+/", "\xfb\xff\xbf"},
      {"aGk", "ERR Invalid input length."},
      {"aGk==", "ERR Invalid padding"},
      {"aG==", "ERR Invalid last symbol 71, offset 1."},
      {"aGl=", "ERR Invalid last symbol 108, offset 2."},
      {"a===", "ERR Invalid padding"},
      {"aG=k", "ERR Invalid padding"},
      {"aGk =", "ERR Invalid symbol 32, offset 3."},
      {"aGVs\nbG8=", "ERR Invalid symbol 10, offset 4."},
      {"data:image/png;base64,aGk=", "ERR Invalid symbol 58, offset 4."},
      {"aGk-", "ERR Invalid symbol 45, offset 3."},
  };
  // The input text is streamed with each failure, so the failing row is visible.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;
}

TEST(Base64, EncodingRoundTripsEveryByte) {
  // Holds every byte value once, in order, so the longest prefix exercises the whole alphabet.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Lengths 0 to 4 cover each remainder modulo 3, and so each padding shape. 255 and 256 take in
  // every byte value.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    auto text = base64_encode(all.data(), n);
    auto back = base64_decode(text);
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(back)) << n;
    EXPECT_EQ(std::get<std::vector<uint8_t>>(back),
              std::vector<uint8_t>(all.begin(), all.begin() + n));
  }
}

}  // namespace
}  // namespace zorvik
