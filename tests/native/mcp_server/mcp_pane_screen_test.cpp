// What read_pane and send_to_pane return: the text a person sees in the pane,
// from the session's output interpreted as a terminal of the pane's size.
// The recordings under tests/fixtures/agent-output are real agent CLIs'
// terminal output (see record.py there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "common/utf8.hpp"
#include "mcp_server/pane_access.hpp"
#include "terminal/pane_screen.hpp"
#include "terminal/sessions.hpp"

using namespace zorvik;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(ZORVIK_SOURCE_DIR) + "/tests/fixtures/agent-output/" + name,
                  std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::string read_all(PaneScreen& screen, std::size_t n = 2000) {
  return join_lines(screen.last_lines(n));
}

// A session record whose screen has been fed `bytes` in pieces of random
// size, as the output emitter's batches would cut them.
PtySession session_fed(const std::string& bytes, std::uint16_t cols, std::uint16_t rows,
                       unsigned seed) {
  PtySession s;
  s.activity = std::make_shared<Locked<PaneActivity>>();
  s.screen = std::make_shared<PaneScreen>(cols, rows);
  std::mt19937 rng(seed);
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t take = std::min<std::size_t>(bytes.size() - pos, 1 + rng() % 700);
    s.screen->feed(std::string_view(bytes).substr(pos, take));
    pos += take;
  }
  return s;
}

}  // namespace

TEST(PaneScreenText, LinesReadAsTheTerminalDrawsThem) {
  struct Case {
    const char* what;
    std::string out;
    std::string want;
  } cases[] = {
      {"cursor moves space words apart", "[From\x1b[1Cpane-1]\x1b[1Chello", "[From pane-1] hello"},
      {"a carriage return redraws the line", "50%\r100%\r\n", "100%"},
      {"a line erased and drawn again", "old text\r\x1b[2Knew\r\n", "new"},
      {"private modes and keyboard reports leave nothing",
       "\x1b[>4;0m\x1b[>7u\x1b[?2004h\x1b[?25lok\x1b[?25h", "ok"},
      {"a title leaves nothing", "\x1b]0;title\x07x", "x"},
      {"colours", "\x1b[31mred\x1b[0m plain", "red plain"},
      {"a bell leaves nothing", "red\x07!", "red!"},
      {"trailing blanks trimmed", "a   \x1b[10Cb    \r\n", "a             b"},
      {"wide characters and emoji", "\xe4\xb8\xad\xe6\x96\x87|\xf0\x9f\x98\x80|x",
       "\xe4\xb8\xad\xe6\x96\x87|\xf0\x9f\x98\x80|x"},
      {"a combining mark stays with its letter", "e\xcc\x81!", "e\xcc\x81!"},
      {"a line longer than the pane wraps", std::string(25, 'x') + "\r\n",
       std::string(20, 'x') + "\n" + std::string(5, 'x')},
      {"a redrawn region reads once",
       "top\r\n\x1b"
       "71\x1b"
       "82\x1b"
       "8\x1b[Kthird\r\n",
       "top\nthird"},
      {"blank rows between text stay, those below go", "a\r\n\r\nb\r\n\r\n\r\n", "a\n\nb"},
  };
  for (const auto& c : cases) {
    PaneScreen screen(20, 6);
    screen.feed(c.out);
    EXPECT_EQ(read_all(screen), c.want) << c.what;
  }
}

// REP repeats the character before it. With none to repeat (none yet, or
// the last one zero-width) the emulator would step by nothing forever and
// the pane could never be read again; it is left out, whole or cut anywhere.
TEST(PaneScreenText, ARepeatWithNothingToRepeatIsLeftOut) {
  struct Case {
    const char* what;
    std::string out;
    std::string want;
  } cases[] = {
      {"before any character", "\x1b[5bok", "ok"},
      {"after a zero-width character", "\xe2\x80\x8b\x1b[3bx", "x"},
      {"after the screen was filled by DECALN alone", "\x1b#8\x1b[2J\x1b[H\x1b[4bz", "z"},
      {"the controls inside it still act", "\x1b[2\nbz", "\nz"},
      {"a character to repeat", "ab\x1b[3b", "abbbb"},
      {"a wide character repeated to the edge", "\x1b[1;19H\xe4\xb8\xad\x1b[5b|",
       std::string(18, ' ') + "\xe4\xb8\xad\n|"},
  };
  for (const auto& c : cases) {
    PaneScreen whole(20, 6);
    whole.feed(c.out);
    EXPECT_EQ(read_all(whole), c.want) << c.what;
    PaneScreen bytewise(20, 6);
    for (char ch : c.out) {
      bytewise.feed(std::string(1, ch));
      bytewise.last_lines(1);  // each byte interpreted on its own
    }
    EXPECT_EQ(read_all(bytewise), c.want) << c.what << ", a byte at a time";
  }
}

