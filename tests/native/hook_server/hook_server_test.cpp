// The hook server over real sockets on 127.0.0.1: good, bad, oversized,
// silent and surplus clients, the events it emits and the lines it logs.
#include "hook_server/hook_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/hook_test_util.hpp"

using namespace hooktest;

namespace {

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send_all(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early; what it got is what counts
      off += static_cast<size_t>(n);
    }
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes (a reset counts as a close).
  std::string read_to_end() {
    std::string out;
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

class HookServerTest : public testing::Test {
 protected:
  void start(const zorvik::HookServerLimits& limits = {}) {
    testing::internal::CaptureStderr();
    capturing_ = true;
    zorvik::start_hook_server(app_, state_, limits);
    port_ = state_.port.load();
    ASSERT_NE(port_, 0);
  }
  // Stops the server and returns what it logged.
  std::string stop() {
    runtime_.shutdown();
    capturing_ = false;
    return testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    if (capturing_) stop();
    runtime_.shutdown();
  }
  std::string exchange(const std::string& data, bool end = true) {
    Client c(port_);
    c.send_all(data);
    if (end) c.end_sending();
    return c.read_to_end();
  }
  // A line as the forwarder sends it: this run's token, a blank, the text.
  std::string tok(const std::string& text) const { return state_.token + " " + text; }
  std::string listening_line() const {
    return "[hook-server] listening on 127.0.0.1:" + std::to_string(port_) + "\n";
  }

  zorvik::Runtime runtime_{2, 1};
  zorvik::HookEndpoint state_;
  TestApp app_{runtime_};
  uint16_t port_ = 0;
  bool capturing_ = false;
};

const std::string kGood =
    R"({"tab_id":"t1","tool":"claude","status":"executing","event":"PreToolUse"})";
const std::string kGoodPayload = kGood;

}  // namespace

TEST_F(HookServerTest, GoodLinesAreEmittedInDeclaredOrderAndAnswered) {
  start();
  struct Case {
    std::string sent;
    std::string payload;
    std::string log;
  };
  const Case cases[] = {
      {kGood + "\n", kGoodPayload, "[hook-server] claude PreToolUse \xE2\x86\x92 executing\n"},
      // The array form is emitted as an object.
      {R"(["t2","qwen","idle","Stop"])"
       "\n",
       R"({"tab_id":"t2","tool":"qwen","status":"idle","event":"Stop"})",
       "[hook-server] qwen Stop \xE2\x86\x92 idle\n"},
      // Keys in another order and a fifth key, which is not passed on.
      {R"({"event":"Notification","extra":[1,{"a":2}],"status":"wait_input","tool":"","tab_id":"t3::pane-2"})"
       "\n",
       R"({"tab_id":"t3::pane-2","tool":"","status":"wait_input","event":"Notification"})",
       "[hook-server]  Notification \xE2\x86\x92 wait_input\n"},
      // Blanks around the text, and no line feed before the peer stops sending.
      {"  \t" + kGood + " \r", kGoodPayload,
       "[hook-server] claude PreToolUse \xE2\x86\x92 executing\n"},
      // Forwarder form: ", " and ": " separators, non-ASCII as \u escapes.
      {R"({"tab_id": "caf\u00e9", "tool": "claude", "status": "idle", "event": "Stop"})"
       "\n",
       "{\"tab_id\":\"caf\xC3\xA9\",\"tool\":\"claude\",\"status\":\"idle\",\"event\":\"Stop\"}",
       "[hook-server] claude Stop \xE2\x86\x92 idle\n"},
      // The end of a turn: its done markers and its id are passed on.
      {R"({"tab_id": "t::pane-2", "tool": "claude", "status": "idle", "event": "Stop", "done_markers": ["[ZORVIK-DONE:pane2->pane1]"], "turn_id": "9f3a"})"
       "\n",
       R"({"tab_id":"t::pane-2","tool":"claude","status":"idle","event":"Stop","done_markers":["[ZORVIK-DONE:pane2->pane1]"],"turn_id":"9f3a"})",
       "[hook-server] claude Stop \xE2\x86\x92 idle\n"},
      // Turn fields that are not well formed (or one without the other) are
      // left out; the status still counts.
      {R"({"tab_id": "t", "tool": "gemini", "status": "idle", "event": "AfterAgent", "done_markers": [1], "turn_id": "a"})"
       "\n",
       R"({"tab_id":"t","tool":"gemini","status":"idle","event":"AfterAgent"})",
       "[hook-server] gemini AfterAgent \xE2\x86\x92 idle\n"},
      {R"({"tab_id": "t", "tool": "gemini", "status": "idle", "event": "AfterAgent", "done_markers": []})"
       "\n",
       R"({"tab_id":"t","tool":"gemini","status":"idle","event":"AfterAgent"})",
       "[hook-server] gemini AfterAgent \xE2\x86\x92 idle\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    size_t before = app_.sink.events().size();
    EXPECT_EQ(exchange(tok(c.sent)), "{}\n");
    auto events = app_.sink.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "agent-status");
    EXPECT_EQ(zorvik::dump_json(events.back().payload), c.payload);
  }
  std::string log = stop();
  std::string want = listening_line();
  for (const auto& c : cases) want += c.log;
  EXPECT_EQ(log, want);
}

TEST_F(HookServerTest, BadPayloadsAreLoggedAndStillAnswered) {
  start();
  const std::string bad[] = {
      R"({"tab_id":"t1","tool":"claude","event":"PreToolUse"})",
      R"({"tab_id":"t1","tool":"claude","status":5,"event":"PreToolUse"})",
      R"({"tab_id":"t1","tool":"claude","status":"idle","status":"idle","event":"Stop"})",
      R"(["t1","claude","idle"])",
      R"(["t1","claude","idle","Stop","more"])",
      R"("just text")",
      R"({"tab_id": "t1",)",
      "not json at all",
  };
  for (const auto& line : bad) {
    SCOPED_TRACE(line);
    EXPECT_EQ(exchange("  " + tok(line) + "  \n"), "{}\n");
  }
  EXPECT_TRUE(app_.sink.events().empty());
  std::string log = stop();
  std::istringstream lines(log);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l + "\n", listening_line());
  for (const auto& line : bad) {
    ASSERT_TRUE(std::getline(lines, l));
    // The reader's message first, then the trimmed line.
    EXPECT_EQ(l.rfind("[hook-server] bad JSON (", 0), 0u) << l;
    EXPECT_GT(l.size(), std::string("[hook-server] bad JSON (): ").size() + line.size());
    EXPECT_EQ(l.substr(l.size() - line.size() - 3), "): " + line) << l;
  }
  EXPECT_FALSE(std::getline(lines, l)) << l;
  EXPECT_EQ(log.find(state_.token), std::string::npos);
}

