// The installed forwarder script run by python3 the way the agents run it:
// which events it sends, the exact line, its silence on every failure, and
// the whole road from a hook event to an "agent-status" event.
#include <gtest/gtest.h>

#include <set>

#include "hook_installer/hook_installer.hpp"
#include "hook_server/hook_server.hpp"
#include "support/hook_test_util.hpp"

using namespace hooktest;

namespace {

// An empty token leaves the variable out.
std::map<std::string, std::string> hook_env(uint16_t port, const std::string& tab = "tab-1",
                                            const std::string& tool = "claude",
                                            const std::string& token = "") {
  return {{"ZORVIK_CLI_TAB_ID", tab},
          {"ZORVIK_CLI_HOOK_PORT", std::to_string(port)},
          {"ZORVIK_CLI_TOOL", tool},
          {"ZORVIK_CLI_HOOK_TOKEN", token}};
}

// Builds the exact wire line: JSON with ", " and ": " separators and a trailing newline. It
// escapes nothing, so callers pass values already escaped, as the non-ASCII case below does.
std::string line(const std::string& tab, const std::string& tool, const std::string& status,
                 const std::string& event) {
  return "{\"tab_id\": \"" + tab + "\", \"tool\": \"" + tool + "\", \"status\": \"" + status +
         "\", \"event\": \"" + event + "\"}\n";
}

// A port on which nothing listens.
// A loopback port that refuses connections: bound but not listening, and
// held for as long as the object lives, so that no server of a test running
// beside this one can take it meanwhile.
struct ClosedPort {
  // Opened when the object is built; closed exactly once in the destructor.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  ClosedPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick a free loopback port; getsockname then reads which
    // one. With no listen, connections to it are refused.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
  // Copying is deleted so the socket is never closed twice.
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
};

// home_ is built with the fixture, before SetUp, so the install writes into the temporary HOME and
// every test finds the script there.
class ForwarderTest : public testing::Test {
 protected:
  void SetUp() override { zorvik::install_agent_hooks(); }
  ProcessResult run(const std::string& input, const std::map<std::string, std::string>& env) {
    // Runs the installed script with python3 directly, not through the registered command, so
    // these cases test only the script.
    return run_process({"python3", home_.script().string()}, input, env);
  }
  TempHome home_;
};

}  // namespace

