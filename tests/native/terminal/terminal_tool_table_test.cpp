// Tool keys against their command lines and child environments: first the
// rules on their own, then real sessions of the fake agents, which record
// what they were started with.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "multi_agent_protocol/context_text.hpp"
#include "support/terminal_test_support.hpp"
#include "terminal/spawn.hpp"
#include "terminal/tool_table.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

using Argv = std::vector<std::string>;

// Each entry is split at its first "=", so "KEEP=me" gives KEEP and me. A later entry with the
// same name replaces an earlier one. A line with no "=" becomes both the key and the value,
// because npos + 1 wraps to 0.
std::map<std::string, std::string> env_map(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> m;
  for (const auto& l : lines) {
    size_t eq = l.find('=');
    m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}

// These four variables are expected either all present or all absent.
const char* kHookVars[] = {"ZORVIK_CLI_TAB_ID", "ZORVIK_CLI_HOOK_PORT", "ZORVIK_CLI_TOOL",
                           "ZORVIK_CLI_HOOK_TOKEN"};

}  // namespace

TEST(ToolTable, CommandLinesByToolKey) {
  // A bare id stands for a tab. The "::pane-N" suffix marks a multi-agent pane and "::split-N" a
  // split, and a split gets the same arguments as a tab.
  const std::string tab = "0b7c2d9e-4f1a-4c3b-9d8e-7f6a5b4c3d2e";
  const std::string pane = tab + "::pane-2";
  const std::string split = tab + "::split-2";
  // The pane's context text is built from the pane id and passed to claude as an appended system
  // prompt.
  const std::string ctx = multi_agent_context_preamble(pane);
  PaneMcpInjection inj;
  inj.codex_args = {"-c", "mcp_servers.zorvik-cli.url='http://127.0.0.1:1/x/mcp'", "-c",
                    "developer_instructions='be brief'"};
  inj.claude_mcp_config = "/tmp/p/claude-mcp.json";
  PaneMcpInjection gem;
  gem.gemini_extension = "zorvik-pane-x";
  // Codex's own spelling of "work in the workspace, ask when going beyond it".
  const Argv codex_pane = {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"};
  struct Case {
    std::optional<std::string> tool;
    std::string id;
    std::optional<PaneMcpInjection> inj;
    std::string program;
    Argv args;
  };
  // Tool keys are matched exactly. No key, "terminal", "installer" and "Claude" with a capital all
  // start a login interactive bash. lumzid and insights_prerun start claude with a slash command.
  // For a claude pane the --mcp-config pair comes before the system prompt.
  const std::vector<Case> cases = {
      {std::nullopt, tab, std::nullopt, "bash", {"-l", "-i"}},
      {"terminal", tab, std::nullopt, "bash", {"-l", "-i"}},
      {"installer", tab, std::nullopt, "bash", {"-l", "-i"}},
      {"Claude", tab, std::nullopt, "bash", {"-l", "-i"}},
      {"claude", tab, std::nullopt, "claude", {}},
      {"claude", split, std::nullopt, "claude", {}},
      {"claude",
       pane,
       std::nullopt,
       "claude",
       {"--dangerously-skip-permissions", "--append-system-prompt", ctx}},
      {"claude",
       pane,
       inj,
       "claude",
       {"--dangerously-skip-permissions", "--mcp-config", "/tmp/p/claude-mcp.json",
        "--append-system-prompt", ctx}},
      {"lumzid", pane, std::nullopt, "claude", {"/lumzid"}},
      {"insights_prerun", tab, std::nullopt, "claude", {"/insights"}},
      {"qwen", pane, std::nullopt, "qwen", {}},
      {"hermes", tab, std::nullopt, "hermes", {}},
      {"opencode", tab, std::nullopt, "opencode", {}},
      {"openclaw", tab, std::nullopt, "openclaw", {"tui"}},
      {"codex", tab, inj, "codex", {}},
      {"codex", pane, std::nullopt, "codex", codex_pane},
      {"codex",
       pane,
       inj,
       "codex",
       {codex_pane[0], codex_pane[1], codex_pane[2], codex_pane[3], inj.codex_args[0],
        inj.codex_args[1], inj.codex_args[2], inj.codex_args[3]}},
      {"gemini", split, std::nullopt, "gemini", {}},
      {"gemini", pane, std::nullopt, "gemini", {"--approval-mode", "yolo"}},
      {"gemini", pane, gem, "gemini", {"--approval-mode", "yolo", "--extensions", "zorvik-pane-x"}},
  };
  for (const auto& c : cases) {
    auto cmd = tool_command(c.tool, c.id, c.inj);
    EXPECT_EQ(cmd.program, c.program) << c.tool.value_or("(none)") << " " << c.id;
    EXPECT_EQ(cmd.args, c.args) << c.tool.value_or("(none)") << " " << c.id;
    // Extra environment and the descriptor 3 password belong only to remote commands, never to
    // tool commands.
    EXPECT_TRUE(cmd.extra_env.empty());
    EXPECT_FALSE(cmd.password_for_fd3);
  }
}

TEST(ToolTable, ChildEnvironmentRules) {
  const std::vector<std::string> base = {"PATH=/usr/bin", "NODE_OPTIONS=--inspect", "TERM=dumb",
                                         "KEEP=me"};
  struct Case {
    std::optional<std::string> tool;
    uint16_t hook_port;
    bool agent_vars;
    bool hook_vars;
  };
  // The agent variables go to claude, qwen, codex, gemini, hermes and opencode. The hook variables
  // go only to claude, qwen and gemini, and only with a nonzero port on a pane id. Port 0 turns
  // them off even for claude.
  const Case cases[] = {
      {"claude", 4321, true, true},       {"qwen", 4321, true, true},
      {"claude", 0, true, false},         {"codex", 4321, true, false},
      {"gemini", 4321, true, true},       {"hermes", 4321, true, false},
      {"opencode", 1, true, false},       {"lumzid", 4321, false, false},
      {"openclaw", 1, false, false},      {"remote", 1, false, false},
      {std::nullopt, 4321, false, false},
  };
  for (const auto& c : cases) {
    ChildEnvFacts f;
    f.tool = c.tool;
    f.hook_port = c.hook_port;
    // The same token and pane id are used in every case, so any difference comes only from the
    // tool and the port.
    f.hook_token = "5eed0123";
    f.session_id = "T::pane-1";
    auto env = env_map(build_child_env(base, f));
    const std::string what = c.tool.value_or("(none)") + " port " + std::to_string(c.hook_port);
    // TERM from the base environment is replaced, while an unrelated variable such as KEEP passes
    // through untouched.
    EXPECT_EQ(env["TERM"], "xterm-256color") << what;
    EXPECT_EQ(env["COLORTERM"], "truecolor") << what;
    EXPECT_EQ(env["KEEP"], "me") << what;
    EXPECT_EQ(env["PROMPT_COMMAND"], std::string(osc7_prompt_command)) << what;
    EXPECT_EQ(env.count("FORCE_COLOR") == 1, c.agent_vars) << what;
    EXPECT_EQ(env.count("GIT_TERMINAL_PROMPT") == 1, c.agent_vars) << what;
    // Agents get a fixed NODE_OPTIONS that replaces the inherited one. Other tools keep the value
    // from the base environment.
    EXPECT_EQ(env["NODE_OPTIONS"],
              c.agent_vars ? "--max-old-space-size=8192" : std::string("--inspect"))
        << what;
    for (const char* v : kHookVars) EXPECT_EQ(env.count(v) == 1, c.hook_vars) << what << " " << v;
    if (c.hook_vars) {
      EXPECT_EQ(env["ZORVIK_CLI_TAB_ID"], "T::pane-1");
      EXPECT_EQ(env["ZORVIK_CLI_HOOK_PORT"], "4321");
      EXPECT_EQ(env["ZORVIK_CLI_TOOL"], *c.tool);
      EXPECT_EQ(env["ZORVIK_CLI_HOOK_TOKEN"], "5eed0123");
    }
    // The theme, locale and working-folder variables are left out when the facts do not set them.
    EXPECT_EQ(env.count("ZORVIK_CODE_THEME_MODE") + env.count("ZORVIK_CODE_LOCALE") +
                  env.count("ZORVIK_MODE_CWD"),
              0u)
        << what;
  }

  // Gemini CLI runs the forwarder only from a multi-agent pane's extension.
  ChildEnvFacts tab;
  // The id "T" has no pane suffix, so the port that gave gemini its hook variables above gives
  // none here.
  tab.tool = "gemini";
  tab.hook_port = 4321;
  tab.session_id = "T";
  auto tab_env = env_map(build_child_env(base, tab));
  for (const char* v : kHookVars) EXPECT_EQ(tab_env.count(v), 0u) << "gemini tab " << v;

  ChildEnvFacts f;
  f.theme_mode = "dark";
  f.locale = "de";
  f.working_dir = "/srv/work";
  // extra_env is applied after the built-in values, so its TERM wins over xterm-256color.
  f.extra_env = {{"TERM", "last-wins"}, {"EXTRA", "1"}};
  auto env = env_map(build_child_env(base, f));
  EXPECT_EQ(env["ZORVIK_CODE_THEME_MODE"], "dark");
  EXPECT_EQ(env["ZORVIK_CODE_LOCALE"], "de");
  EXPECT_EQ(env["ZORVIK_MODE_CWD"], "/srv/work");
  EXPECT_EQ(env["TERM"], "last-wins");
  EXPECT_EQ(env["EXTRA"], "1");
}

TEST(ToolTable, PromptCommandJoinsTheUsersWithALineFeed) {
  // Pins the exact text of the prompt command, byte for byte.
  EXPECT_EQ(osc7_prompt_command.size(), 56u);
  EXPECT_EQ(osc7_prompt_command, R"sh(printf "\033]7;file://%s%s\033\\" "$(hostname)" "$(pwd)")sh");
  const std::string ours(osc7_prompt_command);
  // With no value or an empty one, only our command is used. Otherwise the user's value is kept as
  // it is and joined with a line feed instead of ";", so a value ending in ";" or "&" stays valid
  // shell.
  EXPECT_EQ(prompt_command_value(std::nullopt), ours);
  EXPECT_EQ(prompt_command_value(""), ours);
  EXPECT_EQ(prompt_command_value("history -a"), "history -a\n" + ours);
  EXPECT_EQ(prompt_command_value("history -a;"), "history -a;\n" + ours);
  EXPECT_EQ(prompt_command_value("sleep 0 &"), "sleep 0 &\n" + ours);
  // A value that is not valid UTF-8 is dropped and only our command remains.
  EXPECT_EQ(prompt_command_value("bad\xFF"), ours);
  // build_child_env takes the user's value from the base environment's PROMPT_COMMAND.
  auto env = env_map(build_child_env({"PROMPT_COMMAND=true;"}, ChildEnvFacts{}));
  EXPECT_EQ(env["PROMPT_COMMAND"], "true;\n" + ours);
}

TEST(ToolTable, SessionSpecRows) {
  // Only claude, gemini and hermes have session rows. The lookup is exact, so "Claude" and every
  // other key, as well as no key at all, give null.
  ASSERT_EQ(tool_session_table().size(), 3u);
  auto claude = find_tool_session_spec(std::string("claude"));
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->prompt_markers, (std::vector<std::string_view>{"\u276F", "> "}));
  EXPECT_EQ(claude->resume_args, (std::vector<std::string_view>{"--resume"}));
  EXPECT_EQ(find_tool_session_spec(std::string("gemini"))->prompt_markers,
            (std::vector<std::string_view>{"\u2726"}));
  EXPECT_EQ(find_tool_session_spec(std::string("hermes"))->program, "hermes");
  for (std::string other : {"codex", "qwen", "lumzid", "terminal", "remote", "Claude"})
    EXPECT_EQ(find_tool_session_spec(other), nullptr) << other;
  EXPECT_EQ(find_tool_session_spec(std::nullopt), nullptr);
}

