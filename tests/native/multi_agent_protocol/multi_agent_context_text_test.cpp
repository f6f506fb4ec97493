/*
 * Tests the text given to one pane so it can work with others. The tests check that the pane's
 * short id appears in every expected line, that the tab part of the id never appears, and that the
 * text is the same on every call. Two helpers inspect the text: one counts substrings and one
 * splits the text into lines.
 */
#include <gtest/gtest.h>

#include "multi_agent_protocol/context_text.hpp"

using namespace zorvik;

namespace {
// Counts matches that may overlap, because each new search starts one character past the last
// match, not past its end. For example, "aa" in "aaa" gives 2.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}
std::vector<std::string> lines_of(const std::string& t) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = t.find('\n'); p != std::string::npos; p = t.find('\n', start)) {
    out.push_back(t.substr(start, p - start));
    start = p + 1;
  }
  EXPECT_EQ(start, t.size()) << "text must end with a line feed";
  return out;
}
}  // namespace

TEST(ContextText, FillsThePaneInEveryPlace) {
  std::string t = multi_agent_context_preamble("7d1c::pane-2");
  auto lines = lines_of(t);
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(count_of(t, "pane-2"), 4u);
  EXPECT_EQ(lines[0], "# Zorvik-CLI multi-agent context");
  EXPECT_EQ(lines[3], "`pane-2`. The `zorvik-cli` MCP server has this baked in, so");
  EXPECT_EQ(lines[9], "- **whoami()** \u2192 returns `{\"pane_id\": \"pane-2\"}`. Authoritative.");
  EXPECT_EQ(lines[16], "  `text` with `[From pane-2]` so receivers know who you are.");
  EXPECT_EQ(lines[29], "    [ZORVIK-DONE:pane2->paneM]");
  EXPECT_EQ(lines[37], "- Don't self-dispatch \u2014 `send_to_pane(\"pane-2\", ...)` is rejected.");
  EXPECT_EQ(lines[44], "  in English. Translate replies back to the user's language.");
  // The tab prefix "7d1c" is dropped everywhere, so only the short id reaches the text.
  EXPECT_EQ(t.find("7d1c"), std::string::npos);
}

TEST(ContextText, IsStableAndWithoutMarkerUsesTheWholeId) {
  EXPECT_EQ(multi_agent_context_preamble("T::pane-4"), multi_agent_context_preamble("T::pane-4"));
  std::string t = multi_agent_context_preamble("T::split-1");
  // The four short-id places plus the done-marker line make 5. With no pane marker, the done
  // marker also gets the whole id instead of the "paneN" form.
  EXPECT_EQ(count_of(t, "T::split-1"), 5u);
  EXPECT_NE(t.find("    [ZORVIK-DONE:T::split-1->paneM]\n"), std::string::npos);
}

TEST(ContextText, DoneMarker) {
  EXPECT_EQ(done_marker(2, 1), "[ZORVIK-DONE:pane2->pane1]");
  EXPECT_EQ(done_marker(4, 3), "[ZORVIK-DONE:pane4->pane3]");
}
