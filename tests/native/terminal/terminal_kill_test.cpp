// Ending a session reaches a child that ignores the hangup: SIGHUP to its
// process group, then SIGTERM after a short grace, then SIGKILL. The same
// escalation ends every session when the program ends.
#include <gtest/gtest.h>

#include "support/terminal_test_support.hpp"
#include "terminal/session_child.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Stubborn {
  std::string id;
  std::string record;
  pid_t pid = -1;
};

// Starts the fake Gemini ignoring `signals` and waits for its prompt.
Stubborn start_stubborn(const std::string& id, const std::string& signals) {
  World& w = World::get();
  Stubborn s;
  s.id = id;
  std::string dir = w.fresh_dir("stubborn");
  s.record = dir + "/record.json";
  setenv("FAKE_AGENT_RECORD", s.record.c_str(), 1);
  setenv("FAKE_AGENT_IGNORE", signals.c_str(), 1);
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args(id, std::string("gemini"), dir));
  unsetenv("FAKE_AGENT_RECORD");
  unsetenv("FAKE_AGENT_IGNORE");
  EXPECT_TRUE(o.ok) << o.error;
  auto rec = wait_record(s.record);
  EXPECT_TRUE(rec);
  if (rec) s.pid = (*rec)["pid"].get<pid_t>();
  EXPECT_TRUE(w.app->sink.wait_output(id, "\u2726 ", from));
  return s;
}

bool exit_code_is(const std::string& id, int code) {
  return World::get()
      .app->sink
      .wait_event("mird-terminal-exit", id, 0,
                  [code](const Json& p) { return p["exit_code"] == code; })
      .has_value();
}

TEST(SessionEnd, TabCloseEndsAChildThatIgnoresTheHangup) {
  struct Case {
    const char* ignores;
    int exit_code;  // 128 + the signal that ended it
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"HUP", 128 + SIGTERM, {"ignored SIGHUP"}},
      {"HUP,TERM", 128 + SIGKILL, {"ignored SIGHUP", "ignored SIGTERM"}},
  };
  World& w = World::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignores);
    Stubborn s = start_stubborn(std::string("stubborn-") + c.ignores, c.ignores);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(process_alive(s.pid));
    ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", s.id}}).ok);
    EXPECT_TRUE(exit_code_is(s.id, c.exit_code));
    EXPECT_TRUE(eventually([&] { return !process_alive(s.pid); }));
    for (const auto& line : c.log) EXPECT_TRUE(log_has(s.record, line)) << line;
    // The hangup came first and was survived: the child read its end of input.
    EXPECT_TRUE(log_has(s.record, "EOF")) << read_text(s.record + ".log").value_or("");
    EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", s.id));
    EXPECT_FALSE(w.has_session(s.id));
  }
}

TEST(SessionEnd, ProgramEndEndsEverySession) {
  World& w = World::get();
  Stubborn a = start_stubborn("end-a", "HUP");
  Stubborn b = start_stubborn("end-b", "HUP");
  ASSERT_TRUE(process_alive(a.pid) && process_alive(b.pid));
  end_all_session_children();
  // On return each child is reaped or has been sent SIGKILL; both took SIGTERM.
  EXPECT_TRUE(exit_code_is(a.id, 128 + SIGTERM));
  EXPECT_TRUE(exit_code_is(b.id, 128 + SIGTERM));
  EXPECT_FALSE(process_alive(a.pid));
  EXPECT_FALSE(process_alive(b.pid));
  EXPECT_TRUE(log_has(a.record, "ignored SIGHUP"));
  EXPECT_TRUE(log_has(b.record, "ignored SIGHUP"));
  // The sessions then end as after any exit of their child.
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", b.id));
}

}  // namespace