TEST(PaneScreenText, ScrollbackAlternateScreenAndResize) {
  PaneScreen screen(10, 3);
  for (int i = 1; i <= 7; ++i) screen.feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(read_all(screen), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7");
  EXPECT_EQ(join_lines(screen.last_lines(2)), "line 6\nline 7");

  // A full-screen program reads as what it shows; leaving it brings the
  // shell's lines back, without the program's screen.
  screen.feed("\x1b[?1049h\x1b[H\x1b[2Jmenu\r\nitem");
  EXPECT_EQ(join_lines(screen.last_lines(2)), "menu\nitem");
  // Its screen has no kept lines; the shell's stay out of sight meanwhile.
  EXPECT_EQ(read_all(screen), "menu\nitem");
  screen.feed("\x1b[?1049l");
  EXPECT_EQ(join_lines(screen.last_lines(1)), "line 7");
  EXPECT_EQ(read_all(screen).find("menu"), std::string::npos);

  // Output after a resize is drawn at the new width.
  screen.resize(30, 3);
  screen.feed(std::string(25, 'y') + "\r\n");
  EXPECT_EQ(join_lines(screen.last_lines(1)), std::string(25, 'y'));

  // Scrollback keeps as many lines as a reader may ask for.
  PaneScreen many(10, 3);
  for (int i = 0; i < 2500; ++i) many.feed(std::to_string(i) + "\r\n");
  auto lines = many.last_lines(5000);
  EXPECT_EQ(lines.size(), kScrollbackLines + 2);  // scrolled off, then the rows shown
  EXPECT_EQ(lines.back(), "2499");
}

// A CLI that clears its screen and its saved lines (ED 2, ED 3) and draws
// everything again reads as one copy, as the page's terminal shows it; ED 2
// alone keeps the saved lines, and ED 3 on the alternate screen leaves the
// primary screen's saved lines be.
TEST(PaneScreenText, ErasingTheSavedLinesDropsTheKeptCopies) {
  auto frame = [](int n) {
    std::string out = "\x1b[H\x1b[2J\x1b[3J";
    for (int i = 1; i <= 5; ++i)
      out += "frame " + std::to_string(n) + " line " + std::to_string(i) + "\r\n";
    return out + "> ";
  };
  std::string five;
  for (int n = 1; n <= 5; ++n) five += frame(n);
  const std::string last =
      "frame 5 line 1\nframe 5 line 2\nframe 5 line 3\nframe 5 line 4\nframe 5 line 5\n>";
  for (std::size_t piece : {five.size(), std::size_t{1}, std::size_t{7}}) {
    PaneScreen screen(20, 3);
    for (std::size_t at = 0; at < five.size(); at += piece) {
      screen.feed(five.substr(at, piece));
      screen.last_lines(1);  // each piece interpreted on its own
    }
    EXPECT_EQ(read_all(screen), last) << "in pieces of " << piece;
  }

  PaneScreen screen(20, 3);
  for (int i = 1; i <= 5; ++i) screen.feed("old " + std::to_string(i) + "\r\n");
  screen.feed("\x1b[2J\x1b[Hnew");
  EXPECT_EQ(read_all(screen), "old 1\nold 2\nold 3\nnew");
  screen.feed("\x1b[?1049h\x1b[3Jmenu\x1b[?1049l");
  EXPECT_EQ(read_all(screen), "old 1\nold 2\nold 3\nnew");
  screen.feed("\x1b[3J");
  EXPECT_EQ(read_all(screen), "new");
}

// A scroll region set for a taller screen does not outlive a resize (the
// emulator would scroll memory that is not its own); the cursor stays put.
TEST(PaneScreenText, AScrollRegionBelowAShrunkScreenIsLetGo) {
  PaneScreen screen(20, 20);
  screen.feed("a\r\nb\r\n\x1b[15;20r\x1b[2;2H");
  screen.resize(20, 10);
  screen.feed("\x1b[S!");
  EXPECT_EQ(read_all(screen), "a\nb\n !");
}

TEST(PaneScreenText, ChangedSinceAMarkIsWhatWasDrawnAfterIt) {
  PaneScreen screen(20, 4);
  screen.feed("$ \r\n");
  screen.feed("old\r\n$ ");
  const ScreenMark m = screen.mark();
  EXPECT_EQ(join_lines(screen.changed_since(m, 200)), "");
  screen.feed("echo hi\r\nhi\r\n$ ");
  EXPECT_EQ(join_lines(screen.changed_since(m, 200)), "$ echo hi\nhi\n$");
  // The rows that scrolled off since are not new unless they changed.
  for (int i = 0; i < 5; ++i) screen.feed("\r\nout " + std::to_string(i));
  EXPECT_EQ(join_lines(screen.changed_since(m, 200)),
            "$ echo hi\nhi\n$\nout 0\nout 1\nout 2\nout 3\nout 4");
  EXPECT_EQ(join_lines(screen.changed_since(m, 2)), "out 3\nout 4");
  // A screen redrawn in place: only the rows that differ onwards.
  PaneScreen tui(20, 4);
  tui.feed("Title\r\n> \r\n--");
  const ScreenMark t = tui.mark();
  tui.feed("\x1b[2;3Hthe task\x1b[3;1Hworking...");
  EXPECT_EQ(join_lines(tui.changed_since(t, 200)), "> the task\nworking...");
}

// A change of width breaks the lines the text wrapped anew, as the page's
// terminal does, the kept lines included: narrowing keeps every character,
// widening joins the rows again. Lines the program ended itself stay apart.
TEST(PaneScreenText, AWidthChangeBreaksTheLinesAnew) {
  const std::string wide = "\xe4\xb8\xad";  // a character two cells wide
  struct Case {
    const char* what;
    std::uint16_t cols;
    std::string out;
    std::vector<std::uint16_t> widths;  // changed to in turn
    std::string want;
  } cases[] = {
      {"a shell's line narrowed",
       40,
       "bash-5.2# [From pane-1] echo SOAK-SEND-1\r\nSOAK-SEND-1\r\nbash-5.2# ",
       {31},
       "bash-5.2# [From pane-1] echo SO\nAK-SEND-1\nSOAK-SEND-1\nbash-5.2#"},
      {"narrowed and widened again",
       40,
       "bash-5.2# [From pane-1] echo SOAK-SEND-1\r\nSOAK-SEND-1\r\nbash-5.2# ",
       {31, 25, 40},
       "bash-5.2# [From pane-1] echo SOAK-SEND-1\nSOAK-SEND-1\nbash-5.2#"},
      {"a wrapped line joined when widened",
       20,
       std::string(30, 'x') + "\r\n$ ",
       {40},
       std::string(30, 'x') + "\n$"},
      {"a wide character that does not fit moves to the next row",
       20,
       "abcdefghijk" + wide + "z\r\n$ ",
       {12},
       "abcdefghijk\n" + wide + "z\n$"},
      {"and comes back when widened",
       12,
       "abcdefghijk" + wide + "z\r\n$ ",
       {20},
       "abcdefghijk" + wide + "z\n$"},
      {"lines ended by the program stay apart",
       10,
       "abcdefghij\r\nklm\r\n$ ",
       {20},
       "abcdefghij\nklm\n$"},
  };
  for (const auto& c : cases) {
    PaneScreen screen(c.cols, 6);
    screen.feed(c.out);
    for (auto w : c.widths) {
      screen.resize(w, 6);
      screen.last_lines(1);  // each width interpreted on its own
    }
    EXPECT_EQ(read_all(screen), c.want) << c.what;
  }

  // Lines kept above the screen are broken anew as well, and a reader finds
  // every one of them whole after six changes of width.
  PaneScreen screen(40, 5);
  std::string all;
  for (int i = 10; i < 50; ++i) {
    const std::string line = "line " + std::to_string(i) + " abcdefghijklmnopqrstuvwxyz";
    screen.feed(line + "\r\n");
    all += line + "\n";
  }
  screen.feed("$ ");
  for (std::uint16_t w : {31, 40, 25, 40, 31, 40}) screen.resize(w, 5);
  EXPECT_EQ(read_all(screen), all + "$");
  screen.resize(20, 5);
  const auto narrow = screen.last_lines(2000);
  EXPECT_EQ(narrow.size(), 40u * 2 + 1);
  EXPECT_EQ(narrow[0], "line 10 abcdefghijkl");
  EXPECT_EQ(narrow[1], "mnopqrstuvwxyz");
}

// Output of every kind (wide characters, cursor moves, erases, scroll
// regions, the alternate screen) with the size changed at random in between
// leaves a screen that reads within its width, the cursor's row put back
// where drawing goes on.
TEST(PaneScreenText, RandomOutputThroughRandomSizes) {
  const std::vector<std::string> pieces = {"word ",
                                           "\xe4\xb8\xad\xe6\x96\x87",
                                           "\r\n",
                                           "\r",
                                           "\n",
                                           "\x1b[2K",
                                           "\x1b[J",
                                           "\x1b[1J",
                                           "\x1b[3J",
                                           "\x1b[5A",
                                           "\x1b[3B",
                                           "\x1b[10C",
                                           "\x1b[4D",
                                           "\x1b[H",
                                           "\x1b[3;7H",
                                           "\x1b[2;5r",
                                           "\x1b[r",
                                           "\x1b[?1049h",
                                           "\x1b[?1049l",
                                           "\x1b[L",
                                           "\x1b[M",
                                           "\x1b[@",
                                           "\x1b[P",
                                           "\x1b[S",
                                           "\x1b[T",
                                           "\x1b"
                                           "7",
                                           "\x1b"
                                           "8",
                                           std::string(37, 'x'),
                                           "e\xcc\x81",
                                           "\x1b[?7l",
                                           "\x1b[?7h"};
  std::mt19937 rng(7);
  for (int run = 0; run < 200; ++run) {
    std::uint16_t cols = 3 + rng() % 90;
    PaneScreen screen(cols, 1 + rng() % 30);
    for (int step = 0; step < 400; ++step) {
      if (rng() % 25 == 0) {
        cols = 3 + rng() % 90;
        screen.resize(cols, 1 + rng() % 30);
      } else {
        screen.feed(pieces[rng() % pieces.size()]);
      }
      if (step % 50 == 0) {
        for (const auto& line : screen.last_lines(2000)) {
          // (A combining mark shares its letter's cell.)
          std::size_t marks = 0;
          for (std::size_t at = line.find("\xcc\x81"); at != std::string::npos;
               at = line.find("\xcc\x81", at + 1))
            ++marks;
          ASSERT_LE(utf8::count_chars(line) - marks, cols) << "run " << run << " step " << step;
        }
      }
    }
    // Drawing goes on where the cursor is: at the bottom, a new last line.
    screen.feed("\x1b[?7h\x1b[r\x1b[999;1H\r\nend");
    const auto last = screen.last_lines(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], "end") << "run " << run;
  }
}

