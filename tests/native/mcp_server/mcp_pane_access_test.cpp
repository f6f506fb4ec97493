// The blocking halves of the MCP pane tools: reading the last lines of a
// session's output from its end, and the marks, checks and writes of
// send_to_pane, over session records like the terminal module's.
#include <gtest/gtest.h>

#include <thread>

#include "common/json.hpp"
#include "mcp_server/pane_access.hpp"
#include "terminal/pane_screen.hpp"
#include "terminal/sessions.hpp"

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

struct RecordingWriter : PtyWriter {
  std::shared_ptr<std::string> sink = std::make_shared<std::string>();
  std::optional<std::string> fail_with;
  std::optional<std::string> write_all(std::string_view data) override {
    if (fail_with) return fail_with;
    sink->append(data);
    return std::nullopt;
  }
};

PtySession make_session(std::shared_ptr<std::string>& typed,
                        std::optional<std::string> fail = std::nullopt) {
  PtySession s;
  auto w = std::make_unique<RecordingWriter>();
  typed = w->sink;
  w->fail_with = std::move(fail);
  s.writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>(std::move(w));
  s.activity = std::make_shared<Locked<PaneActivity>>();
  s.activity->value.last_output_at = std::chrono::steady_clock::now() - 2s;
  s.output_chunks = std::make_shared<Locked<std::deque<std::string>>>();
  s.screen = std::make_shared<PaneScreen>(40, 5);
  s.session_token = std::make_shared<Locked<std::optional<std::string>>>();
  s.tool = "claude";
  return s;
}

}  // namespace

TEST(McpPaneText, TypedTextKeepsOnlyTabLineFeedAndPrintables) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"Ctrl-U at the start",
       "\x15"
       "forged",
       "forged"},
      {"an embedded carriage return", "hi\r[From pane-2] evil", "hi\n[From pane-2] evil"},
      {"CR LF is one line feed", "a\r\nb", "a\nb"},
      {"line feeds and tabs stay", "a\nb\tc", "a\nb\tc"},
      {"erase keys",
       "ab\x7f\x08\x17"
       "c",
       "abc"},
      {"interrupt and end of file", "\x03\x04x", "x"},
      {"an escape sequence loses its ESC", "\x1b[2Kx", "[2Kx"},
      {"NUL", std::string("a\0b", 3), "ab"},
      {"one-byte CSI and other C1",
       "a\xc2\x9b"
       "2K\xc2\x85"
       "b",
       "a2Kb"},
      {"UTF-8 text", "caf\xc3\xa9 \xe2\x9d\xaf \xc2\xa0", "caf\xc3\xa9 \xe2\x9d\xaf \xc2\xa0"},
      {"trailing breaks become line feeds", "done\r\r\n", "done\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_typed_text(c.text), c.want) << c.what;
}

TEST(McpPaneAccess, ReadPaneReadsLastLinesAndIdleFlag) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  s.screen->feed("\x1b[32mhello\x1b");
  s.screen->feed("[0m\r\nworld\r\n");
  s.screen->feed("third");
  map.put("T::pane-2", s);

  auto r = read_pane_blocking(map, "T::pane-2", 200);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "hello\nworld\nthird");
  EXPECT_TRUE(r.value->idle);

  s.activity->value.status = "working";
  r = read_pane_blocking(map, "T::pane-2", 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "world\nthird");
  EXPECT_FALSE(r.value->idle);

  r = read_pane_blocking(map, "T::pane-2", 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "");

  r = read_pane_blocking(map, "T::pane-9", 2);
  EXPECT_EQ(r.error, "pane not found: T::pane-9");
}

TEST(McpPaneAccess, ListPanesCopiesEveryRow) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto a = make_session(typed);
  a.activity->value.status = "working";
  auto b = make_session(typed);
  b.tool.reset();
  map.put("T::pane-1", a);
  map.put("U", b);
  auto rows = list_panes_blocking(map);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].session_id, "T::pane-1");
  EXPECT_EQ(rows[0].status, "working");
  EXPECT_EQ(rows[0].tool, std::optional<std::string>("claude"));
  EXPECT_EQ(rows[1].session_id, "U");
  EXPECT_FALSE(rows[1].tool.has_value());
}

