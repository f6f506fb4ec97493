#pragma once
// Pressing Enter after a line was typed into a session, and making sure the
// line was taken.
//
// An agent that guards against pastes (Gemini CLI) takes an Enter that comes
// in the same read as the typed text as a new line of its input; one that is
// starting or busy reads nothing meanwhile, so text and Enter would reach it
// together however long the pause between them. So the Enter waits until the
// session has drawn the typed text and been quiet for a moment (within a
// bound), and then, for a program that reports its state (Codex on the
// terminal, Gemini CLI in its window title), a turn must start: if none does
// and the text still stands in its input, Enter is pressed once more, and if
// still none starts the line is reported as typed but not submitted. For a
// program that says nothing of its state, a swallowed Enter (no output and
// still waiting for input 1.5 s later) is pressed again, and that is all.
//
// Included only by the MCP server's own sources (Asio is heavy).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "terminal/pty_session.hpp"

namespace zorvik {

class TerminalSessions;

struct SubmitReport {
  enum class Kind {
    Submitted,     // a turn started, or the program says nothing of its state
    NotSubmitted,  // the text stands in the program's input: no turn started
    Failed,        // the Enter could not be written (`error`)
  };
  Kind kind = Kind::Submitted;
  SteadyTime enter_at{};  // just before the last Enter was written
  int enters = 0;         // Enter presses written
  std::string error;      // Failed: the failure text
};

// The pauses and bounds of the steps, one set for the program; tests of the
// steps may shorten none of them.
struct SubmitPacing {
  // Before the Enter, at least the typing delay (250 ms and 1 ms a character,
  // 1.5 s at most), then until the text was drawn and the session has been
  // quiet for `quiet`, looking every `poll`; at most `draw_bound` after the
  // text was typed.
  std::chrono::milliseconds quiet{40};
  std::chrono::milliseconds poll{15};
  std::chrono::milliseconds draw_bound{4000};
  // After an Enter, a program that reports its state has `no_turn_quiet` of
  // silence (and at least `swallow_check` in all) to start a turn, and at most
  // `start_bound` while it keeps drawing (one still starting up).
  std::chrono::milliseconds swallow_check{1500};
  std::chrono::milliseconds no_turn_quiet{3000};
  std::chrono::milliseconds start_bound{30000};
  std::chrono::milliseconds confirm_poll{50};
};

// Presses Enter for `typed` (already written at `typed_at`) into `target` as
// described above. While a turn that began before the Enter still runs, the
// line may be queued behind it: the confirmation waits for that turn up to
// `busy_deadline`, or until `stop` says the caller has gone. The steps run
// on `pool`; no lock is held across a pause.
boost::asio::awaitable<SubmitReport> submit_typed_line(
    boost::asio::thread_pool& pool, std::shared_ptr<TerminalSessions> sessions, std::string target,
    std::string typed, SteadyTime typed_at, SteadyTime busy_deadline,
    std::function<bool()> stop = {}, SubmitPacing pacing = {});

// The typing delay before Enter for a text of `chars` characters.
std::chrono::milliseconds typing_delay(std::size_t chars);

}  // namespace zorvik