// Where the typed text is echoed in a pane's lines, however the pane or the
// program there broke, boxed or prefixed it.
TEST(PaneScreenText, TheEchoOfTheTypedText) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<bool> continued;
    std::size_t typing_line;
    std::string typed;
    std::optional<std::size_t> want;
  } cases[] = {
      {"a shell's echo on the typing line",
       {"$ echo hi", "hi", "$ echo hi", "hi", "$"},
       {},
       2,
       "echo hi",
       2},
      {"the first echo below the typing line, not the one before",
       {"> hi", "\xe2\x97\x8f ok", "> hi", "\xe2\x97\x8f ok", "> hi"},
       {},
       2,
       "hi",
       2},
      {"the last echo above when none is below (a conversation above its input box)",
       {"> hi", "\xe2\x97\x8f ok", "> hi", "\xe2\x97\x8f ok", ">"},
       {},
       4,
       "hi",
       2},
      {"an answer that quotes the text is not its echo",
       {"> hi", "\xe2\x97\x8f you said: hi", ">"},
       {},
       2,
       "hi",
       0},
      {"a status line below that repeats the text is not its echo",
       {"\xe2\x80\xba hi", "\xe2\x80\xa2 ok", "\xe2\x80\xba", "model \xc2\xb7 hi"},
       {},
       2,
       "hi",
       0},
      {"the first below when none is above", {"$", "", "> hi", "> hi"}, {}, 1, "hi", 2},
      {"boxed and broken by the program",
       {"\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x95\xae",
        "\xe2\x94\x82 \xe2\x9d\xaf [From pane-1] please \xe2\x94\x82",
        "\xe2\x94\x82 look at the file      \xe2\x94\x82"},
       {},
       0,
       "[From pane-1] please look at the file",
       1},
      {"broken by the pane inside a word",
       {"old", "bash-5.2# [From pane-1] echo SO", "AK-SEND-1"},
       {false, false, true},
       1,
       "[From pane-1] echo SOAK-SEND-1",
       1},
      {"a short text is a whole word", {"\xe2\x97\x8f this hip", "> hi"}, {}, 0, "hi", 1},
      {"a long text is compared by its beginning",
       {"> " + std::string(60, 'a'), "\xe2\x80\xa6"},
       {},
       0,
       std::string(80, 'a'),
       0},
      {"a text without letters or digits", {"> ?", "?"}, {}, 0, "?", std::nullopt},
      {"a text not shown", {"> [Pasted text #1]", "done"}, {}, 0, "hello there", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_echo(c.lines, c.continued, c.typing_line, c.typed), c.want) << c.what;
  }
}

