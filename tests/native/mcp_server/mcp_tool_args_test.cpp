// The decoding of the pane tools' arguments: what is accepted, and the exact
// text each refusal gives (an agent sees it after "failed to deserialize
// parameters: ").
#include <gtest/gtest.h>

#include "mcp_server/tool_catalog.hpp"

namespace zorvik {
namespace {

// A JSON argument text, and the exact refusal it must give, or nullptr when decoding must succeed.
struct ArgsCase {
  const char* arguments;  // JSON text
  const char* error;      // nullptr: accepted
};

// null decodes like {}. A field of the wrong type is reported even when id is missing (see 1.5),
// so type errors come before the missing-field check. Unknown keys and a null last_n_lines are
// accepted.
TEST(McpToolArgs, ReadPaneRefusalsAndTheirTexts) {
  const ArgsCase cases[] = {
      {"null", "missing field `id`"},
      {"{}", "missing field `id`"},
      {"[]", "invalid type: sequence, expected struct ReadPaneArgs"},
      {R"("pane-1")", "invalid type: string \"pane-1\", expected struct ReadPaneArgs"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"p","last_n_lines":-3})", "invalid value: integer `-3`, expected usize"},
      {R"({"id":"p","last_n_lines":"7"})", "invalid type: string \"7\", expected usize"},
      {R"({"last_n_lines":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"id":"p","last_n_lines":true})", "invalid type: boolean `true`, expected usize"},
      {R"({"id":"p","last_n_lines":{}})", "invalid type: map, expected usize"},
      {R"({"id":"p","last_n_lines":null,"other":[1]})", nullptr},
  };
  // SCOPED_TRACE labels any failure with its input, and each case starts from a fresh out and
  // error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ReadPaneArgs out;
    std::string error;
    const bool ok = decode_read_pane_args(Json::parse(c.arguments), out, error);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(ok) << error;
    }
  }
}

// 18446744073709551615 is UINT64_MAX and is kept as given. The second call reuses out, so a null
// last_n_lines must clear the value left by the first call.
TEST(McpToolArgs, ReadPaneKeepsWhatItWasGiven) {
  ReadPaneArgs out;
  std::string error;
  ASSERT_TRUE(decode_read_pane_args(
      Json::parse(R"({"id":"pane-2","last_n_lines":18446744073709551615})"), out, error));
  EXPECT_EQ(out.id, "pane-2");
  EXPECT_EQ(out.last_n_lines, UINT64_MAX);
  ASSERT_TRUE(decode_read_pane_args(Json::parse(R"({"id":"x","last_n_lines":null})"), out, error));
  EXPECT_EQ(out.id, "x");
  EXPECT_FALSE(out.last_n_lines.has_value());
}

// As with read_pane, a wrong type (text 5) is reported before the missing id. A top-level number
// names the struct in its refusal, and null for the optional fields is accepted.
TEST(McpToolArgs, SendToPaneRefusalsAndTheirTexts) {
  const ArgsCase cases[] = {
      {R"({"id":"pane-2"})", "missing field `text`"},
      {R"({"text":"hi"})", "missing field `id`"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"p","text":"t","wait":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"p","text":"t","submit":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"id":"p","text":"t","timeout_sec":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"p","text":"t","timeout_sec":null,"wait":null,"submit":null})", nullptr},
      {"5", "invalid type: integer `5`, expected struct SendToPaneArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    SendToPaneArgs out;
    std::string error;
    const bool ok = decode_send_to_pane_args(Json::parse(c.arguments), out, error);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(ok) << error;
    }
  }
}

// Key order does not matter, and the JSON escape \n arrives as a real newline in text.
TEST(McpToolArgs, SendToPaneKeepsWhatItWasGiven) {
  SendToPaneArgs out;
  std::string error;
  ASSERT_TRUE(decode_send_to_pane_args(
      Json::parse(R"({"submit":false,"id":"pane-3","timeout_sec":30,"text":"go\n","wait":true})"),
      out, error))
      << error;
  EXPECT_EQ(out.id, "pane-3");
  EXPECT_EQ(out.text, "go\n");
  EXPECT_EQ(out.timeout_sec, 30u);
  EXPECT_EQ(out.wait, true);
  EXPECT_EQ(out.submit, false);
}

}  // namespace
}  // namespace zorvik
