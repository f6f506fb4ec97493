#pragma once
// The blocking halves of the MCP pane tools: everything that reads or types
// into a session. They run on the blocking pool, reach the sessions through
// `TerminalSessions` and the records' own methods (which keep the lock order),
// and never wait while holding a lock. Output is read from the end, so a call
// costs what it returns, not what the session retains.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/sessions.hpp"

namespace re2 {
class RE2;
}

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

// Terminal output made plain for an agent to read: the escape-sequence pattern
// first, then what it leaves that still acts on a terminal: BEL, the one-byte
// CSI (U+009B) with its parameters and final byte, the other C1 controls, and
// every ESC left standing alone (at the end of the text or before a line
// feed). Nothing here spans a line feed.
std::string clean_pane_text(const re2::RE2& ansi, std::string_view text);

// The text a pane's agent may type into another pane through send_to_pane:
// tab, line feed and printable text only. A
// carriage return (alone, or before a line feed) becomes one line feed, so a
// text can never submit before its end; every other C0 control, DEL and the
// C1 controls are dropped, so nothing can erase or rewrite what was typed
// before it (the pane-mode "[From pane-N]" frame above all).
std::string sanitize_typed_text(std::string_view text);

// The lines of `text` (a line ends at each line feed, a carriage return right
// before it is dropped, a final line feed opens no empty line), keeping the
// last `n`, joined with single line feeds.
std::string last_lines(std::string_view text, std::size_t n);

// A suffix of chunks[from..] joined that still holds its last `n` lines: it
// begins right after a line feed, at most n+1 lines from the end. Escape
// sequences never span a line feed, so stripping this suffix gives the same
// last lines as stripping the whole text.
std::string copy_tail_for_lines(const std::deque<std::string>& chunks, std::size_t from,
                                std::size_t n);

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
  std::string output;  // the last lines, escape sequences removed
  bool idle = false;
};

PaneStep<PaneReading> read_pane_blocking(TerminalSessions& sessions, const std::string& target,
                                         const re2::RE2& ansi, std::size_t n);

// --- send_to_pane ---------------------------------------------------------

// Where the session's output stood before typing, without copying it: the
// buffer it was read from, how many chunks it held, and fingerprints of the
// first and the last few of them. A later reading that finds the same buffer
// with the same chunks in place returns only what came after; one that finds
// the oldest chunks dropped (or another session) returns the whole output.
struct OutputMark {
  std::weak_ptr<Locked<std::deque<std::string>>> buffer;
  std::size_t count = 0;
  struct Print {
    std::size_t index;
    std::size_t size;
    std::size_t hash;
  };
  std::vector<Print> prints;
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
// Whether the agent finished since `wait_start`.
PaneStep<bool> pane_wait_done_check(TerminalSessions& sessions, const std::string& target,
                                    SteadyTime wait_start);
// The last `n` lines printed after `mark` (all retained output when the mark
// no longer holds), escape sequences removed.
PaneStep<std::string> pane_read_new_output(TerminalSessions& sessions, const std::string& target,
                                           const OutputMark& mark, const re2::RE2& ansi,
                                           std::size_t n);

}  // namespace zorvik