// A program that erases its last exchange and draws the new one on the same
// rows: send_to_pane returns the exchange as shown, even when every row
// reads as it did before the typing (the same text sent twice).
TEST(PaneScreenText, AnExchangeDrawnInPlaceIsReturnedWhole) {
  const std::string prompt = "\xe2\x9d\xaf ";
  auto exchange = [&](const std::string& typed, int up) {
    return typed + "\r\n\r\x1b[" + std::to_string(up) + "A\x1b[J" + prompt + typed +
           "\r\n\xe2\x97\x8f you said: " + typed + "\r\n\r\n\xe2\x9c\xbb Brewed for 1s\r\n" +
           prompt;
  };
  const std::string want =
      prompt + "hi\n\xe2\x97\x8f you said: hi\n\n\xe2\x9c\xbb Brewed for 1s\n" + "\xe2\x9d\xaf";
  for (bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "on the alternate screen" : "on the primary screen");
    PaneScreen screen(40, 10);
    if (alternate) screen.feed("\x1b[?1049h\x1b[H");
    screen.feed("Fake claude\r\n" + prompt);
    const ScreenMark first = screen.mark();
    screen.feed(exchange("hi", 1));
    EXPECT_EQ(join_lines(screen.exchange_since(first, "hi", 200)), want);
    const ScreenMark second = screen.mark();
    screen.feed(exchange("hi", 5));
    EXPECT_EQ(join_lines(screen.exchange_since(second, "hi", 200)), want);
    EXPECT_EQ(join_lines(screen.exchange_since(second, "hi", 2)),
              "\xe2\x9c\xbb Brewed for 1s\n\xe2\x9d\xaf");
    // Without an echo to find, what changed since the mark.
    const ScreenMark third = screen.mark();
    screen.feed("\r\n\xe2\x97\x8f nothing typed\r\n" + prompt);
    EXPECT_EQ(join_lines(screen.exchange_since(third, "???", 200)),
              "\xe2\x97\x8f nothing typed\n\xe2\x9d\xaf");
  }
}

