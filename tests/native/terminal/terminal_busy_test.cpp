// Whether closing a tab would end a program: a bash tab only while a job of
// its shell holds the terminal's foreground (or, with job control off, runs
// in the shell's own group) or the shell has replaced itself with a
// program, an agent for as long as it runs; a session that ended, or an id
// without a session, never.
#include <gtest/gtest.h>

#include "support/terminal_test_support.hpp"
#include "terminal/terminal_commands.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

bool busy_now(const std::vector<std::string>& ids) {
  Outcome o = World::get().call("mird_terminal_busy", Json{{"sessionIds", ids}});
  EXPECT_TRUE(o.ok) << o.error;
  return o.ok && o.value == true;
}

void type(const std::string& id, const std::string& line) {
  ASSERT_TRUE(World::get().call("mird_terminal_input", Json{{"sessionId", id}, {"data", line}}).ok);
}

}  // namespace

TEST(TerminalBusy, ABashTabRunsAProgramOnlyWhileAJobHoldsTheForeground) {
  World& w = World::get();
  const std::string id = "busy-bash";
  const std::string dir = w.fresh_dir("busy");
  size_t from = w.app->sink.size();
  ASSERT_TRUE(w.call("mird_terminal_start", start_args(id, std::string("terminal"), dir)).ok);
  ASSERT_TRUE(w.app->sink.wait_output(id, "\x1b]7;", from)) << "the shell's first prompt";
  EXPECT_FALSE(busy_now({id})) << "a shell at its prompt";

  // A background job leaves the shell at its prompt.
  type(id, "sleep 297 &\r");
  // A foreground job (what an editor is) holds the terminal. The job itself
  // writes the file, once it runs its own code: a Ctrl+C sent while bash's
  // child is still between fork and exec is caught by bash's own handler
  // and lost, and the sleep would then outlast the test.
  type(id, "sh -c 'echo started > " + dir + "/fg; exec sleep 299'\r");
  ASSERT_TRUE(eventually([&] { return read_text(dir + "/fg").has_value(); }));
  EXPECT_TRUE(eventually([&] { return busy_now({id}); }));
  // Asked with other ids beside it, and for the whole program.
  EXPECT_TRUE(busy_now({"no-such-session", id}));
  EXPECT_TRUE(any_session_runs_program(*w.state->sessions, std::nullopt));

  // Ctrl+C ends the job: the shell is back at its prompt, the background
  // job notwithstanding.
  from = w.app->sink.size();
  type(id, "\x03");
  ASSERT_TRUE(w.app->sink.wait_output(id, "\x1b]7;", from)) << "the prompt after Ctrl+C";
  EXPECT_TRUE(eventually([&] { return !busy_now({id}); }));

  ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", id));
}

TEST(TerminalBusy, AnAgentRunsAProgramUntilItEnds) {
  World& w = World::get();
  const std::string id = "busy-agent";
  size_t from = w.app->sink.size();
  ASSERT_TRUE(
      w.call("mird_terminal_start", start_args(id, std::string("gemini"), w.fresh_dir("agent")))
          .ok);
  ASSERT_TRUE(w.app->sink.wait_output(id, "\u2726 ", from)) << "the agent's prompt";
  EXPECT_TRUE(busy_now({id})) << "an agent waiting for input still runs";
  EXPECT_FALSE(busy_now({"no-such-session"}));
  EXPECT_FALSE(busy_now({}));

  ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
  // Closing: from the kill on, the session ends; nothing is left to ask about.
  EXPECT_TRUE(eventually([&] { return !busy_now({id}); }));
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", id));
  EXPECT_FALSE(busy_now({id}));
}

// Programs that keep the shell's own process group, so that the terminal's
// foreground looks like an idle shell's: the shell replaced by `exec`, and a
// job of a shell whose job control is off. Each runs until the tab closes.
TEST(TerminalBusy, AProgramInTheShellsOwnGroupRunsAProgram) {
  struct Case {
    const char* name;
    const char* line;  // typed at the prompt; writes `started` once the program runs
  };
  const Case cases[] = {
      {"exec", "exec sh -c 'echo started > DIR/fg; exec sleep 298'\r"},
      {"no-job-control", "set +m; sh -c 'echo started > DIR/fg; exec sleep 296'\r"},
      {"no-job-control-background", "set +m; sh -c 'echo started > DIR/fg; exec sleep 295' &\r"},
  };
  World& w = World::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("busy-") + c.name;
    const std::string dir = w.fresh_dir(id);
    size_t from = w.app->sink.size();
    ASSERT_TRUE(w.call("mird_terminal_start", start_args(id, std::string("terminal"), dir)).ok);
    ASSERT_TRUE(w.app->sink.wait_output(id, "\x1b]7;", from)) << "the shell's first prompt";
    EXPECT_FALSE(busy_now({id})) << "a shell at its prompt";

    std::string line = c.line;
    line.replace(line.find("DIR"), 3, dir);
    type(id, line);
    ASSERT_TRUE(eventually([&] { return read_text(dir + "/fg").has_value(); }));
    EXPECT_TRUE(eventually([&] { return busy_now({id}); }));
    EXPECT_TRUE(busy_now({id})) << "still running";

    from = w.app->sink.size();
    ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
    ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", id, from));
    EXPECT_FALSE(busy_now({id}));
  }
}
