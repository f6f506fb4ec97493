// Batch decoding, OSC 7 reports, UTF-8 helpers and the activity rules.
#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "terminal/activity.hpp"
#include "terminal/escape_sequences.hpp"
#include "terminal/output_processor.hpp"
#include "terminal/session_threads.hpp"

using namespace zorvik;
using namespace std::chrono_literals;

namespace {
const std::string kStar = "\xE2\x9C\xA6";  // U+2726
const std::string kFffd = "\xEF\xBF\xBD";

struct Fed {
  std::vector<OutputBatch> batches;
};
Fed feed(std::initializer_list<std::string> parts, bool final_last = false) {
  OutputProcessor p(compile_escape_sequence_pattern());
  Fed f;
  size_t i = 0;
  for (const auto& part : parts) {
    std::string pending = part;
    bool last = ++i == parts.size();
    if (auto b = p.take(pending, final_last && last)) f.batches.push_back(*b);
    EXPECT_TRUE(pending.empty());
  }
  return f;
}
}  // namespace

TEST(OutputBatches, CharacterSplitBetweenBatchesArrivesWhole) {
  auto f = feed({"A" + kStar.substr(0, 2), kStar.substr(2) + "B"});
  ASSERT_EQ(f.batches.size(), 2u);
  EXPECT_EQ(f.batches[0].data, "A");
  EXPECT_EQ(f.batches[1].data, kStar + "B");
  EXPECT_EQ(f.batches[0].stripped + f.batches[1].stripped, "A" + kStar + "B");

  // A batch of nothing but the first byte of a character waits for the rest.
  f = feed({kStar.substr(0, 1), kStar.substr(1, 1), kStar.substr(2)});
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].data, kStar);
}

TEST(OutputBatches, LastBatchAndInvalidBytesAreReplaced) {
  auto f = feed({"ok" + kStar.substr(0, 2)}, true);
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].data, "ok" + kFffd);
  // Invalid in the middle is not carried: it is replaced at once.
  f =
      feed({"a\xFF"
            "b\xC3"});
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].data, "a" + kFffd + "b");
}

TEST(OutputBatches, InvalidBytesDoNotHideEscapesOrReports) {
  auto f = feed({"\xFF\x1b]7;file://h/d\x07" + std::string(70, 'x') + "\x1b[31m\xC3y"});
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].data,
            kFffd + "\x1b]7;file://h/d\x07" + std::string(70, 'x') + "\x1b[31m" + kFffd + "y");
  EXPECT_EQ(f.batches[0].cwd, std::optional<std::string>("/d"));
  EXPECT_EQ(f.batches[0].stripped, kFffd + std::string(70, 'x') + kFffd + "y");
}

TEST(OutputBatches, OnePendingBufferServesBatchAfterBatch) {
  // As the emitter does: gather into one string, take, gather again.
  OutputProcessor p(compile_escape_sequence_pattern());
  std::string pending;
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    pending += std::string(1000 + i, static_cast<char>('a' + i));
    pending += kStar.substr(0, 1 + i % 2);  // a character cut by the batch end
    auto b = p.take(pending, false);
    ASSERT_TRUE(b);
    EXPECT_TRUE(pending.empty());
    seen += b->data;
    pending += kStar.substr(1 + i % 2);
  }
  auto last = p.take(pending, true);
  ASSERT_TRUE(last);
  seen += last->data;
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += std::string(1000 + i, static_cast<char>('a' + i)) + kStar;
  EXPECT_EQ(seen, expected);
}

TEST(OutputBatches, SmallBatchesAreCopiedAndFullOnesHandedOver) {
  constexpr size_t kBuffer = 320 << 10;
  OutputProcessor p(compile_escape_sequence_pattern());
  std::string pending;
  pending.reserve(kBuffer);
  // An echo: the payload is right-sized and the large buffer stays to
  // gather the next batch.
  pending = "abc";
  auto small = p.take(pending, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->data, "abc");
  EXPECT_LT(small->data.capacity(), size_t{4096});
  EXPECT_TRUE(pending.empty());
  EXPECT_GE(pending.capacity(), kBuffer);
  // A flood's batch fills most of the buffer: it becomes the payload, and
  // the next batch gets a buffer of the same size.
  pending.assign(300 << 10, 'y');
  auto full = p.take(pending, false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->data, std::string(300 << 10, 'y'));
  EXPECT_EQ(full->stripped.size(), size_t{300} << 10);
  EXPECT_TRUE(pending.empty());
  EXPECT_GE(pending.capacity(), kBuffer);
}