// Each recording as the pane shows it at its end: the typed message on its
// prompt line and the stand-in's answer, each drawn once.
struct Recording {
  const char* cli;
  const char* banner;       // drawn before the typing
  const char* prompt_line;  // the submitted message as the CLI shows it
  const char* answer_line;  // the stand-in's answer as the CLI shows it
};
const Recording kRecordings[] = {
    {"claude", "Claude Code", "\xe2\x9d\xaf [From pane-1] hello from claude pane",
     "\xe2\x97\x8f Hello pane-1, the stand-in model read your message and answers in plain words."},
    {"codex", "OpenAI Codex", "\xe2\x80\xba [From pane-1] hello from codex pane",
     "\xe2\x80\xa2 Hello pane-1, the stand-in model read your message and answers in plain words."},
    {"gemini", "Gemini CLI", " > [From pane-1] hello from gemini pane",
     "\xe2\x9c\xa6 Hello pane-1, the stand-in model read your message and answers in plain words."},
};
constexpr std::uint16_t kRecordedCols = 100;
constexpr std::uint16_t kRecordedRows = 30;

// What any pane text must be: lines within the pane's width, trailing
// blanks trimmed, no control character or escape-sequence leftover, and no
// block of lines drawn twice (a redrawn screen read again). `text` is
// what read_pane or send_to_pane returned.
void expect_pane_text(const std::string& text, const Recording& r) {
  const auto lines = split_lines(text);
  std::size_t prompts = 0;
  std::size_t answers = 0;
  for (const auto& line : lines) {
    EXPECT_LE(utf8::count_chars(line), kRecordedCols) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << line;  // no ESC, no control left
    for (const char* leftover : {"[?", ">4;", "7u", "[0m", "[39m"})
      EXPECT_EQ(line.find(leftover), std::string::npos) << leftover << " in " << line;
    if (line == r.prompt_line) ++prompts;
    if (line == r.answer_line) ++answers;
  }
  // The message and the answer with their words spaced, each once.
  EXPECT_EQ(prompts, 1u);
  EXPECT_EQ(answers, 1u);
  // No two neighbouring lines with words in them recur together.
  auto has_word = [](const std::string& line) {
    return std::any_of(line.begin(), line.end(),
                       [](unsigned char ch) { return std::isalnum(ch) != 0; });
  };
  std::map<std::pair<std::string, std::string>, int> pairs;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!has_word(lines[i]) || !has_word(lines[i + 1])) continue;
    const int seen = ++pairs[std::make_pair(lines[i], lines[i + 1])];
    EXPECT_EQ(seen, 1) << "drawn twice:\n" << lines[i] << "\n" << lines[i + 1];
  }
}

