#pragma once
// The blocking halves of the MCP pane tools: everything that reads or types
// into a session. They run on the blocking pool, reach the sessions through
// `TerminalSessions` and the records' own methods (which keep the lock order),
// and never wait while holding a lock. Output is read from the session's
// screen (terminal/pane_screen.hpp), outside the map lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pane_screen.hpp"
#include "terminal/sessions.hpp"

namespace zorvik {

// A value or the failure text of a pane step.
template <class T>
struct PaneStep {
  std::optional<T> value;
  std::string error;
  static PaneStep fail(std::string e) { return PaneStep{std::nullopt, std::move(e)}; }
  static PaneStep of(T v) { return PaneStep{std::move(v), {}}; }
  bool ok() const { return value.has_value(); }
};
struct Done {};

// --- text helpers ---------------------------------------------------------

// The text a pane's agent may type into another pane through send_to_pane:
// tab, line feed and printable text only. A
// carriage return (alone, or before a line feed) becomes one line feed, so a
// text can never submit before its end; every other C0 control, DEL and the
// C1 controls are dropped, so nothing can erase or rewrite what was typed
// before it (the pane-mode "[From pane-N]" frame above all).
std::string sanitize_typed_text(std::string_view text);

// The lines joined with single line feeds.
std::string join_lines(const std::vector<std::string>& lines);

// --- list_panes -----------------------------------------------------------

struct RawPaneRow {
  std::string session_id;
  std::string status;  // "unknown" when the activity could not be read
  std::optional<std::string> tool;
  SteadyTime last_output_at;
};

std::vector<RawPaneRow> list_panes_blocking(TerminalSessions& sessions);

// --- read_pane ------------------------------------------------------------

struct PaneReading {
  std::string output;  // the last lines of the session's text as its terminal shows it
  bool idle = false;
};

PaneStep<PaneReading> read_pane_blocking(TerminalSessions& sessions, const std::string& target,
                                         std::size_t n);

// --- send_to_pane ---------------------------------------------------------

// Where the session's text stood before typing: the screen it was read
// from, what it showed and what was typed. A later reading of the same
// screen returns the exchange from the typed text's echo on; one that finds
// another screen (the session was started again) returns all of its text.
struct OutputMark {
  std::weak_ptr<PaneScreen> screen;
  ScreenMark at;
  std::string typed;
};

// Marks the output, then types `bytes` (nothing when empty).
PaneStep<OutputMark> pane_type_text(TerminalSessions& sessions, const std::string& target,
                                    std::string_view bytes);
// Presses Enter and, when the agent waits for input, stamps `busy_since`.
// Answers the instant right after the Enter was written.
PaneStep<SteadyTime> pane_press_enter_stamp(TerminalSessions& sessions, const std::string& target);
// True when nothing was printed since `enter_at` and the agent still waits.
bool pane_enter_swallowed_check(TerminalSessions& sessions, const std::string& target,
                                SteadyTime enter_at);
// Presses Enter again, without the stamp.
PaneStep<Done> pane_press_enter(TerminalSessions& sessions, const std::string& target);
// The agent's state as its terminal shows it, for the steps that decide
// when to press Enter and whether the Enter started a turn.
struct SubmitProbe {
  SteadyTime now{};
  SteadyTime last_output_at{};
  std::string status;
  bool reports_state = false;
  bool program_working = false;
  std::optional<SteadyTime> turn_started_at;
  std::optional<SteadyTime> turn_ended_at;
  std::optional<std::string> tool;
};
PaneStep<SubmitProbe> pane_submit_probe(TerminalSessions& sessions, const std::string& target);
// Whether the end of `typed` still shows in the last rows of the pane (blanks
// and frame-drawing characters aside, so that a line the program wrapped in
// its input box is found too).
bool pane_shows_typed(TerminalSessions& sessions, const std::string& target,
                      std::string_view typed);
// Whether the agent finished since `wait_start`. For a program that reports
// its own state, a turn that began after `submitted_at` (when the text was
// submitted) and has ended is the answer, and a turn still running is not.
PaneStep<bool> pane_wait_done_check(TerminalSessions& sessions, const std::string& target,
                                    SteadyTime wait_start,
                                    std::optional<SteadyTime> submitted_at = std::nullopt);
// The last `n` lines of the exchange since `mark`, as the screen shows it
// now: from the line the typed text's echo begins on to the end, whatever
// rows the answer reused (what changed since the mark when no echo is
// shown; all of the text when the mark is of another screen).
PaneStep<std::string> pane_read_new_output(TerminalSessions& sessions, const std::string& target,
                                           const OutputMark& mark, std::size_t n);

}  // namespace zorvik
