/*
 * Builds the front half of a terminal start. Run as a coroutine on the runtime, it ensures the
 * pane's MCP endpoint, writes the agent's configuration files for it, and passes the start
 * callback a PaneStartPrep. The prep holds the injection, a cleanup for the end of the session
 * and, when the write reported a problem, a notice. An endpoint error or a thrown exception is
 * reported through `fail` instead.
 */
#include "agent_endpoints/pane_start.hpp"

#include <boost/asio.hpp>
#include <memory>

#include "agent_mcp_config/pane_files.hpp"
#include "common/log.hpp"
#include "mcp_server/endpoint.hpp"
#include "multi_agent_protocol/context_text.hpp"
#include "runtime/runtime.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {

namespace asio = boost::asio;

namespace {

using StartFn = std::function<void(PaneStartPrep)>;

asio::awaitable<void> prepare_pane(McpEndpoints& endpoints, Runtime& runtime,
                                   TerminalStartRequest req, StartFn start, Resolver fail) {
  auto r = co_await ensure_pane_endpoint(endpoints, runtime, req.session_id);
  if (!r.ok()) {
    fail(Outcome::fail("mcp spawn for " + req.session_id + ": " + r.error));
    co_return;
  }
  // A URL that does not split into a bare URL and a token starts the agent with an empty prep: no
  // files, no cleanup.
  auto parts = split_endpoint_url(r.endpoint->url);
  if (!parts) {
    start(PaneStartPrep{});
    co_return;
  }
  PaneEndpointInfo info{r.endpoint->url, parts->bare_url, parts->token};
  // `*req.tool` is read without a check, so the request must name a tool.
  auto outcome = write_pane_mcp_files(req.session_id, *req.tool, info,
                                      multi_agent_context_preamble(req.session_id));
  PaneStartPrep prep;
  prep.injection = std::move(outcome.injection);
  // The cleanup keeps the session id and the generation of this write, and passes both to
  // release_pane_mcp_files when the session ends.
  prep.on_session_end = [id = req.session_id, generation = outcome.generation] {
    release_pane_mcp_files(id, generation);
  };
  if (outcome.problem) {
    // The agent still starts, without its pane tools; the pane says why.
    const std::string why = *outcome.problem + " (" + *req.tool + " starts without its pane tools)";
    log_line("[mcp]", req.session_id + ": " + why);
    prep.notice = why;
  }
  start(std::move(prep));
}

}  // namespace

PaneStartFrontHalf pane_start_front_half(McpEndpoints& endpoints) {
  return [&endpoints](const TerminalStartRequest& request, const CallContext& ctx, StartFn start,
                      Resolver fail) {
    Runtime& runtime = ctx.app->runtime();
    // The request is copied into the coroutine, so the caller's reference need not outlive it.
    // `fail` is copied into both the coroutine and the handler.
    asio::co_spawn(runtime.io(), prepare_pane(endpoints, runtime, request, std::move(start), fail),
                   [fail](const std::exception_ptr& e) {
                     // Only an exception reaches `fail` here; a normal return has already called
                     // `start` or `fail`.
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       fail(Outcome::fail(std::string("Spawn task join failed: ") + ex.what()));
                     } catch (...) {
                       fail(Outcome::fail("Spawn task join failed: unknown error"));
                     }
                   });
  };
}

}  // namespace zorvik
