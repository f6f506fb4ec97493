// The blocking halves of the MCP pane tools: reading the last lines of a
// session's output from its end, and the marks, checks and writes of
// send_to_pane, over session records like the terminal module's.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <thread>

#include "common/json.hpp"
#include "mcp_server/pane_access.hpp"
#include "terminal/escape_sequences.hpp"
#include "terminal/sessions.hpp"

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// The reading rule spelled out the slow way: join everything, strip, split,
// keep the last n lines.
std::string reference_last_lines(const std::deque<std::string>& chunks, size_t from, size_t n,
                                 const re2::RE2& ansi) {
  std::string joined;
  for (size_t i = from; i < chunks.size(); ++i) joined += chunks[i];
  std::string text = clean_pane_text(ansi, joined);
  std::vector<std::string> lines;
  if (!text.empty()) {
    size_t i = 0;
    for (;;) {
      size_t lf = text.find('\n', i);
      if (lf == std::string::npos) {
        if (i < text.size()) lines.push_back(text.substr(i));
        break;
      }
      std::string line = text.substr(i, lf - i);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      i = lf + 1;
    }
  }
  size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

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
  s.session_token = std::make_shared<Locked<std::optional<std::string>>>();
  s.tool = "claude";
  return s;
}

}  // namespace

TEST(McpPaneText, LastLinesFollowTheLineRules) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"a\r\nb\r\n", 200, "a\nb"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\n\n", 1, ""},
      {"a\n\n", 2, "a\n"},
      {"", 5, ""},
      {"\n", 5, ""},
      {"x\r", 5, "x\r"},  // a carriage return without a line feed stays
      {"one\ntwo", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_lines(c.text, c.n), c.want) << "text=" << c.text << " n=" << c.n;
}

TEST(McpPaneText, TailCopyGivesTheSameLinesAsTheWholeOutput) {
  auto ansi = compile_escape_sequence_pattern();
  const std::vector<std::string> pieces = {"a",
                                           "bc",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\x1b[31m",
                                           "\x1b[0m",
                                           "\x1b]0;t",
                                           "\x07",
                                           "\x1b",
                                           "\x1b]7;x\x1b\\",
                                           "\xc3\xa9",
                                           "\xe2\x9d\xaf",
                                           " ",
                                           "\n\n",
                                           "\x1b(B",
                                           "\xc2\x9b"
                                           "31m",
                                           "\xc2\x9b",
                                           "\xc2\x85",
                                           "\x07",
                                           "\x1b\n"};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int len = rng() % 60;
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    // Cut into chunks at arbitrary character boundaries, escape sequences
    // included (a batch boundary can fall anywhere).
    std::deque<std::string> chunks;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t take = 1 + rng() % 6;
      size_t end = std::min(text.size(), pos + take);
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      chunks.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    if (rng() % 4 == 0) chunks.push_back("");
    size_t from = chunks.empty() ? 0 : rng() % (chunks.size() + 1);
    for (size_t n : {0, 1, 2, 3, 7, 200}) {
      std::string fast =
          last_lines(clean_pane_text(*ansi, copy_tail_for_lines(chunks, from, n)), n);
      std::string chunk_list;
      for (size_t i = 0; i < chunks.size(); ++i)
        chunk_list += std::to_string(i) + "=" + GenericJson(chunks[i]).dump() + " ";
      chunk_list += " tail=" + GenericJson(copy_tail_for_lines(chunks, from, n)).dump();
      ASSERT_EQ(fast, reference_last_lines(chunks, from, n, *ansi))
          << "round " << round << " n " << n << " from " << from << " chunks " << chunk_list;
    }
  }
}