TEST(OutputBatches, Osc7ReportSplitBetweenBatchesIsReadOnce) {
  struct Case {
    std::vector<std::string> parts;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {{"x\x1b]7;file://host/home/u/My%20", "Dir\x07y"}, "/home/u/My Dir"},
      {{"x\x1b]7;fi", "le://host/srv\x07"}, "/srv"},
      {{"\x1b]7;file://host/a\x1b", "\\z"}, "/a"},
      {{"\x1b", "]7;file://host/b\x07"}, "/b"},
      {{"\x1b]7;file://host/c\x07", "\x1b[0m"}, "/c"},
  };
  for (const auto& c : cases) {
    OutputProcessor p(compile_escape_sequence_pattern());
    std::vector<std::string> dirs;
    std::string stripped;
    for (auto part : c.parts) {
      auto b = p.take(part, false);
      ASSERT_TRUE(b);
      if (b->cwd) dirs.push_back(*b->cwd);
      stripped += b->stripped;
    }
    ASSERT_EQ(dirs.size(), 1u) << c.parts[0];
    EXPECT_EQ(dirs[0], c.dir);
    EXPECT_EQ(stripped.find("7;file"), std::string::npos) << stripped;
  }
}

TEST(OutputBatches, CwdReportRules) {
  struct Case {
    std::string batch;
    std::optional<std::string> dir;
  };
  const Case cases[] = {
      {"\x1b]7;file://host/home/u/My%20Dir\x07", "/home/u/My Dir"},
      {"\x1b]7;file://host/home/u/My%20Dir\x1b\\", "/home/u/My Dir"},
      {"\x1b]7;file://host/a%zzb\x07", "/a%zzb"},
      {"\x1b]7;file://host/a%4\x07", "/a%4"},
      {"\x1b]7;file://host/100%\x07", "/100%"},
      {"\x1b]7;file://host/%41%42\x07", "/AB"},
      {"\x1b]7;file://host/%E2%9C%A6\x07", "/" + kStar},
      {"\x1b]7;file://host/%FF\x07", std::nullopt},
      {"\x1b]7;file://host/\xFF\x07", std::nullopt},
      {"\x1b]7;file://hostonly\x07", std::nullopt},
      {"\x1b]7;file://host/unterminated", std::nullopt},
      {"\x1b]7;file://h/first\x07\x1b]7;file://h/second\x07", "/first"},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_osc7_cwd(c.batch), c.dir) << c.batch;
}

