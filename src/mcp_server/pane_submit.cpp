#include "mcp_server/pane_submit.hpp"

#include <algorithm>
#include <boost/asio.hpp>

#include "common/utf8.hpp"
#include "mcp_server/async_support.hpp"
#include "mcp_server/pane_access.hpp"

// g++ 12 misreads the frame allocation of Asio's awaitables in long
// coroutines as a mismatched new/delete pair; the frame's own operator new and
// delete are used on both sides.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvik {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A sleep that a cancelled call does not cut short: the typing steps finish
// as a whole so that no half-submitted line is left behind.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Programs that report their state on the terminal once they are up; one of
// them that has not yet said anything is given the time to start before it
// counts as one that says nothing.
bool states_itself(const std::optional<std::string>& tool) {
  return tool && (*tool == "gemini" || *tool == "codex");
}

enum class Turn {
  Started,  // a turn began after the Enter
  None,     // the program reports its state and began no turn
  Unknown,  // the program says nothing of its state, or the wait was cut short
};

// Waits for a turn to begin after the Enter written at `enter_at`.
asio::awaitable<Turn> turn_after_enter(asio::thread_pool& pool,
                                       std::shared_ptr<TerminalSessions> sessions,
                                       std::string target, SteadyTime enter_at,
                                       SteadyTime busy_deadline, std::function<bool()> stop,
                                       SubmitPacing pacing) {
  for (;;) {
    co_await pause(pacing.confirm_poll);
    auto probe_op =
        run_blocking(pool, [sessions, target] { return pane_submit_probe(*sessions, target); });
    auto probe = co_await std::move(probe_op);
    if (!probe.value || !probe.value->ok()) co_return Turn::Unknown;
    const SubmitProbe& p = *probe.value->value;
    if (p.turn_started_at && *p.turn_started_at >= enter_at) co_return Turn::Started;
    const auto since_enter = p.now - enter_at;
    if (!p.reports_state && states_itself(p.tool)) {
      // Not up yet: one that has drawn nothing since the Enter has not read
      // it either, however long it stays silent.
      if (p.last_output_at <= enter_at) {
        if (since_enter >= pacing.start_bound) co_return Turn::Unknown;
        continue;
      }
    } else if (!p.reports_state && since_enter >= pacing.swallow_check) {
      co_return Turn::Unknown;
    }
    if (p.program_working) {
      // A turn from before the Enter still runs; the line may follow it.
      if (p.now >= busy_deadline || (stop && stop())) co_return Turn::Unknown;
      continue;
    }
    SteadyTime quiet_from = std::max(enter_at, p.last_output_at);
    if (p.turn_ended_at) quiet_from = std::max(quiet_from, *p.turn_ended_at);
    const bool settled =
        since_enter >= pacing.swallow_check && p.now - quiet_from >= pacing.no_turn_quiet;
    if (settled || since_enter >= pacing.start_bound)
      co_return p.reports_state ? Turn::None : Turn::Unknown;
  }
}

// Writes one Enter; the instant after it, or the failure text.
asio::awaitable<PaneStep<SteadyTime>> press_enter(asio::thread_pool& pool,
                                                  std::shared_ptr<TerminalSessions> sessions,
                                                  std::string target) {
  auto enter_op =
      run_blocking(pool, [sessions, target] { return pane_press_enter_stamp(*sessions, target); });
  auto enter = co_await std::move(enter_op);
  if (!enter.value)
    co_return PaneStep<SteadyTime>::fail("blocking task join failed: " + enter.join_error);
  co_return std::move(*enter.value);
}

}  // namespace

std::chrono::milliseconds typing_delay(std::size_t chars) {
  return std::chrono::milliseconds(std::min<std::size_t>(250 + chars, 1500));
}

asio::awaitable<SubmitReport> submit_typed_line(asio::thread_pool& pool,
                                                std::shared_ptr<TerminalSessions> sessions,
                                                std::string target, std::string typed,
                                                SteadyTime typed_at, SteadyTime busy_deadline,
                                                std::function<bool()> stop, SubmitPacing pacing) {
  SubmitReport report;
  co_await pause(typing_delay(utf8::count_chars(typed)));
  // The Enter comes in a read of its own: once the program has drawn the
  // text (it has read it) and then been quiet for a moment.
  while (!typed.empty()) {
    auto probe_op =
        run_blocking(pool, [sessions, target] { return pane_submit_probe(*sessions, target); });
    auto probe = co_await std::move(probe_op);
    if (!probe.value || !probe.value->ok()) break;  // the Enter reports it
    const SubmitProbe& p = *probe.value->value;
    const bool drawn = p.last_output_at > typed_at;
    if (drawn && p.now - p.last_output_at >= pacing.quiet) break;
    if (p.now - typed_at >= pacing.draw_bound) break;
    co_await pause(pacing.poll);
  }

  for (;;) {
    // Taken before the write: the program may read the Enter, start its turn
    // and say so before this thread runs again after writing it.
    const SteadyTime pressed_at = std::chrono::steady_clock::now();
    auto enter = co_await press_enter(pool, sessions, target);
    if (!enter.ok()) {
      if (report.enters == 0) {
        report.kind = SubmitReport::Kind::Failed;
        report.error = enter.error;
      }
      // A second Enter that cannot be written leaves the first one's verdict.
      co_return report;
    }
    report.enter_at = pressed_at;
    ++report.enters;
    Turn turn = co_await turn_after_enter(pool, sessions, target, report.enter_at, busy_deadline,
                                          stop, pacing);
    if (turn == Turn::Started) {
      report.kind = SubmitReport::Kind::Submitted;
      co_return report;
    }
    if (turn == Turn::Unknown) {
      // What the program says nothing about: an Enter it swallowed (nothing
      // printed since, still waiting for input) is pressed again, once.
      if (report.enters == 1) {
        const SteadyTime enter_at = report.enter_at;
        auto swallowed_op = run_blocking(pool, [sessions, target, enter_at] {
          return pane_enter_swallowed_check(*sessions, target, enter_at);
        });
        auto swallowed = co_await std::move(swallowed_op);
        if (swallowed.value && *swallowed.value) {
          auto again_op = run_blocking(
              pool, [sessions, target] { return pane_press_enter(*sessions, target); });
          auto again = co_await std::move(again_op);
          if (again.value && again.value->ok()) ++report.enters;
        }
      }
      report.kind = SubmitReport::Kind::Submitted;
      co_return report;
    }
    // No turn: once more when the text still stands in the input.
    if (report.enters >= 2) break;
    auto shows_op = run_blocking(
        pool, [sessions, target, typed] { return pane_shows_typed(*sessions, target, typed); });
    auto shows = co_await std::move(shows_op);
    if (!shows.value || !*shows.value) break;
  }
  report.kind = SubmitReport::Kind::NotSubmitted;
  co_return report;
}

}  // namespace zorvik