TEST_F(HookServerTest, OnlyTheFirstLineOfAConnectionCounts) {
  start();
  EXPECT_EQ(exchange(tok(kGood) + "\n" + tok(R"(["t9","qwen","idle","Stop"])") + "\n", false),
            "{}\n");
  auto events = app_.sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["tab_id"], "t1");
}

TEST_F(HookServerTest, EmptyAndUnreadableConnectionsGetNoReply) {
  start();
  EXPECT_EQ(exchange(""), "");                                 // closed at once
  EXPECT_EQ(exchange(" \n"), "");                              // white space only
  EXPECT_EQ(exchange("\xff\xfe{}\n"), "");                     // not UTF-8
  EXPECT_EQ(exchange("{\"tab_id\":\"\xed\xa0\x80\"}\n"), "");  // an encoded surrogate
  EXPECT_TRUE(app_.sink.events().empty());
  EXPECT_EQ(stop(), listening_line() +
                        "[hook-server] read error: stream did not contain valid UTF-8\n"
                        "[hook-server] read error: stream did not contain valid UTF-8\n");
}

TEST_F(HookServerTest, OversizedLineIsCutOffWithoutReply) {
  zorvik::HookServerLimits limits;
  limits.max_line_bytes = 256;
  start(limits);
  Client c(port_);
  c.send_all(std::string(300, 'x'));  // no line feed, connection kept open
  EXPECT_EQ(c.read_to_end(), "");
  // A line that fits, line feed included, is still served.
  std::string head = R"({"tab_id":")",
              tail = R"(","tool":"claude","status":"idle","event":"Stop"})";
  std::string fits = tok(
      head + std::string(254 - state_.token.size() - head.size() - tail.size(), 'a') + tail + "\n");
  ASSERT_EQ(fits.size(), 256u);
  EXPECT_EQ(exchange(fits, false), "{}\n");
  EXPECT_EQ(app_.sink.events().size(), 1u);
  std::string log = stop();
  EXPECT_NE(log.find("[hook-server] read error: line longer than 256 bytes\n"), std::string::npos)
      << log;
}