// The cases map events to statuses: prompt, tool, subagent, compact and BeforeAgent give
// "executing"; SessionStart, SessionEnd and StopFailure give "idle"; PermissionRequest gives
// "wait_input". A Notification's sub-type is read from notification_type, then type, then
// notification.type, passing over empty, null and non-text values.
TEST_F(ForwarderTest, SendsOneLinePerMappedEventAndNothingOtherwise) {
  struct Case {
    const char* name;
    std::string input;
    std::string sent;  // empty: no connection at all
  };
  const Case cases[] = {
      {"prompt", R"({"hook_event_name":"UserPromptSubmit","prompt":"hi"})",
       line("tab-1", "claude", "executing", "UserPromptSubmit")},
      {"tool start", R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})",
       line("tab-1", "claude", "executing", "PreToolUse")},
      {"subagent", R"({"hook_event_name":"SubagentStop"})",
       line("tab-1", "claude", "executing", "SubagentStop")},
      {"compact", R"({"hook_event_name":"PostCompact"})",
       line("tab-1", "claude", "executing", "PostCompact")},
      {"session end", R"({"hook_event_name":"SessionEnd"})",
       line("tab-1", "claude", "idle", "SessionEnd")},
      {"a Gemini CLI turn's start", R"({"hook_event_name":"BeforeAgent","prompt":"hi"})",
       line("tab-1", "claude", "executing", "BeforeAgent")},
      {"session start", R"({"hook_event_name":"SessionStart","source":"startup"})",
       line("tab-1", "claude", "idle", "SessionStart")},
      {"stop failure", R"({"hook_event_name":"StopFailure"})",
       line("tab-1", "claude", "idle", "StopFailure")},
      {"permission", R"({"hook_event_name":"PermissionRequest"})",
       line("tab-1", "claude", "wait_input", "PermissionRequest")},
      {"notification type",
       R"({"hook_event_name":"Notification","notification_type":"permission_prompt"})",
       line("tab-1", "claude", "wait_input", "Notification")},
      {"empty sub-type passed over",
       R"({"hook_event_name":"Notification","notification_type":"","type":"idle_prompt"})",
       line("tab-1", "claude", "idle", "Notification")},
      {"nested sub-type",
       R"({"hook_event_name":"Notification","notification_type":null,"type":false,"notification":{"type":"permission_prompt"}})",
       line("tab-1", "claude", "wait_input", "Notification")},
      {"first present sub-type wins",
       R"({"hook_event_name":"Notification","type":"other","notification":{"type":"idle_prompt"}})",
       ""},
      {"notification without sub-type", R"({"hook_event_name":"Notification","message":"hi"})", ""},
      {"notification not an object",
       R"({"hook_event_name":"Notification","notification":"idle_prompt"})", ""},
      {"unknown event", R"({"hook_event_name":"SomethingNew"})", ""},
      {"missing event", R"({"session_id":"abc"})", ""},
      {"event not text", R"({"hook_event_name":["Stop"]})", ""},
      {"not JSON", "Stop\n", ""},
      {"JSON array", R"(["PreToolUse"])", ""},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineCatcher catcher;
    auto r = run(c.input, hook_env(catcher.port()));
    // Whatever the input, the script exits 0 and prints nothing to either stream.
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto lines = catcher.finish();
    if (c.sent.empty()) {
      // The streamed message is evaluated only on failure, when the vector is non-empty, so
      // front() is safe to call there.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.sent);
    }
  }
}

// The end of a turn carries the done markers of the turn's answer (and only
// those: the answer itself may be long and private) and an id of its own.
TEST_F(ForwarderTest, TheEndOfATurnCarriesTheDoneMarkersOfItsAnswer) {
  // The end of a turn is sent as idle with two extra fields, done_markers and turn_id, whatever
  // event name the agent uses.
  struct Case {
    const char* name;
    std::string input;
    std::string event;
    std::vector<std::string> markers;
  };
  const std::string m21 = "[ZORVIK-DONE:pane2->pane1]";
  std::string many;
  // The `\\n` in the C++ source gives a JSON-escaped newline inside the answer string; only the
  // first sixteen of the twenty markers are expected back, in order.
  for (int i = 0; i < 20; ++i) many += "[ZORVIK-DONE:pane1->pane" + std::to_string(i) + "]\\n";
  std::vector<std::string> first16;
  for (int i = 0; i < 16; ++i)
    first16.push_back("[ZORVIK-DONE:pane1->pane" + std::to_string(i) + "]");
  const Case cases[] = {
      {"Claude Code's Stop",
       R"({"hook_event_name":"Stop","stop_hook_active":false,"last_assistant_message":"Fixed the test.\n\n[ZORVIK-DONE:pane2->pane1]"})",
       "Stop",
       {m21}},
      {"an answer without a marker",
       R"({"hook_event_name":"Stop","last_assistant_message":"Done."})",
       "Stop",
       {}},
      {"no answer handed over", R"({"hook_event_name":"Stop"})", "Stop", {}},
      {"an answer that is not text",
       R"({"hook_event_name":"Stop","last_assistant_message":["[ZORVIK-DONE:pane2->pane1]"]})",
       "Stop",
       {}},
      {"Gemini CLI's AfterAgent",
       R"({"hook_event_name":"AfterAgent","prompt":"[From pane-1] fix it","prompt_response":"ok [ZORVIK-DONE:pane-2->pane1] [ZORVIK-DONE:pane2->pane1]\n[ZORVIK-DONE:pane2->pane3]"})",
       "AfterAgent",
       {m21, "[ZORVIK-DONE:pane2->pane3]"}},
      {"at most sixteen",
       R"({"hook_event_name":"Stop","last_assistant_message":")" + many + R"("})", "Stop", first16},
  };
  std::set<std::string> turn_ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineCatcher catcher;
    auto r = run(c.input, hook_env(catcher.port(), "tab::pane-2", "gemini"));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out + r.err, "");
    auto lines = catcher.finish();
    ASSERT_EQ(lines.size(), 1u);
    // The four fields first, as every line has them, then the turn's.
    const std::string head = line("tab::pane-2", "gemini", "idle", c.event);
    // The head minus its closing `}` and newline must match, so the four usual fields come first
    // and the turn's fields follow them.
    EXPECT_EQ(lines[0].substr(0, head.size() - 2), head.substr(0, head.size() - 2));
    auto sent = zorvik::GenericJson::parse(lines[0]);
    EXPECT_EQ(sent["done_markers"].get<std::vector<std::string>>(), c.markers);
    const std::string turn = sent["turn_id"];
    // Each turn id is sixteen lowercase hex digits.
    EXPECT_EQ(turn.size(), 16u);
    EXPECT_EQ(turn.find_first_not_of("0123456789abcdef"), std::string::npos);
    turn_ids.insert(turn);
  }
  // One distinct id per case shows a fresh id is made on each run.
  EXPECT_EQ(turn_ids.size(), std::size(cases));
}