TEST(PaneScreenText, RecordedAgentOutputReadsAsThePaneShowsIt) {
  for (const auto& r : kRecordings) {
    const std::string bytes = fixture(std::string(r.cli) + ".bin");
    ASSERT_FALSE(bytes.empty()) << r.cli;
    // Cut anywhere, as the output emitter's batches would be.
    for (unsigned seed : {1u, 2u, 3u}) {
      TerminalSessions map;
      map.put("T::pane-2", session_fed(bytes, kRecordedCols, kRecordedRows, seed));
      auto all = read_pane_blocking(map, "T::pane-2", 200);
      ASSERT_TRUE(all.ok()) << all.error;
      SCOPED_TRACE(std::string(r.cli) + " seed " + std::to_string(seed) + ":\n" +
                   all.value->output);
      expect_pane_text(all.value->output, r);
      EXPECT_NE(all.value->output.find(r.banner), std::string::npos);
      // And the same through the last lines a reader asks for.
      auto few = read_pane_blocking(map, "T::pane-2", 12);
      ASSERT_TRUE(few.ok());
      EXPECT_LE(split_lines(few.value->output).size(), 12u);
    }
  }
}

TEST(PaneScreenText, SendToPaneReturnsWhatTheRecordedAgentDrewAfterTheTyping) {
  struct Null : PtyWriter {
    std::optional<std::string> write_all(std::string_view) override { return std::nullopt; }
  };
  for (const auto& r : kRecordings) {
    SCOPED_TRACE(r.cli);
    const std::string bytes = fixture(std::string(r.cli) + ".bin");
    // The recording up to the typed message, then the rest.
    const std::size_t typed_at = bytes.find("[From pane-1]");
    ASSERT_NE(typed_at, std::string::npos);
    TerminalSessions map;
    PtySession s = session_fed(bytes.substr(0, typed_at), kRecordedCols, kRecordedRows, 9);
    s.writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>();
    s.writer->value = std::make_unique<Null>();
    map.put("T::pane-2", s);
    const std::string typed = std::string("[From pane-1] hello from ") + r.cli + " pane";
    auto mark = pane_type_text(map, "T::pane-2", typed);
    ASSERT_TRUE(mark.ok());
    s.screen->feed(std::string_view(bytes).substr(typed_at));
    auto out = pane_read_new_output(map, "T::pane-2", *mark.value, 200);
    ASSERT_TRUE(out.ok());
    SCOPED_TRACE(*out.value);
    expect_pane_text(*out.value, r);
    // The banner drawn before the typing is not new.
    EXPECT_EQ(out.value->find(r.banner), std::string::npos);
  }
}

// A flood that outruns the emulator keeps a bounded queue, and what is read
// afterwards is the end of the flood.
TEST(PaneScreenText, AFloodWaitsInABoundedQueue) {
  PaneScreen screen(40, 5);
  std::string batch;
  std::size_t most = 0;
  for (int i = 0; i < 1000000; ++i) {
    batch += "line " + std::to_string(i) + "\r\n";
    if (batch.size() >= 16 << 10) {
      screen.feed(batch);
      batch.clear();
      most = std::max(most, screen.waiting_bytes());
    }
  }
  screen.feed(batch);
  EXPECT_LE(most, kMaxQueuedScreenBytes + (128u << 10));
  const auto lines = screen.last_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "line 999998");
  EXPECT_EQ(lines[1], "line 999999");
  EXPECT_EQ(screen.waiting_bytes(), 0u);
}