TEST_F(HookServerTest, SilentConnectionIsClosedAfterTheIdleTimeout) {
  zorvik::HookServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(100);
  start(limits);
  Client silent(port_);
  EXPECT_EQ(silent.read_to_end(), "");  // returns only because the server closed it
  Client partial(port_);
  partial.send_all(R"({"tab_id":"t1")");
  EXPECT_EQ(partial.read_to_end(), "");
  EXPECT_TRUE(app_.sink.events().empty());
  EXPECT_EQ(stop(), listening_line() + "[hook-server] read error: no line within 100 ms\n" +
                        "[hook-server] read error: no line within 100 ms\n");
}

// At the limit, a newcomer takes the place of a connection that has sent
// nothing: holding places without sending keeps no one out.
TEST_F(HookServerTest, AtTheLimitASilentConnectionYieldsToANewcomer) {
  zorvik::HookServerLimits limits;
  limits.max_connections = 1;
  limits.idle_timeout = std::chrono::minutes(5);
  start(limits);
  Client silent(port_);
  // Until the server has found the silent peer's line missing, the place is
  // not given away; then it is.
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reply.empty() && std::chrono::steady_clock::now() < deadline)
    reply = exchange(tok(kGood) + "\n");
  EXPECT_EQ(reply, "{}\n");
  EXPECT_EQ(silent.read_to_end(), "");  // returns only because the server closed it
  ASSERT_EQ(app_.sink.events().size(), 1u);
  // Yielding is quiet: a flood of such peers would otherwise fill the log.
  EXPECT_EQ(stop(), listening_line() + "[hook-server] claude PreToolUse \xE2\x86\x92 executing\n");
}

TEST_F(HookServerTest, ControlCharactersAreEscapedInTheLogButPassedToThePage) {
  start();
  std::string line =
      R"({"tab_id":"t1","tool":"cl\u001b[31maude","status":"idle\n[hook-server] forged","event":"E\u009b2J\u007f"})";
  EXPECT_EQ(exchange(tok(line) + "\n"), "{}\n");
  auto events = app_.sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["tool"], "cl\x1b[31maude");
  EXPECT_EQ(events[0].payload["status"], "idle\n[hook-server] forged");
  EXPECT_EQ(stop(), listening_line() +
                        "[hook-server] cl\\x1b[31maude E\\u{9b}2J\\x7f \xE2\x86\x92 "
                        "idle\\x0a[hook-server] forged\n");
}

TEST_F(HookServerTest, LinesWithoutThisRunsTokenAreDroppedUnanswered) {
  start();
  const std::string& token = state_.token;
  ASSERT_EQ(token.size(), 32u);
  std::string wrong = token;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  const std::string long_line = std::string(199, 'x') + "\xC3\xA9" + std::string(400, 'y');
  struct Case {
    const char* what;
    std::string sent;
    std::string logged;  // what follows "(N bytes): "
  };
  const Case cases[] = {
      {"no token", kGood, kGood},
      {"a wrong token", wrong + " " + kGood, wrong + " " + kGood},
      {"the token cut short", token.substr(0, 31) + " " + kGood, token.substr(0, 31) + " " + kGood},
      {"the token with a suffix", token + "0 " + kGood, ""},
      {"the token glued to the JSON", token + kGood, ""},
      {"the token after the JSON", kGood + " " + token, ""},
      {"the array form without token", R"(["t2","qwen","idle","Stop"])",
       R"(["t2","qwen","idle","Stop"])"},
      // Cut at 200 bytes, before the two-byte character that straddles it.
      {"a long line", long_line, std::string(199, 'x') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exchange(c.sent + "\n"), "");
  }
  // The right token alone, with no payload, is an empty line: no reply.
  EXPECT_EQ(exchange(token + "\n"), "");
  EXPECT_TRUE(app_.sink.events().empty());
  std::string log = stop();
  std::istringstream lines(log);
  std::string l;
  std::getline(lines, l);
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, l)) << c.what;
    const std::string head = "[hook-server] refused a line without the hook token (" +
                             std::to_string(c.sent.size()) + " bytes): ";
    EXPECT_EQ(l.rfind(head, 0), 0u) << c.what << ": " << l;
    if (!c.logged.empty()) {
      EXPECT_EQ(l.substr(head.size()), c.logged) << c.what;
    }
    EXPECT_LE(l.size(), head.size() + 203) << c.what;
  }
  EXPECT_FALSE(std::getline(lines, l)) << l;
}