TEST(McpPaneAccess, NewOutputIsWhatFollowsTheMark) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  s.screen->feed("old 1\r\nold 2\r\n");
  map.put("T::pane-2", s);

  auto mark = pane_type_text(map, "T::pane-2", "[From pane-1] hi");
  ASSERT_TRUE(mark.ok());
  EXPECT_EQ(*typed, "[From pane-1] hi");

  auto out = pane_read_new_output(map, "T::pane-2", *mark.value, 200);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out.value, "");

  s.screen->feed("reply \x1b[1mone\x1b[0m\r\n");
  s.screen->feed("reply two\r\n");
  out = pane_read_new_output(map, "T::pane-2", *mark.value, 200);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out.value, "reply one\nreply two");
}

TEST(McpPaneAccess, NewOutputFallsBackToEverythingWhenTheMarkIsGone) {
  std::shared_ptr<std::string> typed;
  // More scrolled off while the call waited than the session keeps.
  {
    TerminalSessions map;
    auto s = make_session(typed);
    map.put("P", s);
    auto mark = pane_type_text(map, "P", "x");
    ASSERT_TRUE(mark.ok());
    for (int i = 0; i < 2100; ++i) s.screen->feed("c" + std::to_string(i) + "\r\n");
    auto out = pane_read_new_output(map, "P", *mark.value, 2);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out.value, "c2098\nc2099");
    out = pane_read_new_output(map, "P", *mark.value, 200);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value->substr(0, 6), "c1900\n");
  }
  // The session was replaced by a new one under the same id.
  {
    TerminalSessions map;
    auto s = make_session(typed);
    s.screen->feed("a\r\nb\r\n");
    map.put("P", s);
    auto mark = pane_type_text(map, "P", "x");
    auto fresh = make_session(typed);
    fresh.screen->feed("a\r\nb\r\nc\r\n");
    map.put("P", fresh);
    auto out = pane_read_new_output(map, "P", *mark.value, 200);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out.value, "a\nb\nc");
  }
}

TEST(McpPaneAccess, EnterStampAndSwallowedCheck) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  map.put("P", s);

  auto enter = pane_press_enter_stamp(map, "P");
  ASSERT_TRUE(enter.ok());
  EXPECT_EQ(*typed, "\r");
  EXPECT_TRUE(s.activity->value.busy_since.has_value());
  // Nothing printed since the Enter and still at the prompt: swallowed.
  EXPECT_TRUE(pane_enter_swallowed_check(map, "P", *enter.value));
  s.activity->value.last_output_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(pane_enter_swallowed_check(map, "P", *enter.value));
  s.activity->value.last_output_at = *enter.value - 1s;
  s.activity->value.status = "working";
  EXPECT_FALSE(pane_enter_swallowed_check(map, "P", *enter.value));
  EXPECT_FALSE(pane_enter_swallowed_check(map, "missing", *enter.value));

  // A busy agent is not stamped again.
  s.activity->value.busy_since.reset();
  ASSERT_TRUE(pane_press_enter_stamp(map, "P").ok());
  EXPECT_FALSE(s.activity->value.busy_since.has_value());

  ASSERT_TRUE(pane_press_enter(map, "P").ok());
  EXPECT_EQ(*typed, "\r\r\r");
}

TEST(McpPaneAccess, WriteFailuresAndMissingPanes) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  map.put("P", make_session(typed, std::string("Input/output error (os error 5)")));
  auto r = pane_type_text(map, "P", "hello");
  EXPECT_EQ(r.error, "pty write failed: Input/output error (os error 5)");
  // An empty text is not written at all, so it cannot fail.
  EXPECT_TRUE(pane_type_text(map, "P", "").ok());
  EXPECT_EQ(pane_press_enter_stamp(map, "P").error,
            "pty write failed: Input/output error (os error 5)");
  EXPECT_EQ(pane_type_text(map, "Q", "x").error, "pane not found: Q");
  EXPECT_EQ(pane_press_enter_stamp(map, "Q").error, "pane not found: Q");
  EXPECT_EQ(pane_wait_done_check(map, "Q", std::chrono::steady_clock::now()).error,
            "pane not found: Q");
}