// ---------------------------------------------------------------------------
// Real sessions of the fake agents.

namespace {

struct Started {
  Json record;
  std::string id;
};

// The record path is set only around the start call, and each session runs in a fresh working
// folder. Fields in extra replace those from start_args. A failed start or a missing record is
// reported as a non-fatal failure and returns nullopt, so the caller's ASSERT stops there.
std::optional<Started> start_recorded(const std::string& id, std::optional<std::string> tool,
                                      Json extra = Json::object()) {
  World& w = World::get();
  std::string rec = w.fresh_dir("rec") + "/record.json";
  setenv("FAKE_AGENT_RECORD", rec.c_str(), 1);
  Json args = start_args(id, tool, w.fresh_dir("cwd"));
  for (auto& [k, v] : extra.items()) args[k] = v;
  Outcome o = w.call("mird_terminal_start", args);
  unsetenv("FAKE_AGENT_RECORD");
  EXPECT_TRUE(o.ok) << o.error;
  if (!o.ok) return std::nullopt;
  auto r = wait_record(rec);
  EXPECT_TRUE(r) << "no record from " << tool.value_or("(none)");
  if (!r) return std::nullopt;
  return Started{*r, id};
}

// Kills the session and waits for its status event, so the next case starts after this one has
// ended.
void end_session(const std::string& id) {
  World& w = World::get();
  size_t from = 0;
  w.call("mird_terminal_kill", Json{{"sessionId", id}});
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", id, from)) << id;
}

}  // namespace