// A stranger hammering the port cannot fill the log: past the first lines of
// each cause in an interval, refusals are only counted, and summed up in one
// line when the interval ends.
TEST_F(HookServerTest, RefusalsAreLoggedAtABoundedRate) {
  zorvik::HookServerLimits limits;
  limits.refusal_log_burst = 2;
  limits.refusal_log_interval = std::chrono::milliseconds(300);
  limits.max_line_bytes = 160;
  start(limits);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(exchange("stranger " + std::to_string(i) + "\n"), "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(std::string(300, 'x')), "");
  // Still served meanwhile, and logged as ever.
  EXPECT_EQ(exchange(tok(kGood) + "\n"), "{}\n");
  // The summaries come when the interval is over, by themselves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string log;
  while (std::chrono::steady_clock::now() < deadline &&
         (log.find("(no hook token) in the last") == std::string::npos ||
          log.find("(line longer than 160 bytes) in the last") == std::string::npos)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
  }
  log += stop();
  // Every refusal is either written or counted in a summary; each cause
  // writes at most two lines an interval, and a flood that straddles several
  // intervals gets a summary for each interval that held lines back.
  struct Tally {
    size_t written = 0, counted = 0, summaries = 0;
  };
  std::map<std::string, Tally> by_cause;
  std::istringstream lines(log);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l + "\n", listening_line());
  size_t served = 0;
  while (std::getline(lines, l)) {
    unsigned n = 0;
    char cause[64] = {};
    if (l.rfind("[hook-server] refused a line without the hook token (", 0) == 0) {
      ++by_cause["no hook token"].written;
    } else if (l == "[hook-server] read error: line longer than 160 bytes") {
      ++by_cause["line longer than 160 bytes"].written;
    } else if (l == "[hook-server] claude PreToolUse \xE2\x86\x92 executing") {
      ++served;
    } else if (std::sscanf(l.c_str(), "[hook-server] %u refused (%63[^)]) in the last 0.3 s", &n,
                           cause) == 2) {
      by_cause[cause].counted += n;
      ++by_cause[cause].summaries;
    } else {
      ADD_FAILURE() << "unexpected line: " << l;
    }
  }
  EXPECT_EQ(served, 1u);
  ASSERT_EQ(by_cause.size(), 2u) << log;
  for (const auto& [cause, total] :
       std::map<std::string, size_t>{{"no hook token", 50}, {"line longer than 160 bytes", 5}}) {
    SCOPED_TRACE(cause);
    const Tally& t = by_cause[cause];
    EXPECT_EQ(t.written + t.counted, total) << log;
    EXPECT_GE(t.summaries, 1u) << log;
    EXPECT_LE(t.written, 2 * (t.summaries + 1)) << log;
  }
}

TEST_F(HookServerTest, TheListenerIsNotInheritedByChildren) {
  start();
  // A child started now must not hold the listening socket: list its
  // descriptors' targets and look for our port's socket inode.
  auto r = run_process({"sh", "-c", "ls -l /proc/self/fd/"}, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.find("socket:"), std::string::npos) << r.out;
}

// The session's record learns each accepted line's status (an agent's own
// word on its turns); refused and unreadable lines tell it nothing.
TEST_F(HookServerTest, AcceptedLinesReachTheStatusSink) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> told;
  state_.on_status = [&](const std::string& id, const std::string& status) {
    std::lock_guard lock(mutex);
    told.emplace_back(id, status);
  };
  start();
  EXPECT_EQ(exchange(tok(kGood) + "\n"), "{}\n");
  EXPECT_EQ(exchange(kGood + "\n"), "");                      // no token
  EXPECT_EQ(exchange(tok("{\"tab_id\":1}") + "\n"), "{}\n");  // unreadable payload
  EXPECT_EQ(exchange(tok(R"(["t3::pane-2","claude","idle","Stop"])") + "\n"), "{}\n");
  stop();
  std::lock_guard lock(mutex);
  const std::vector<std::pair<std::string, std::string>> want = {{"t1", "executing"},
                                                                 {"t3::pane-2", "idle"}};
  EXPECT_EQ(told, want);
}