TEST(McpPaneAccess, DoneCheckRules) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  map.put("P", s);
  auto& a = s.activity->value;
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* status;
    std::chrono::milliseconds output_before_start;  // negative: after the wait started
    std::chrono::milliseconds start_ago;
    bool done;
  } cases[] = {
      // At the prompt: done on any output since the start, or after 8 s of silence.
      {"wait_input", -100ms, 1000ms, true},
      {"wait_input", 2000ms, 1000ms, false},
      {"wait_input", 8500ms, 0ms, true},
      // Working: done only after output since the start and 15 s of silence.
      {"working", -100ms, 1000ms, false},
      {"working", -100ms, 16000ms, true},
      {"working", 20000ms, 0ms, false},
  };
  for (const auto& c : cases) {
    auto start = now - c.start_ago;
    a.status = c.status;
    a.last_output_at = start - c.output_before_start;
    auto r = pane_wait_done_check(map, "P", start);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, c.done) << c.status << " " << c.output_before_start.count() << " "
                                << c.start_ago.count();
  }

  // A program that reports its own turns (Codex) is judged by them.
  const auto submitted = now - 3s, start = now - 1s;
  struct TurnCase {
    const char* what;
    std::optional<std::chrono::milliseconds> started;  // relative to the submission
    bool working;
    const char* status;
    std::chrono::milliseconds silence;
    bool done;
  } turn_cases[] = {
      // Its answer came before the wait began and it fell silent: its turn's
      // end is the answer, not 8 s of silence.
      {"turn after the submission ended", 200ms, false, "wait_input", 2500ms, true},
      // Ended, but the pane has not been polled since: a caller that lists
      // the panes next must find it waiting, so not yet.
      {"ended, status not yet polled", 200ms, false, "working", 2500ms, false},
      // Quiet for 20 s in the middle of its turn (a long tool run): it said
      // it is still working.
      {"turn still running", 200ms, true, "working", 20000ms, false},
      // The turn that ended began before the text was sent (it was busy):
      // the usual rules decide.
      {"earlier turn ended", -500ms, false, "wait_input", 2500ms, false},
      {"earlier turn ended, long silence", -500ms, false, "wait_input", 9000ms, true},
      {"never reported", std::nullopt, false, "wait_input", 2500ms, false},
  };
  // A program that reports nothing: its answer came before the wait began
  // and the pane went back to waiting after the Enter.
  struct QuickCase {
    const char* what;
    std::chrono::milliseconds silence;
    std::optional<std::chrono::milliseconds> waiting;  // relative to the submission
    bool done;
  } quick_cases[] = {
      {"answered and back at its prompt", 2500ms, 1500ms, true},
      {"waiting since before the Enter", 2500ms, -500ms, false},
      {"printed only before the Enter", 3500ms, 1500ms, false},
      {"never went back to waiting", 2500ms, std::nullopt, false},
  };
  for (const auto& c : quick_cases) {
    a = PaneActivity{};
    a.status = "wait_input";
    a.last_output_at = now - c.silence;
    if (c.waiting) a.waiting_since = submitted + *c.waiting;
    auto r = pane_wait_done_check(map, "P", start, submitted);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, c.done) << c.what;
  }
  for (const auto& c : turn_cases) {
    a = PaneActivity{};
    a.status = c.status;
    a.last_output_at = now - c.silence;
    if (c.started) {
      a.turn_started_at = submitted + *c.started;
      if (!c.working) a.turn_ended_at = submitted + *c.started + 100ms;
    }
    a.program_working = c.working;
    auto r = pane_wait_done_check(map, "P", start, submitted);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, c.done) << c.what;
  }
}