TEST(OutputBatches, ProgramStateReports) {
  struct Case {
    std::string batch;
    std::optional<std::string> state;
  };
  const Case cases[] = {
      {"\x1b]7501;state=working:app=codex\x1b\\", "working"},
      {"\x1b]7501;app=codex:state=done\x07", "done"},
      {"\x1b]7501;state=working:app=codex\x07text\x1b]7501;state=done:app=codex\x07", "done"},
      {"\x1b]7501;state=idle:app=codex\x07\x1b]7501;state=working", "idle"},
      {"\x1b]7501;state=working", std::nullopt},
      {"\x1b]7501;state=:app=codex\x07", std::nullopt},
      {"\x1b]7501;app=codex\x07", std::nullopt},
      {"\x1b]7;file://h/state=done\x07 state=done", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_program_state(c.batch), c.state) << c.batch;

  // A report cut by a batch boundary is read once, whole, with the batch
  // that completes it; the text around it stays text.
  const std::vector<std::vector<std::string>> splits = {
      {"a\x1b]7501;state=do", "ne:app=codex\x1b\\b"},
      {"a\x1b]7501;state=done:app=codex\x1b", "\\b"},
      {"a\x1b",
       "]7501;state=done:app=codex\x07"
       "b"},
  };
  for (const auto& parts : splits) {
    OutputProcessor p(compile_escape_sequence_pattern());
    std::vector<std::string> states;
    std::string stripped;
    for (auto part : parts) {
      auto b = p.take(part, false);
      ASSERT_TRUE(b);
      for (const auto& r : b->reports)
        if (r.kind == ProgramReport::Kind::State) states.push_back(r.value);
      stripped += b->stripped;
    }
    EXPECT_EQ(states, std::vector<std::string>{"done"}) << parts[0];
    EXPECT_EQ(stripped, "ab") << parts[0];
  }
}

TEST(OutputBatches, ProgramReportsInOrder) {
  using K = ProgramReport::Kind;
  const std::string ready = "\u25C7  Ready (project)";
  const std::string working = "\u2726  Working\u2026 (project)";
  struct Case {
    std::string batch;
    std::vector<ProgramReport> reports;
  };
  const Case cases[] = {
      // A turn that begins and ends within one batch is seen as both.
      {"\x1b]0;" + working + "\x07text\x1b]0;" + ready + "\x07",
       {{K::Title, working}, {K::Title, ready}}},
      {"\x1b]2;" + ready + "\x1b\\", {{K::Title, ready}}},
      {"\x1b]0;\x07", {{K::Title, ""}}},
      {"\x1b]7501;state=working:app=codex\x07\x1b]0;t\x07",
       {{K::State, "working"}, {K::Title, "t"}}},
      {"\x1b]0;bad \xFF\x07", {{K::Title, "bad \uFFFD"}}},
      // Other commands, a query and an unfinished title are no reports.
      {"\x1b]7;file://h/x\x07\x1b]11;?\x07\x1b]1;icon\x07\x1b]0;cut", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(program_reports(c.batch), c.reports) << c.batch;

  // A title cut by a batch boundary is read once, whole, with the next batch.
  OutputProcessor p(compile_escape_sequence_pattern());
  std::vector<ProgramReport> seen;
  for (std::string part : std::vector<std::string>{"a\x1b]0;\xE2\x9C",
                                                   "\xA6  Working\x07"
                                                   "b"}) {
    auto b = p.take(part, false);
    ASSERT_TRUE(b);
    seen.insert(seen.end(), b->reports.begin(), b->reports.end());
  }
  EXPECT_EQ(seen, (std::vector<ProgramReport>{{K::Title, "\u2726  Working"}}));
}

TEST(OutputBatches, EscapeOnlyBatchHasNoText) {
  auto f = feed({"\x1b[?25l\x1b[2J\x1b[H", "\x1b[3", "1mred\x1b[0m"});
  ASSERT_EQ(f.batches.size(), 3u);
  EXPECT_EQ(f.batches[0].data, "\x1b[?25l\x1b[2J\x1b[H");
  EXPECT_EQ(f.batches[0].stripped, "");
  EXPECT_EQ(f.batches[1].stripped, "");
  EXPECT_EQ(f.batches[2].stripped, "red");
}

TEST(OutputBatches, UnfinishedEscapeDetection) {
  EXPECT_EQ(unfinished_escape_at("abc\x1b"), std::optional<size_t>(3));
  EXPECT_EQ(unfinished_escape_at("a\x1b[12;"), std::optional<size_t>(1));
  EXPECT_EQ(unfinished_escape_at("a\x1b[12m"), std::nullopt);
  EXPECT_EQ(unfinished_escape_at("a\x1b]0;title"), std::optional<size_t>(1));
  EXPECT_EQ(unfinished_escape_at("a\x1b]0;title\x07"), std::nullopt);
  EXPECT_EQ(unfinished_escape_at("a\x1b]0;ti\ntle"), std::nullopt);
  EXPECT_EQ(unfinished_escape_at("a\x1b]0;title\x1b"), std::optional<size_t>(1));
  EXPECT_EQ(unfinished_escape_at("a\x1b(B"), std::nullopt);
  EXPECT_EQ(unfinished_escape_at("plain"), std::nullopt);
}

TEST(Utf8, LossyDecodingAndTails) {
  using namespace utf8;
  EXPECT_EQ(decode_lossy("abc"), "abc");
  EXPECT_EQ(decode_lossy("\xE2\x9C"), kFffd);                      // one incomplete sequence
  EXPECT_EQ(decode_lossy("\xE2\x9Cx"), kFffd + "x");               // maximal subpart
  EXPECT_EQ(decode_lossy("\xC0\xAF"), kFffd + kFffd);              // never valid lead
  EXPECT_EQ(decode_lossy("\xED\xA0\x80"), kFffd + kFffd + kFffd);  // surrogate
  EXPECT_EQ(incomplete_tail("ab\xE2\x9C"), 2u);
  EXPECT_EQ(incomplete_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_tail("ab" + kStar), 0u);
  EXPECT_EQ(incomplete_tail("ab\xFF"), 0u);
  EXPECT_EQ(incomplete_tail("ab\xE2x"), 0u);
  std::string t = "x" + kStar + kStar + "yz";
  keep_last_chars(t, 3);
  EXPECT_EQ(t, kStar + "yz");
  EXPECT_EQ(trim_end("prompt \xE2\x9D\xAF \t\n\xE3\x80\x80"), "prompt \xE2\x9D\xAF");
  EXPECT_TRUE(has_space_or_control("a b"));
  EXPECT_TRUE(
      has_space_or_control("a\xC2\xA0"
                           "b"));  // no-break space
  EXPECT_TRUE(has_space_or_control("a\x7f"));
  EXPECT_TRUE(has_space_or_control("a\xC2\x85"));
  EXPECT_FALSE(has_space_or_control("user.name@x"));

  // ASCII is skipped eight bytes at a time: whatever follows a run of any
  // length, at any offset, is still seen.
  for (size_t run = 0; run < 20; ++run) {
    const std::string ascii(run, 'a');
    EXPECT_TRUE(is_valid(ascii + kStar + "b")) << run;
    EXPECT_EQ(decode_lossy(ascii + kStar + "b"), ascii + kStar + "b") << run;
    EXPECT_FALSE(is_valid(ascii + "\xFF" + "bcdefghij")) << run;
    EXPECT_EQ(decode_lossy(ascii + "\xFF" + "bcdefghij"), ascii + kFffd + "bcdefghij") << run;
    EXPECT_FALSE(is_valid(ascii + kStar.substr(0, 2))) << run;
  }
}

TEST(Activity, OutputFeedsATailOfTwoHundredCharacters) {
  PaneActivity a;
  auto t0 = std::chrono::steady_clock::now();
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += kStar;
  record_output(a, long_text, t0);
  record_output(a, std::string(100, 'x'), t0 + 1s);
  EXPECT_EQ(utf8::count_chars(a.tail), 200u);
  EXPECT_EQ(a.tail.substr(a.tail.size() - 100), std::string(100, 'x'));
  EXPECT_EQ(a.last_output_at, t0 + 1s);
}

TEST(Activity, ALargeBatchLeavesTheSameTailAsSmallOnes) {
  // Characters of one to four bytes, so that a cut by bytes would show.
  const std::string chars[] = {"a", "\xC3\xA9", kStar, "\xF0\x9F\x98\x80"};
  std::string text;
  for (int i = 0; i < 5000; ++i) text += chars[(i * 7) % 4];
  for (size_t extra : {0u, 1u, 2u, 3u}) {
    std::string t = text.substr(0, text.size() - extra);
    t = t.substr(0, t.size() - utf8::incomplete_tail(t));
    PaneActivity whole, pieces;
    auto now = std::chrono::steady_clock::now();
    whole.tail = "earlier";
    pieces.tail = "earlier";
    record_output(whole, t, now);
    for (size_t at = 0; at < t.size();) {
      size_t end = utf8::boundary_at_or_after(t, std::min(t.size(), at + 100));
      record_output(pieces, std::string_view(t).substr(at, end - at), now);
      at = end;
    }
    EXPECT_EQ(whole.tail, pieces.tail) << extra;
    EXPECT_EQ(utf8::count_chars(whole.tail), 200u);
  }
}

TEST(Activity, SubmittedInputMarksBusyOnlyWhileWaiting) {
  auto now = std::chrono::steady_clock::now();
  PaneActivity a;
  mark_input_submitted(a, "l", now);
  EXPECT_FALSE(a.busy_since);
  mark_input_submitted(a, "ls\r", now);
  EXPECT_EQ(a.busy_since, now);
  a.status = "working";
  mark_input_submitted(a, "more\n", now + 5s);
  EXPECT_EQ(a.busy_since, now);
}

TEST(Activity, ProgramStateEndsTheTurnAtOnce) {
  const std::vector<std::string> none;
  const auto t0 = std::chrono::steady_clock::now();
  PaneActivity a;
  a.tail = "no prompt to judge from";
  record_program_state(a, "idle", t0);  // at start: no turn
  EXPECT_FALSE(a.turn_ended_at);
  EXPECT_FALSE(a.busy_since);

  record_program_state(a, "working", t0 + 1s);
  record_program_state(a, "working", t0 + 2s);  // the same turn goes on
  EXPECT_EQ(a.turn_started_at, t0 + 1s);
  EXPECT_EQ(a.busy_since, t0 + 1s);
  a.last_output_at = t0 + 3s;
  poll_activity(a, none, t0 + 5s);
  EXPECT_EQ(a.status, "working");

  // Done a moment after its last output: waiting for input on the next
  // poll, well before the 120 s that an agent without markers is given.
  record_program_state(a, "done", t0 + 4s);
  EXPECT_FALSE(a.program_working);
  EXPECT_EQ(a.turn_ended_at, t0 + 4s);
  EXPECT_FALSE(a.busy_since);
  auto r = poll_activity(a, none, t0 + 5s);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(a.status, "wait_input");

  // A later state that is not "working" moves nothing.
  record_program_state(a, "idle", t0 + 9s);
  EXPECT_EQ(a.turn_ended_at, t0 + 4s);

  // A long turn stays "working" for as long as the program says so, past
  // the 120 s after which a silent agent counts as waiting.
  record_program_state(a, "working", t0 + 10s);
  poll_activity(a, none, t0 + 300s);
  EXPECT_EQ(a.status, "working");
  // Killed in a shell before it said its turn was over: the shell's next
  // prompt report hands the pane back to the usual rules.
  record_shell_prompt(a);
  poll_activity(a, none, t0 + 301s);
  EXPECT_EQ(a.status, "wait_input");
}

TEST(Activity, AnEnterThatStartsNoTurnOfAProgramThatSaysItsStateEndsSoon) {
  const std::vector<std::string> none;
  const auto t0 = std::chrono::steady_clock::now();
  PaneActivity a;
  a.tail = "no prompt to judge from";
  record_program_state(a, "idle", t0);
  a.last_output_at = t0;
  // Silent long before the Enter, and for a moment after it.
  mark_input_submitted(a, "\r", t0 + 10s);
  poll_activity(a, none, t0 + 10s + 500ms);
  EXPECT_EQ(a.status, "working");
  // It drew something (the Enter became a new line of its input) and said
  // no turn began: waiting once both have been quiet for a while.
  a.last_output_at = t0 + 10s + 100ms;
  poll_activity(a, none, t0 + 11s);
  EXPECT_EQ(a.status, "working");
  poll_activity(a, none, t0 + 11s + 500ms);
  EXPECT_EQ(a.status, "wait_input");
  EXPECT_FALSE(a.busy_since);

  // A program that never said its state keeps the rule for a silent agent.
  PaneActivity quiet;
  quiet.tail = "no prompt to judge from";
  mark_input_submitted(quiet, "\r", t0 + 10s);
  poll_activity(quiet, none, t0 + 60s);
  EXPECT_EQ(quiet.status, "working");
}

TEST(Activity, GeminiTitlesSayItsState) {
  const std::optional<std::string> gemini = "gemini";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\u2726  Working\u2026 (project)", "working"},
      {"\u2726  Reading the files (project)", "working"},
      {"\u23F2  Working\u2026 (project)", "working"},
      {"\u25C7  Ready (project)", "idle"},
      {"\u270B  Action Required (project)", "waiting"},
      {"Gemini CLI (project)", std::nullopt},  // the plain title says nothing
      {"", std::nullopt},
      {" \u2726  Working", std::nullopt},
  };
  for (const auto& [title, state] : cases)
    EXPECT_EQ(program_state_from_title(gemini, title), state) << title;
  // Another program's title is only a title.
  EXPECT_EQ(program_state_from_title(std::string("claude"), "\u2726  Working"), std::nullopt);
  EXPECT_EQ(program_state_from_title(std::nullopt, "\u25C7  Ready"), std::nullopt);
}

TEST(Activity, PollDecisions) {
  const std::vector<std::string> claude = {"\u276F", "> "};
  const std::vector<std::string> none;
  const auto t0 = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    std::string tail;
    const std::vector<std::string>* markers;
    std::optional<std::chrono::milliseconds> busy_age;
    std::chrono::milliseconds silence;
    std::string status;
    bool busy_after;
  };
  const std::string prompt = "output\n\u276F ";
  const std::string far_prompt = "\u276F" + std::string(200, '.');
  const std::vector<Case> cases = {
      {"never submitted", prompt, &claude, std::nullopt, 5000ms, "wait_input", false},
      {"back at prompt", prompt, &claude, 3000ms, 1300ms, "wait_input", false},
      {"prompt but still talking", prompt, &claude, 3000ms, 1000ms, "working", true},
      {"no prompt yet", "thinking...", &claude, 3000ms, 5000ms, "working", true},
      {"prompt scrolled out", far_prompt, &claude, 3000ms, 5000ms, "working", true},
      {"greater-than prompt", "done\n> ", &claude, 3000ms, 1300ms, "wait_input", false},
      {"no markers, busy", "anything \u276F", &none, 119000ms, 9000ms, "working", true},
      {"no markers, long busy", "anything", &none, 121000ms, 9000ms, "wait_input", true},
  };
  for (const auto& c : cases) {
    PaneActivity a;
    a.status = "wait_input";
    a.tail = c.tail;
    a.last_output_at = t0 - c.silence;
    if (c.busy_age) a.busy_since = t0 - *c.busy_age;
    auto r = poll_activity(a, *c.markers, t0);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(r.changed, c.status != "wait_input") << c.what;
    EXPECT_EQ(a.busy_since.has_value(), c.busy_after) << c.what;
    EXPECT_EQ(r.silence_ms, static_cast<uint64_t>(c.silence.count())) << c.what;
  }
}

TEST(Activity, MarkerWindowIsTheLastHundredFiftyBytes) {
  const std::vector<std::string> m = {"\u276F"};
  EXPECT_TRUE(prompt_marker_hit("x\u276F" + std::string(140, 'a'), m));
  EXPECT_FALSE(prompt_marker_hit("x\u276F" + std::string(150, 'a'), m));
  EXPECT_TRUE(prompt_marker_hit(std::string(300, 'a') + "\u276F   \n", m));
  // The window starts at a character boundary: a marker cut by byte 150 counts
  // only from the next character on.
  std::string cut = std::string(10, 'a') + "\u276F" + std::string(148, 'b');
  EXPECT_FALSE(prompt_marker_hit(cut, m));
  EXPECT_FALSE(prompt_marker_hit("", m));
  EXPECT_FALSE(prompt_marker_hit("\u276F", {}));
}

TEST(OutputChannelTest, ReaderWaitsWhileTheEmitterIsBehind) {
  auto ch = std::make_shared<OutputChannel>(100);
  ASSERT_TRUE(ch->push(std::string(100, 'a')));
  std::atomic<bool> second_done{false};
  std::thread producer([&] {
    ch->push(std::string(10, 'b'));
    second_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_done.load());  // full: the producer waits
  std::string out;
  EXPECT_EQ(ch->pop_all(std::nullopt, out), OutputChannel::Pop::Data);
  producer.join();
  EXPECT_TRUE(second_done.load());
  ch->close_sender();
  EXPECT_EQ(ch->pop_all(std::nullopt, out), OutputChannel::Pop::Data);
  EXPECT_EQ(out, std::string(100, 'a') + std::string(10, 'b'));
  EXPECT_EQ(ch->pop_all(std::nullopt, out), OutputChannel::Pop::Closed);
  ch->close_receiver();
  EXPECT_FALSE(ch->push("late"));
}

TEST(OutputChannelTest, FullChannelTellsTheEmitterTheReaderWasHeldUp) {
  auto ch = std::make_shared<OutputChannel>(8);
  ASSERT_TRUE(ch->push("abc"));
  std::string out;
  bool full = true;
  EXPECT_EQ(ch->pop_all(std::nullopt, out, SIZE_MAX, nullptr, &full), OutputChannel::Pop::Data);
  EXPECT_FALSE(full);
  ASSERT_TRUE(ch->push("0123456789"));
  EXPECT_EQ(ch->pop_all(std::nullopt, out, SIZE_MAX, nullptr, &full), OutputChannel::Pop::Data);
  EXPECT_TRUE(full);
  EXPECT_EQ(out, "abc0123456789");
}

TEST(OutputBatches, WhatCountsAsAPauseInTheTerminalsOutput) {
  struct Case {
    const char* what;
    Arrival a;
    bool pause;
  };
  const auto ms = [](int n) {
    return std::optional<std::chrono::steady_clock::duration>(std::chrono::milliseconds(n));
  };
  const Case cases[] = {
      {"the first output", {false, true, false, 10, std::nullopt}, true},
      {"an echo after a quiet terminal", {false, true, false, 3, ms(2)}, true},
      {"a large burst after a quiet terminal", {false, true, false, 60000, ms(2)}, false},
      {"output after 8 ms without any", {false, false, false, 60000, ms(9)}, true},
      {"output that keeps coming", {false, false, false, 60000, ms(1)}, false},
      {"more while a batch is gathered", {true, true, false, 5, ms(50)}, false},
      // The page had no room for a while: the terminal was not quiet, it was held up.
      {"a full channel after waiting for the page", {false, false, true, 65536, ms(40)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(follows_pause(c.a), c.pause) << c.what;
}
