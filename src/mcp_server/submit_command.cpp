#include "mcp_server/submit_command.hpp"

#include <boost/asio.hpp>

#include "core/app_handle.hpp"
#include "mcp_server/async_support.hpp"
#include "mcp_server/pane_submit.hpp"
#include "runtime/runtime.hpp"
#include "terminal/terminal_commands.hpp"

// g++ 12 misreads the frame allocation of Asio's awaitables in long
// coroutines as a mismatched new/delete pair; the frame's own operator new and
// delete are used on both sides.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvik {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> submit_line_task(Runtime& runtime, std::shared_ptr<TerminalSessions> sessions,
                                       std::string id, std::string data, Resolver resolve) {
  const SteadyTime typed_at = std::chrono::steady_clock::now();
  auto typed_op = run_blocking(runtime.blocking_pool(), [sessions, id, data] {
    return write_terminal_input(*sessions, id, data, false);
  });
  auto typed = co_await std::move(typed_op);
  if (!typed.value) {
    resolve(Outcome::fail("blocking task join failed: " + typed.join_error));
    co_return;
  }
  if (!typed.value->ok) {
    resolve(std::move(*typed.value));
    co_return;
  }
  // A line nobody waits for: a turn already running may hold it for as long
  // as send_to_pane's default wait.
  const SteadyTime busy_deadline = typed_at + std::chrono::seconds(600);
  // What the program shows of it: the text without the paste brackets.
  std::string shown = data;
  for (const std::string_view bracket : {"\x1b[200~", "\x1b[201~"}) {
    for (auto at = shown.find(bracket); at != std::string::npos; at = shown.find(bracket, at))
      shown.erase(at, bracket.size());
  }
  auto submit_op =
      submit_typed_line(runtime.blocking_pool(), sessions, id, shown, typed_at, busy_deadline);
  SubmitReport report = co_await std::move(submit_op);
  switch (report.kind) {
    case SubmitReport::Kind::Failed:
      resolve(Outcome::fail(report.error));
      break;
    case SubmitReport::Kind::NotSubmitted:
      resolve(Outcome::of(Json{{"status", "not_submitted"}}));
      break;
    case SubmitReport::Kind::Submitted:
      resolve(Outcome::of(Json{{"status", "submitted"}}));
      break;
  }
}

}  // namespace

void register_submit_line_command(CommandRegistry& r,
                                  const std::shared_ptr<TerminalSessions>& sessions) {
  constexpr auto T = ArgType::Text;
  r.add(CommandRow::task_row("mird_terminal_submit_line", {{"sessionId", T}, {"data", T}},
                             [sessions](Args a, CallContext ctx, Resolver resolve) {
                               if (!ctx.app) {
                                 resolve(Outcome::fail("no runtime"));
                                 return;
                               }
                               Runtime& runtime = ctx.app->runtime();
                               asio::co_spawn(
                                   runtime.io(),
                                   submit_line_task(runtime, sessions, a.text("sessionId"),
                                                    a.text("data"), resolve),
                                   [resolve](const std::exception_ptr& e) {
                                     if (e)
                                       resolve(Outcome::fail("the line could not be submitted"));
                                   });
                             }));
}

}  // namespace zorvik