TEST_F(ForwarderTest, ReadsItsVariables) {
  const std::string input = R"({"hook_event_name":"SessionEnd"})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "PORT" stands for the listener's port
    std::string sent;
  };
  const Case cases[] = {
      {"outside the program", {{"ZORVIK_CLI_TAB_ID", ""}, {"ZORVIK_CLI_HOOK_PORT", ""}}, ""},
      {"no tab id", {{"ZORVIK_CLI_TAB_ID", ""}, {"ZORVIK_CLI_HOOK_PORT", "PORT"}}, ""},
      {"no port", {{"ZORVIK_CLI_TAB_ID", "t"}, {"ZORVIK_CLI_HOOK_PORT", ""}}, ""},
      {"no tool",
       {{"ZORVIK_CLI_TAB_ID", "t::pane-2"},
        {"ZORVIK_CLI_HOOK_PORT", "PORT"},
        {"ZORVIK_CLI_TOOL", ""}},
       line("t::pane-2", "", "idle", "SessionEnd")},
      {"qwen and a non-ASCII tab id",
       {{"ZORVIK_CLI_TAB_ID", "caf\xC3\xA9 \"x\""},
        {"ZORVIK_CLI_HOOK_PORT", "PORT"},
        {"ZORVIK_CLI_TOOL", "qwen"}},
       line("caf\\u00e9 \\\"x\\\"", "qwen", "idle", "SessionEnd")},
      {"the hook token goes first",
       {{"ZORVIK_CLI_TAB_ID", "t"},
        {"ZORVIK_CLI_HOOK_PORT", "PORT"},
        {"ZORVIK_CLI_TOOL", "claude"},
        {"ZORVIK_CLI_HOOK_TOKEN", "0123abcd"}},
       "0123abcd " + line("t", "claude", "idle", "SessionEnd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineCatcher catcher;
    auto env = c.env;
    for (auto& [k, v] : env)
      if (v == "PORT") v = std::to_string(catcher.port());
    auto r = run(input, env);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out + r.err, "");
    auto lines = catcher.finish();
    if (c.sent.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.sent);
    }
  }
}