TEST(ToolTableSessions, EachToolKeyStartsItsProgramWithItsEnvironment) {
  World& w = World::get();
  // A nonzero hook port lets the hook variables appear. It is set back to 0 at the end because
  // later tests expect no hook variables.
  w.state->hook.port = 45678;
  const std::string tab = "5c1e9a7b-2d3f-4e6a-8b9c-0d1e2f3a4b5c";
  struct Case {
    std::string tool;
    std::string id;
    std::string program;
    Argv args;
    bool agent_vars;
    bool hook_vars;
  };
  const std::vector<Case> cases = {
      {"claude", tab + "-a", "claude", {}, true, true},
      {"qwen", tab + "-b", "qwen", {}, true, true},
      {"codex",
       tab + "-c::pane-1",
       "codex",
       {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"},
       true,
       false},
      // An agent-grid pane's Gemini CLI runs the forwarder from its extension.
      {"gemini", tab + "-d::pane-3", "gemini", {"--approval-mode", "yolo"}, true, true},
      {"gemini", tab + "-e::split-1", "gemini", {}, true, false},
      {"hermes", tab + "-f", "hermes", {}, true, false},
      {"opencode", tab + "-g", "opencode", {}, true, false},
      {"openclaw", tab + "-h", "openclaw", {"tui"}, false, false},
      {"lumzid", tab + "-i", "claude", {"/lumzid"}, false, false},
      {"insights_prerun", tab + "-j", "claude", {"/insights"}, false, false},
  };
  for (const auto& c : cases) {
    auto s = start_recorded(c.id, c.tool, Json{{"themeMode", "light"}, {"locale", "fr"}});
    ASSERT_TRUE(s) << c.tool;
    const Json& r = s->record;
    EXPECT_EQ(r["program"], c.program) << c.tool;
    Argv argv = r["argv"].get<Argv>();
    if (is_agent_grid_pane(c.id) && (c.tool == "codex" || c.tool == "gemini")) {
      // An agent-grid pane also gets its MCP registration after the tool's
      // own arguments; the agent finds its endpoint and context through it.
      ASSERT_GE(argv.size(), c.args.size()) << c.tool;
      EXPECT_EQ(Argv(argv.begin(), argv.begin() + c.args.size()), c.args) << c.tool;
      EXPECT_EQ(argv.size() - c.args.size(), c.tool == "codex" ? 8u : 2u) << c.tool;
      ASSERT_TRUE(r.contains("mcp")) << c.tool;
      EXPECT_FALSE(r["mcp"].contains("error")) << r["mcp"].dump();
      EXPECT_TRUE(std::regex_match(r["mcp"]["url"].get<std::string>(),
                                   std::regex(R"(http://127\.0\.0\.1:\d+/([0-9a-f]{32}/)?mcp)")))
          << r["mcp"].dump();
      EXPECT_EQ(r["mcp"]["context"], multi_agent_context_preamble(c.id)) << c.tool;
    } else {
      EXPECT_EQ(argv, c.args) << c.tool;
      EXPECT_FALSE(r.contains("mcp")) << c.tool;
    }
    const Json& env = r["env"];
    EXPECT_EQ(env["TERM"], "xterm-256color") << c.tool;
    EXPECT_EQ(env["COLORTERM"], "truecolor") << c.tool;
    EXPECT_EQ(env.contains("FORCE_COLOR"), c.agent_vars) << c.tool;
    EXPECT_EQ(env.contains("GIT_TERMINAL_PROMPT"), c.agent_vars) << c.tool;
    EXPECT_EQ(env.contains("NODE_OPTIONS"), c.agent_vars) << c.tool;
    EXPECT_EQ(env.contains("ZORVIK_CLI_HOOK_PORT"), c.hook_vars) << c.tool;
    EXPECT_EQ(env.contains("ZORVIK_CLI_HOOK_TOKEN"), c.hook_vars) << c.tool;
    if (c.hook_vars) {
      EXPECT_EQ(env["ZORVIK_CLI_HOOK_PORT"], "45678");
      EXPECT_EQ(env["ZORVIK_CLI_HOOK_TOKEN"], w.state->hook.token);
      EXPECT_EQ(env["ZORVIK_CLI_TAB_ID"], c.id);
      EXPECT_EQ(env["ZORVIK_CLI_TOOL"], c.tool);
    }
    EXPECT_EQ(env["ZORVIK_CODE_THEME_MODE"], "light") << c.tool;
    EXPECT_EQ(env["ZORVIK_CODE_LOCALE"], "fr") << c.tool;
    // ZORVIK_MODE_CWD must equal the folder the child actually ran in.
    EXPECT_EQ(env["ZORVIK_MODE_CWD"], r["cwd"]) << c.tool;
    EXPECT_EQ(env["PROMPT_COMMAND"], std::string(osc7_prompt_command)) << c.tool;
    // The child leads its own session on the terminal and inherits nothing
    // else of ours.
    EXPECT_EQ(r["sid"], r["pid"]) << c.tool;
    EXPECT_TRUE(r["isatty"].get<bool>()) << c.tool;
    std::vector<int> fds = r["open_fds"].get<std::vector<int>>();
    for (int fd : fds) EXPECT_LE(fd, 3) << c.tool << " inherited descriptor " << fd;
    end_session(c.id);
  }
  w.state->hook.port = 0;
}

TEST(ToolTableSessions, ClaudePaneGetsTheContextTextAndTheSizeHasAFloor) {
  World& w = World::get();
  const std::string id = "8e2d4c6a-1b3f-4a5c-9e7d-6f8a9b0c1d2e::pane-2";
  auto s = start_recorded(id, std::string("claude"), Json{{"cols", 80}, {"rows", 20}});
  ASSERT_TRUE(s);
  // The pane's config file path: "::" in the id becomes "__", so "::pane-2" is stored as
  // "__pane-2", under a folder for the user id and the process id.
  const std::string config = std::string(getenv("TMPDIR")) + "/zorvik-cli-" +
                             std::to_string(getuid()) + "/panes/" + std::to_string(getpid()) + "/" +
                             "8e2d4c6a-1b3f-4a5c-9e7d-6f8a9b0c1d2e__pane-2/claude-mcp.json";
  EXPECT_EQ(s->record["argv"].get<Argv>(),
            (Argv{"--dangerously-skip-permissions", "--mcp-config", config,
                  "--append-system-prompt", multi_agent_context_preamble(id)}));
  EXPECT_FALSE(s->record["env"].contains("ZORVIK_CLI_TAB_ID"));  // hook port 0
  // The floor of 120 x 24 cells at the start; resizes are exact.
  auto size_is = [&](const std::string& expected) {
    size_t from = w.app->sink.size();
    EXPECT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", "size\r"}}).ok);
    return w.app->sink.wait_output(id, "size: " + expected + "\r", from);
  };
  // 80x20 was asked at the start, but the start size has a floor of 120x24. Later resizes to 80x20
  // and 200x60 are applied exactly.
  EXPECT_TRUE(size_is("120x24"));
  ASSERT_TRUE(
      w.call("mird_terminal_resize", Json{{"sessionId", id}, {"cols", 80}, {"rows", 20}}).ok);
  EXPECT_TRUE(size_is("80x20"));
  ASSERT_TRUE(
      w.call("mird_terminal_resize", Json{{"sessionId", id}, {"cols", 200}, {"rows", 60}}).ok);
  EXPECT_TRUE(size_is("200x60"));
  end_session(id);
  // After the end every command on the id is harmless.
  EXPECT_TRUE(
      w.call("mird_terminal_resize", Json{{"sessionId", id}, {"cols", 90}, {"rows", 30}}).ok);
  EXPECT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
  Outcome in = w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", "x"}});
  EXPECT_FALSE(in.ok);
  EXPECT_EQ(in.error, "No active terminal session for id: " + id);
}

TEST(ToolTableSessions, SizeAboveTheFloorStaysAsAsked) {
  World& w = World::get();
  const std::string id = "size-121";
  // Both sides, 121 and 25, are above the 120x24 floor, so the start size stays as asked.
  auto s = start_recorded(id, std::string("codex"), Json{{"cols", 121}, {"rows", 25}});
  ASSERT_TRUE(s);
  size_t from = w.app->sink.size();
  ASSERT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", "size\r"}}).ok);
  EXPECT_TRUE(w.app->sink.wait_output(id, "size: 121x25\r", from));
  end_session(id);
}
