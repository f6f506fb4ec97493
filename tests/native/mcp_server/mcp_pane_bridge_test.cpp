// The state one MCP endpoint shares with every MCP session it serves.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "mcp_server/pane_bridge.hpp"
#include "terminal/sessions.hpp"

using namespace zorvik;

TEST(PaneBridge, SharesTheSessionRegistryAndStripsWithThePattern) {
  auto sessions = std::make_shared<TerminalSessions>();
  auto bridge = new_pane_bridge(sessions, std::string("T::pane-2"));
  // Comparing raw pointers shows the bridge holds the caller's own registry rather than a copy, so
  // sessions put into it later are seen through the bridge.
  EXPECT_EQ(bridge.sessions.get(), sessions.get());
  EXPECT_EQ(bridge.self_pane_id, std::optional<std::string>("T::pane-2"));
  // The escape pattern must have compiled before strip_escape_sequences can rely on it.
  EXPECT_TRUE(bridge.ansi->ok());
  EXPECT_EQ(strip_escape_sequences(bridge, "\x1b[31mred\x1b[0m"), "red");
  // An OSC title ended by BEL goes whole, its title text included, not just the ESC.
  EXPECT_EQ(strip_escape_sequences(bridge, "\x1b]0;title\x07text"), "text");
}