// A refused connection, a port that is not a number and one above 65535 must all end with exit
// status 0 and no output.
TEST_F(ForwarderTest, FailuresToReachTheServerAreSilent) {
  ClosedPort closed;
  for (std::string port :
       {std::to_string(closed.port), std::string("not-a-port"), std::string("99999")}) {
    SCOPED_TRACE(port);
    auto r = run(R"({"hook_event_name":"SubagentStop"})",
                 {{"ZORVIK_CLI_TAB_ID", "t"}, {"ZORVIK_CLI_HOOK_PORT", port}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
}

// From a hook event on the script's standard input, through the command the
// installer registered and the real hook server, to the page's event.
TEST_F(ForwarderTest, HookEventReachesThePageThroughTheRealServer) {
  zorvik::Runtime runtime(2, 1);
  zorvik::HookEndpoint state;
  TestApp app(runtime);
  // Captured before the server starts so its "listening" line is part of the log checked at the
  // end.
  testing::internal::CaptureStderr();
  zorvik::start_hook_server(app, state);
  // start_hook_server is expected to have filled in the port and the token the forwarder must
  // send.
  uint16_t port = state.port.load();
  ASSERT_NE(port, 0);

  auto settings = zorvik::GenericJson::parse(slurp(home_.path() / ".claude" / "settings.json"));
  std::string command = settings["hooks"]["PreToolUse"].back()["hooks"][0]["command"];
  std::string tab = "3f2b9c1e-7a41-4d2e-9a57-0c1d2e3f4a5b";
  auto r = run_process(
      {"sh", "-c", command},
      R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
      hook_env(port, tab, "claude", state.token));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // Each wait makes the events arrive in a known order for the index checks below.
  ASSERT_TRUE(app.sink.wait_count(1));

  // The Qwen Code registration goes the same way.
  auto qwen = zorvik::GenericJson::parse(slurp(home_.path() / ".qwen" / "settings.json"));
  r = run_process({"sh", "-c", std::string(qwen["hooks"]["Stop"].back()["hooks"][0]["command"])},
                  R"({"hook_event_name":"SessionEnd"})",
                  hook_env(port, tab + "::pane-1", "qwen", state.token));
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_TRUE(app.sink.wait_count(2));

  // Without this run's token (an agent started elsewhere, or another user's
  // process) the line is dropped, quietly for the forwarder.
  for (const std::string& token : {std::string(), std::string(32, '0')}) {
    r = run_process({"sh", "-c", command}, R"({"hook_event_name":"SessionEnd"})",
                    hook_env(port, "forged", "claude", token));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }

  // The end of a turn reaches the page with its answer's done markers.
  std::string stop = settings["hooks"]["Stop"].back()["hooks"][0]["command"];
  r = run_process(
      {"sh", "-c", stop},
      R"({"hook_event_name":"Stop","last_assistant_message":"All set.\n[ZORVIK-DONE:pane1->pane2]"})",
      hook_env(port, tab + "::pane-1", "claude", state.token));
  EXPECT_EQ(r.exit_status, 0);
  // Three, not five: the two refused lines reach the log but never the page.
  ASSERT_TRUE(app.sink.wait_count(3));

  // Shutting down first makes sure all of the server's output is in the captured log.
  runtime.shutdown();
  std::string log = testing::internal::GetCapturedStderr();
  auto events = app.sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "agent-status");
  // The page's payload is compact JSON, unlike the spaced wire line.
  EXPECT_EQ(
      zorvik::dump_json(events[0].payload),
      R"({"tab_id":")" + tab + R"(","tool":"claude","status":"executing","event":"PreToolUse"})");
  EXPECT_EQ(
      zorvik::dump_json(events[1].payload),
      R"({"tab_id":")" + tab + R"(::pane-1","tool":"qwen","status":"idle","event":"SessionEnd"})");
  const auto& turn_end = events[2].payload;
  EXPECT_EQ(turn_end["tab_id"], tab + "::pane-1");
  EXPECT_EQ(turn_end["event"], "Stop");
  EXPECT_EQ(turn_end["done_markers"], zorvik::Json::array({"[ZORVIK-DONE:pane1->pane2]"}));
  EXPECT_TRUE(turn_end["turn_id"].is_string());
  const std::string forged =
      R"({"tab_id": "forged", "tool": "claude", "status": "idle", "event": "SessionEnd"})";
  // A line left unanswered goes again, twice at most: the forwarder cannot
  // tell a refusal from a place lost to another account.
  auto refused = [](const std::string& line) {
    std::string once = "[hook-server] refused a line without the hook token (" +
                       std::to_string(line.size()) + " bytes): " + line + "\n";
    return once + once + once;
  };
  // One line per accepted event and three per refused line; the second refusal's logged line
  // includes the zero token and its separating space.
  EXPECT_EQ(log, "[hook-server] listening on 127.0.0.1:" + std::to_string(port) +
                     "\n[hook-server] claude PreToolUse \xE2\x86\x92 executing\n"
                     "[hook-server] qwen SessionEnd \xE2\x86\x92 idle\n" +
                     refused(forged) + refused(std::string(32, '0') + " " + forged) +
                     "[hook-server] claude Stop \xE2\x86\x92 idle\n");
}

// Another local account holds every place the hook server has, sending
// nothing and reconnecting as soon as a connection is closed. The lines of
// the program's own forwarder are served all the same.
TEST_F(ForwarderTest, LinesGetThroughWhileOthersHoldEveryPlace) {
  zorvik::Runtime runtime(2, 1);
  zorvik::HookEndpoint state;
  TestApp app(runtime);
  testing::internal::CaptureStderr();
  zorvik::start_hook_server(app, state);
  const uint16_t port = state.port.load();
  ASSERT_NE(port, 0);

  // Returns a connected socket, or -1 when the socket cannot be made or the connection fails.
  auto connect_one = [port] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  };
  // Fills every connection place the server allows before any forwarder runs.
  const size_t places = zorvik::HookServerLimits{}.max_connections;
  std::vector<pollfd> held;
  for (size_t i = 0; i < places; ++i) {
    int fd = connect_one();
    ASSERT_GE(fd, 0);
    held.push_back({fd, POLLIN, 0});
  }
  std::atomic<bool> stop{false};
  // A socket turns readable when data arrives or when the server closes it. Data is read and the
  // socket kept; on end-of-file or error it is closed and replaced at once, so every freed place
  // is taken again.
  std::thread holder([&] {
    while (!stop) {
      if (::poll(held.data(), held.size(), 20) <= 0) continue;
      for (auto& p : held) {
        if (!p.revents) continue;
        char c;
        if (::recv(p.fd, &c, 1, MSG_DONTWAIT) > 0) continue;
        ::close(p.fd);
        // A failed reconnect leaves -1, which poll ignores and the final cleanup skips.
        p.fd = connect_one();
        p.revents = 0;
      }
    }
  });

  const std::string command =
      zorvik::GenericJson::parse(slurp(home_.path() / ".claude" / "settings.json"))["hooks"]["Stop"]
          .back()["hooks"][0]["command"];
  const int lines = 10;
  for (int i = 0; i < lines; ++i) {
    auto r = run_process({"sh", "-c", command}, R"({"hook_event_name":"Stop"})",
                         hook_env(port, "tab-" + std::to_string(i), "claude", state.token));
    EXPECT_EQ(r.exit_status, 0);
  }
  // The result is taken before the holder stops, so the lines had to get through while every place
  // was held.
  const bool all = app.sink.wait_count(lines);
  stop = true;
  holder.join();
  for (auto& p : held)
    if (p.fd >= 0) ::close(p.fd);
  runtime.shutdown();
  // The log is only drained here; its contents are not checked.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << app.sink.events().size() << " of " << lines << " lines got through";
  std::set<std::string> tabs, want;
  for (const auto& e : app.sink.events()) tabs.insert(e.payload["tab_id"].get<std::string>());
  for (int i = 0; i < lines; ++i) want.insert("tab-" + std::to_string(i));
  // Comparing sets shows each of the ten tabs arrived, not merely that ten events came.
  EXPECT_EQ(tabs, want);
}
