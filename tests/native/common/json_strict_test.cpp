// The strict reader: document order kept, repeated keys and deep nesting
// refused, and objects with very many keys read whole.
#include <gtest/gtest.h>

#include "common/json.hpp"

using namespace zorvik;

namespace {
// {"k0":0,...,"k<n-1>":n-1}, then `extra` members as written.
std::string object_of(int n, const std::string& extra = "") {
  std::string text = "{";
  for (int i = 0; i < n; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + extra + "}";
}
}  // namespace

TEST(JsonStrict, ReadsInDocumentOrderAndRefusesWhatIsNotSound) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string dumped_or_error;  // the compact dump, or the start of the error
  };
  const Case cases[] = {
      {"keys keep their order", R"({"b":1,"a":[true,null,{"z":"x","y":2.5}],"c":-3})", true,
       R"({"b":1,"a":[true,null,{"z":"x","y":2.5}],"c":-3})"},
      {"a scalar", "  42 ", true, "42"},
      {"an empty object and array", R"({"o":{},"a":[]})", true, R"({"o":{},"a":[]})"},
      {"the same key in different objects", R"({"a":{"a":1},"b":{"a":2}})", true,
       R"({"a":{"a":1},"b":{"a":2}})"},
      {"a repeated key", R"({"a":1,"b":2,"a":3})", false, "duplicate field `a`"},
      {"a repeated key deep down", R"([{"x":{"k":1,"k":1}}])", false, "duplicate field `k`"},
      // Small objects are searched in place, larger ones through a key set:
      // a repeat is found on either side of the switch and across it.
      {"15 keys, the 16th repeats the first", object_of(15, R"(,"k0":1)"), false,
       "duplicate field `k0`"},
      {"16 keys, the 17th repeats the first", object_of(16, R"(,"k0":1)"), false,
       "duplicate field `k0`"},
      {"40 keys, the last repeats one added after the switch", object_of(40, R"(,"k30":1)"), false,
       "duplicate field `k30`"},
      {"40 distinct keys", object_of(40), true, dump_json(Json::parse(object_of(40)))},
      {"trailing text", R"({"a":1} x)", false, "[json.exception.parse_error"},
      {"an unterminated object", R"({"a":)", false, "[json.exception.parse_error"},
      {"a lone surrogate", R"("\ud800")", false, "[json.exception.parse_error"},
      {"129 nested arrays", std::string(129, '[') + std::string(129, ']'), false,
       "nesting too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json out = "untouched";
    std::string error;
    ASSERT_EQ(parse_json_strict(c.text, out, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(dump_json(out), c.dumped_or_error);
    } else {
      EXPECT_EQ(error.rfind(c.dumped_or_error, 0), 0u) << error;
      EXPECT_EQ(out, "untouched");  // a failed read leaves the target alone
    }
  }
  Json deep;
  std::string error;
  EXPECT_TRUE(parse_json_strict(std::string(128, '[') + std::string(128, ']'), deep, error))
      << error;
}

TEST(JsonStrict, AnObjectOfThreeHundredThousandKeysIsReadWhole) {
  std::string text = "{";
  const int n = 300000;
  for (int i = n - 1; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    if (i) text += ',';
  }
  text += '}';
  Json out;
  std::string error;
  ASSERT_TRUE(parse_json_strict(text, out, error)) << error;
  ASSERT_EQ(out.size(), static_cast<size_t>(n));
  EXPECT_EQ(out.begin().key(), "k299999");  // document order, not sorted
  EXPECT_EQ(out["k0"], 0);
  EXPECT_EQ(out["k123456"], 123456);
  // One repeat at the very end is still found.
  text.back() = ',';
  text += "\"k5\":1}";
  EXPECT_FALSE(parse_json_strict(text, out, error));
  EXPECT_EQ(error, "duplicate field `k5`");
}