TEST(McpPaneText, ReadTextLosesEveryControlThatActsOnATerminal) {
  auto ansi = compile_escape_sequence_pattern();
  struct Case {
    const char* what;
    std::string raw;
    std::string want;
  } cases[] = {
      {"colours", "\x1b[31mred\x1b[0m", "red"},
      {"a bell alone",
       "ding\x07"
       "dong",
       "dingdong"},
      {"a title ended by BEL", "\x1b]0;title\x07text", "text"},
      {"one-byte CSI with its parameters",
       "\xc2\x9b"
       "31mred\xc2\x9b"
       "0m",
       "red"},
      {"one-byte CSI with a private mode", "a\xc2\x9b?25lb", "ab"},
      {"one-byte CSI without a final byte", "a\xc2\x9b", "a"},
      {"other C1 controls",
       "a\xc2\x85"
       "b\xc2\x9d"
       "0;t",
       "ab0;t"},
      {"a trailing ESC", "prompt \x1b", "prompt "},
      {"an ESC before a line feed", "a\x1b\nb", "a\nb"},
      {"ESC ESC at the end", "x\x1b\x1b", "x"},
      {"text that only looks like C1", "caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
      {"tab and line feed stay", "a\tb\r\nc", "a\tb\r\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_pane_text(*ansi, c.raw), c.want) << c.what;

  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  s.output_chunks->value = {
      "one\x07\xc2\x9b"
      "1m\r\n",
      "two \x1b"};
  map.put("T::pane-2", s);
  auto r = read_pane_blocking(map, "T::pane-2", *ansi, 200);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "one\ntwo ");
}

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

TEST(McpPaneText, TailCopyStaysSmallForAFullBuffer) {
  std::deque<std::string> chunks;
  std::string chunk(1000, 'x');
  chunk.push_back('\n');
  for (int i = 0; i < 2000; ++i) chunks.push_back(chunk);
  std::string tail = copy_tail_for_lines(chunks, 0, 3);
  EXPECT_EQ(tail.size(), 3u * 1001u);
}

TEST(McpPaneAccess, ReadPaneReadsLastLinesAndIdleFlag) {
  TerminalSessions map;
  std::shared_ptr<std::string> typed;
  auto s = make_session(typed);
  s.output_chunks->value = {"\x1b[32mhello\x1b", "[0m\r\nworld\r\n", "third"};
  map.put("T::pane-2", s);
  auto ansi = compile_escape_sequence_pattern();

  auto r = read_pane_blocking(map, "T::pane-2", *ansi, 200);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "hello\nworld\nthird");
  EXPECT_TRUE(r.value->idle);

  s.activity->value.status = "working";
  r = read_pane_blocking(map, "T::pane-2", *ansi, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->output, "world\nthird");
  EXPECT_FALSE(r.value->idle);

  r = read_pane_blocking(map, "T::pane-9", *ansi, 2);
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
  s.output_chunks->value = {"old 1\n", "old 2\n"};
  map.put("T::pane-2", s);
  auto ansi = compile_escape_sequence_pattern();

  auto mark = pane_type_text(map, "T::pane-2", "[From pane-1] hi");
  ASSERT_TRUE(mark.ok());
  EXPECT_EQ(*typed, "[From pane-1] hi");

  auto out = pane_read_new_output(map, "T::pane-2", *mark.value, *ansi, 200);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out.value, "");

  s.output_chunks->value.push_back("reply \x1b[1mone\x1b[0m\n");
  s.output_chunks->value.push_back("reply two\n");
  out = pane_read_new_output(map, "T::pane-2", *mark.value, *ansi, 200);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out.value, "reply one\nreply two");
}

TEST(McpPaneAccess, NewOutputFallsBackToEverythingWhenTheMarkIsGone) {
  auto ansi = compile_escape_sequence_pattern();
  std::shared_ptr<std::string> typed;

  // The oldest chunks were dropped while the call waited.
  {
    TerminalSessions map;
    auto s = make_session(typed);
    for (int i = 0; i < 2000; ++i) s.output_chunks->value.push_back("c" + std::to_string(i) + "\n");
    map.put("P", s);
    auto mark = pane_type_text(map, "P", "x");
    ASSERT_TRUE(mark.ok());
    for (int i = 0; i < 3; ++i) {
      s.output_chunks->value.pop_front();
      s.output_chunks->value.push_back("new" + std::to_string(i) + "\n");
    }
    auto out = pane_read_new_output(map, "P", *mark.value, *ansi, 2);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out.value, "new1\nnew2");
    out = pane_read_new_output(map, "P", *mark.value, *ansi, 200);
    ASSERT_TRUE(out.ok());
    // Older output comes back with the new: the last 200 lines of everything.
    EXPECT_EQ(out.value->substr(0, 6), "c1803\n");
    EXPECT_EQ(out.value->substr(out.value->size() - 4), "new2");
  }
  // The session was replaced by a new one under the same id.
  {
    TerminalSessions map;
    auto s = make_session(typed);
    s.output_chunks->value = {"a\n", "b\n"};
    map.put("P", s);
    auto mark = pane_type_text(map, "P", "x");
    auto fresh = make_session(typed);
    fresh.output_chunks->value = {"a\n", "b\n", "c\n"};
    map.put("P", fresh);
    auto out = pane_read_new_output(map, "P", *mark.value, *ansi, 200);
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
}
