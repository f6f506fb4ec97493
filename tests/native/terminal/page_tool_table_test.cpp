// The page's table of agents (src-ui/src/base/tools.json) against the native
// side's: the agents detection looks for, the program each runs, whose
// conversations resume and with which ids, which take the agent grid's MCP
// registration and which report through the hook server. Adding an agent on
// one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/json.hpp"
#include "terminal/terminal_start.hpp"
#include "terminal/tool_table.hpp"
#include "tool_detection/tool_detection.hpp"

using namespace zorvik;

namespace {

// Parsed once per process by the static local's initializer and then shared. A missing or
// malformed tools.json, or one without "agents", throws here, so every test below fails instead of
// passing on an empty table.
const nlohmann::json& page_agents() {
  static const nlohmann::json agents = [] {
    std::ifstream in(std::string(ZORVIK_SOURCE_DIR) + "/src-ui/src/base/tools.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str()).at("agents");
  }();
  return agents;
}

// Being a set, this collapses an agent listed twice; ReadsTheAgents compares its size with the
// array's to catch that.
std::set<std::string> page_keys() {
  std::set<std::string> keys;
  for (const auto& a : page_agents()) keys.insert(a.at("key").get<std::string>());
  return keys;
}

// Matches only a full variable name followed by '='. For example, "ZORVIK_CLI_HOOK_PORT=4242"
// matches, while "ZORVIK_CLI_HOOK_PORT_X=1" does not. The size check keeps the read at
// l[name.size()] in range.
bool has_env(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& l : lines)
    if (l.size() > name.size() && l.compare(0, name.size(), name) == 0 && l[name.size()] == '=')
      return true;
  return false;
}

}  // namespace

TEST(PageToolTable, ReadsTheAgents) {
  ASSERT_TRUE(page_agents().is_array());
  EXPECT_FALSE(page_agents().empty());
  EXPECT_EQ(page_keys().size(), page_agents().size()) << "an agent listed twice";
}

TEST(PageToolTable, DetectionLooksForExactlyThePagesAgents) {
  const Json installed = check_tools_installed();
  std::set<std::string> detected;
  // The "terminal" entry of the detection result is dropped, so the remaining keys must equal the
  // page's agent keys exactly, with none missing or extra.
  for (const auto& [key, _] : installed.items())
    if (key != "terminal") detected.insert(key);
  EXPECT_EQ(detected, page_keys());
}

TEST(PageToolTable, EachAgentRunsItsProgram) {
  for (const auto& a : page_agents()) {
    const auto key = a.at("key").get<std::string>();
    EXPECT_EQ(tool_command(key, "tab-1", std::nullopt).program, a.at("program").get<std::string>())
        << key;
  }
}

// Checks both ways. Page agents without "resumeId" must have no native spec, and those with one
// must have a spec whose token pattern is the same string. The final set comparison catches native
// rows for tools the page doesn't list.
TEST(PageToolTable, ResumeRowsAndTheirIdsAgree) {
  std::set<std::string> native_resumable;
  for (const auto& row : tool_session_table()) native_resumable.insert(std::string(row.tool));
  std::set<std::string> page_resumable;
  for (const auto& a : page_agents()) {
    const auto key = a.at("key").get<std::string>();
    const ToolSessionSpec* spec = find_tool_session_spec(key);
    if (!a.contains("resumeId")) {
      EXPECT_EQ(spec, nullptr) << key << " resumes natively but not on the page";
      continue;
    }
    page_resumable.insert(key);
    ASSERT_NE(spec, nullptr) << key << " resumes on the page but not natively";
    ASSERT_TRUE(spec->token_pattern.has_value()) << key;
    EXPECT_EQ(std::string(*spec->token_pattern), a.at("resumeId").get<std::string>()) << key;
  }
  EXPECT_EQ(page_resumable, native_resumable);
}

TEST(PageToolTable, McpRegistrationInAgentGridPanes) {
  for (const auto& a : page_agents()) {
    const auto key = a.at("key").get<std::string>();
    TerminalStartRequest pane;
    // The "tab::pane" id makes the request a pane of an agent grid, the case the page's "mcp" flag
    // describes.
    pane.session_id = "tab-1::pane-1";
    pane.tool = key;
    EXPECT_EQ(needs_pane_mcp_registration(pane), a.at("mcp").get<bool>()) << key;
  }
}

TEST(PageToolTable, HookReportingAgents) {
  for (const auto& a : page_agents()) {
    const auto key = a.at("key").get<std::string>();
    ChildEnvFacts facts;
    facts.tool = key;
    facts.session_id = "tab-1";
    facts.hook_port = 4242;
    facts.hook_token = "token";
    // Starts from an empty environment with a hook port and token present, so ZORVIK_CLI_HOOK_PORT
    // shows up only if the tool itself is one that reports through hooks.
    const auto env = build_child_env({}, facts);
    EXPECT_EQ(has_env(env, "ZORVIK_CLI_HOOK_PORT"), a.at("hooks").get<bool>()) << key;
  }
}
