/*
 * Serves one MCP session's requests against a shared pane bridge. answer_now replies at once to
 * the protocol methods, the tool list and whoami, and returns nothing for the other tool calls;
 * handle_request then hands those to call_tool, which decodes the arguments and dispatches to
 * list_panes, read_pane or send_to_pane. Blocking work on the bridge's sessions runs on the thread
 * pool through run_blocking while the coroutine awaits it. With a self pane id the session belongs
 * to one pane and is confined to that pane's tab; without one it is the admin endpoint, which
 * reaches every pane by full session id. send_to_pane queues behind earlier calls to the same pane
 * in the program-wide SendTurns line, types, optionally submits, then polls until the pane is done
 * or the time limit runs out.
 */
#include "mcp_server/pane_tool_server.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>

#include "common/secure_random.hpp"
#include "mcp_server/async_support.hpp"
#include "mcp_server/pane_access.hpp"
#include "mcp_server/pane_submit.hpp"
#include "mcp_server/send_turns.hpp"
#include "multi_agent_protocol/pane_ids.hpp"

// g++ 12 misreads the frame allocation of Asio's awaitables in long
// coroutines as a mismatched new/delete pair; the frame's own operator new and
// delete are used on both sides.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zorvik {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// whoami's note on the admin endpoint, the one whose bridge has no self pane id.
constexpr const char* kAdminNote =
    "Rarud-Ozoza endpoint \u2014 list_panes returns every pane across every tab; send_to_pane "
    "accepts "
    "any pane id. From the target pane's POV, your input arrives as plain stdin, indistinguishable "
    "from human typing.";

// Indented JSON (two spaces) for results meant to be read; compact text is used for failures and
// the admin whoami.
std::string pretty(const GenericJson& j) {
  return dump_json(j, 2);
}
std::string pretty(const Json& j) {
  return dump_json(j, 2);
}
std::string compact(const GenericJson& j) {
  return dump_json(j);
}

// Failures are tool results, not JSON-RPC errors: tool_result wraps them with isError false, so
// the client reads status "failed" from the text.
std::string failure(const std::string& error) {
  return compact(GenericJson{{"error", error}, {"status", "failed"}});
}

// run_blocking gives no value when the pool task could not be joined; its join_error text is
// passed on here.
std::string join_failure(const std::string& what) {
  return failure("blocking task join failed: " + what);
}

// One MCP text content item; isError is false here even when the text reports a failure.
Json tool_result(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = false;
  return result;
}

// Maps a session status to the state list_panes shows: empty or "unknown" gives "empty", "working"
// gives "busy", and every other status gives "idle".
const char* pane_state(const std::string& status) {
  if (status.empty() || status == "unknown") return "empty";
  if (status == "working") return "busy";
  return "idle";
}

// The error of a line that was typed but started no turn.
std::string not_submitted_text(const std::string& pane_id) {
  return "the text was typed into " + pane_id + " but not submitted: no turn started after Enter";
}

}  // namespace

// tools_ keeps pointers into the catalog's entries, so the catalog's storage must outlive each
// server; if two entries share a name, emplace keeps the first.
PaneToolServer::PaneToolServer(std::shared_ptr<const PaneBridge> bridge, asio::thread_pool& pool)
    : bridge_(std::move(bridge)), pool_(pool) {
  for (const auto& tool : pane_tool_catalog()) tools_.emplace(tool.name, &tool);
  // The bridge never changes, and whoami is the call agents make most.
  whoami_ = whoami_text();
}

// Each call builds a fresh server, so sessions share the bridge but not tools_ or whoami_; the
// pool is captured by reference and must outlive every session made here.
McpSessionFactory pane_tool_session_factory(std::shared_ptr<const PaneBridge> bridge,
                                            asio::thread_pool& pool) {
  return [bridge = std::move(bridge), &pool]() -> std::shared_ptr<McpRequestHandler> {
    return std::make_shared<PaneToolServer>(bridge, pool);
  };
}

// Every method except tools/call for a tool other than whoami is answered here, and unknown
// methods get kMethodNotFound.
std::optional<RpcReply> PaneToolServer::answer_now(const std::string& method, const Json& params) {
  if (method == "initialize") {
    Json result = Json::object();
    result["protocolVersion"] = kMcpProtocolVersion;
    result["capabilities"] = Json{{"tools", Json::object()}};
    // The program gives no name of its own: the layer announces itself.
    result["serverInfo"] = mcp_layer_implementation();
    result["instructions"] = kMcpInstructions;
    return RpcReply::ok(std::move(result));
  }
  if (method == "ping") return RpcReply::ok(Json::object());
  if (method == "tools/list") {
    Json tools = Json::array();
    for (const auto& [name, info] : tools_) {
      Json t = Json::object();
      t["name"] = info->name;
      t["description"] = info->description;
      t["inputSchema"] = info->input_schema;
      tools.push_back(std::move(t));
    }
    return RpcReply::ok(Json{{"tools", std::move(tools)}});
  }
  if (method == "tools/call") {
    // whoami and refusals answer here; the other tools wait for the sessions.
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
      return RpcReply::error(kInvalidParams, "invalid params: a tool name is required");
    const std::string& name = params["name"].get_ref<const std::string&>();
    if (!tools_.count(name)) return RpcReply::error(kInvalidParams, "tool not found");
    if (name == "whoami") return RpcReply::ok(tool_result(whoami_));
    // list_panes, read_pane and send_to_pane wait on the pool, so the transport must run them
    // through handle_request.
    return std::nullopt;
  }
  if (method == "prompts/list") return RpcReply::ok(Json{{"prompts", Json::array()}});
  if (method == "resources/list") return RpcReply::ok(Json{{"resources", Json::array()}});
  if (method == "resources/templates/list")
    return RpcReply::ok(Json{{"resourceTemplates", Json::array()}});
  if (method == "completion/complete")
    return RpcReply::ok(Json{{"completion", Json{{"values", Json::array()}}}});
  // The error message is the method name itself.
  return RpcReply::error(kMethodNotFound, method);
}

asio::awaitable<RpcReply> PaneToolServer::handle_request(std::string method, Json params,
                                                         std::shared_ptr<RequestControl> control) {
  // Only tools/call for a waiting tool gets past this line, since answer_now answers every other
  // request.
  if (auto now = answer_now(method, params)) co_return std::move(*now);
  co_return co_await call_tool(params, std::move(control));
}

// Repeats answer_now's name checks, so a request that comes straight here is still validated.
asio::awaitable<RpcReply> PaneToolServer::call_tool(const Json& params,
                                                    std::shared_ptr<RequestControl> control) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    co_return RpcReply::error(kInvalidParams, "invalid params: a tool name is required");
  const std::string name = params["name"].get<std::string>();
  if (!tools_.count(name)) co_return RpcReply::error(kInvalidParams, "tool not found");
  // A missing arguments member becomes null; the decoders decide whether null is accepted.
  const Json arguments = params.contains("arguments") ? params["arguments"] : Json(nullptr);

  if (name == "whoami") co_return RpcReply::ok(tool_result(whoami_));
  if (name == "list_panes") co_return RpcReply::ok(tool_result(co_await list_panes()));
  std::string error;
  if (name == "read_pane") {
    ReadPaneArgs args;
    if (!decode_read_pane_args(arguments, args, error))
      co_return RpcReply::error(kInvalidParams, "failed to deserialize parameters: " + error);
    co_return RpcReply::ok(tool_result(co_await read_pane(std::move(args))));
  }
  // Any catalog name other than the three handled above is decoded as send_to_pane.
  SendToPaneArgs args;
  if (!decode_send_to_pane_args(arguments, args, error))
    co_return RpcReply::error(kInvalidParams, "failed to deserialize parameters: " + error);
  auto text = co_await send_to_pane(std::move(args), std::move(control));
  // No text means the client cancelled the call, so the dropped reply sends nothing back.
  if (!text) co_return RpcReply::dropped();
  co_return RpcReply::ok(tool_result(std::move(*text)));
}

// On a pane endpoint the answer is the short form of the pane's own id; on the admin endpoint it
// is the role, scope and note.
std::string PaneToolServer::whoami_text() const {
  if (!bridge_->self_pane_id) {
    return compact(GenericJson{{"note", kAdminNote}, {"role", "admin"}, {"scope", "all-panes"}});
  }
  return pretty(GenericJson{{"pane_id", short_pane_id(*bridge_->self_pane_id)}});
}

// A failed join yields an empty row list, so the tool answers "[]" rather than reporting an error.
asio::awaitable<std::string> PaneToolServer::list_panes() {
  auto sessions = bridge_->sessions;
  auto got_op = run_blocking(pool_, [sessions] { return list_panes_blocking(*sessions); });
  auto got = co_await std::move(got_op);
  std::vector<RawPaneRow> rows = got.value ? std::move(*got.value) : std::vector<RawPaneRow>{};

  // Both clocks are sampled once so that every row's steady-clock activity time converts to Unix
  // seconds against the same instant.
  const auto mono_now = std::chrono::steady_clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  const auto& self = bridge_->self_pane_id;

  struct Row {
    std::string sort_key;
    Json info;
  };
  std::vector<Row> out;
  out.reserve(rows.size());
  const std::string self_tab = self ? tab_id_of_pane(*self) : std::string();
  for (const auto& r : rows) {
    // A pane endpoint lists only the panes of its own tab.
    if (self && tab_id_of_pane(r.session_id) != self_tab) continue;
    const std::string short_id = short_pane_id(r.session_id);
    Json info = Json::object();
    // Through the admin endpoint every row carries the full session id, which
    // is what read_pane and send_to_pane look up there; agent-grid panes of
    // different tabs would otherwise share one "pane-<n>".
    info["id"] = self ? short_id : r.session_id;
    info["title"] = short_id;
    info["cli"] = r.tool ? *r.tool : std::string("shell");
    info["state"] = pane_state(r.status);
    info["last_activity_at"] = unix_secs_at(r.last_output_at, mono_now, wall_now);
    if (self && r.session_id == *self) info["is_self"] = true;
    // Rows sort by the id shown, in string order (an id ending in 10 sorts before one ending in
    // 2); the stable sort keeps fetch order among equal ids.
    out.push_back(Row{info["id"].get<std::string>(), std::move(info)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Row& a, const Row& b) { return a.sort_key < b.sort_key; });
  Json list = Json::array();
  for (auto& r : out) list.push_back(std::move(r.info));
  co_return pretty(list);
}

// The id is normalized against the self pane, so a pane agent may name a neighbour by its short
// id.
asio::awaitable<std::string> PaneToolServer::read_pane(ReadPaneArgs args) {
  const auto& self = bridge_->self_pane_id;
  const std::string target =
      normalize_pane_id(args.id, self ? std::optional<std::string_view>(*self) : std::nullopt);
  // A pane's agent reads only its own tab, as it may only send there.
  if (self && tab_id_of_pane(target) != tab_id_of_pane(*self)) {
    co_return compact(GenericJson{
        {"error", "target pane belongs to a different Tab; cross-Tab reads are not supported"},
        {"self_tab", tab_id_of_pane(*self)},
        {"status", "failed"},
        {"target_tab", tab_id_of_pane(target)}});
  }
  // The line count is capped at 2000 and defaults to 200: 5000 gives 2000, absent gives 200, and 0
  // stays 0.
  const std::size_t n = args.last_n_lines ? std::min<uint64_t>(*args.last_n_lines, 2000) : 200;
  auto bridge = bridge_;
  auto got_op = run_blocking(
      pool_, [bridge, target, n] { return read_pane_blocking(*bridge->sessions, target, n); });
  auto got = co_await std::move(got_op);
  if (!got.value) co_return join_failure(got.join_error);
  if (!got.value->ok()) co_return failure(got.value->error);
  co_return pretty(
      GenericJson{{"is_idle", got.value->value->idle}, {"output", got.value->value->output}});
}

// Returns nullopt only when the request is cancelled; every failure is a JSON text instead. A pane
// endpoint may neither send to itself nor leave its tab, and nothing is typed in those cases.
asio::awaitable<std::optional<std::string>> PaneToolServer::send_to_pane(
    SendToPaneArgs args, std::shared_ptr<RequestControl> control) {
  const auto& self = bridge_->self_pane_id;
  const std::string target =
      normalize_pane_id(args.id, self ? std::optional<std::string_view>(*self) : std::nullopt);
  if (self) {
    if (target == *self) {
      co_return compact(GenericJson{
          {"error", "cannot send_to_pane to self"}, {"self_pane_id", *self}, {"status", "failed"}});
    }
    if (tab_id_of_pane(target) != tab_id_of_pane(*self)) {
      co_return compact(GenericJson{
          {"error", "target pane belongs to a different Tab; cross-Tab dispatch is not supported"},
          {"self_tab", tab_id_of_pane(*self)},
          {"status", "failed"},
          {"target_tab", tab_id_of_pane(target)}});
    }
  }
  // The time limit is capped at 3600 s and defaults to 600 s; wait and submit both default to
  // true.
  const uint64_t timeout_sec = args.timeout_sec ? std::min<uint64_t>(*args.timeout_sec, 3600) : 600;
  const bool wait = args.wait.value_or(true);
  const bool submit = args.submit.value_or(true);

  // A pane's agent writes inside a frame that names it: control characters
  // could erase the frame or submit a line of their own with a forged one,
  // so only tab and line feed pass. The admin endpoint types exactly what its
  // orchestrator sends, as a person at the keyboard could.
  std::string typed =
      self ? "[From " + short_pane_id(*self) + "] " + sanitize_typed_text(args.text) : args.text;
  while (!typed.empty() && (typed.back() == '\r' || typed.back() == '\n')) typed.pop_back();
  // Counts the trimmed text plus one for the Enter when submitting; for example, the admin sending
  // "ls\n" with submit writes "ls" and reports 3.
  const uint64_t bytes_written = typed.size() + (submit ? 1 : 0);
  const std::string pane_id = short_pane_id(target);

  auto bridge = bridge_;
  auto sessions = bridge_->sessions;

  // Calls to one pane take turns: this one types once every call before it
  // has had its answer, and holds the turn until it has its own (or, not
  // waiting, until its line is submitted). Waiting for the turn counts
  // against the call's time limit.
  SendTurns& turns = pane_send_turns();
  // The wake callback holds only a weak pointer, so the line never keeps the request's control
  // alive, and waking a finished request does nothing.
  auto ticket = turns.join(target, [weak = std::weak_ptr<RequestControl>(control)] {
    if (auto c = weak.lock()) c->wake();
  });
  // Leaving the line happens on every return, including cancellation and failure, so the next
  // caller gets its turn.
  SendTurnHold hold(turns, ticket);
  const auto joined_at = std::chrono::steady_clock::now();
  const auto turn_deadline = joined_at + std::chrono::seconds(timeout_sec);
  // Recorded before the loop so that a call that never waited counts zero queued time.
  const bool first_in_line = ticket->granted();
  // Rechecks the grant after each sleep; the turn deadline ends the wait with nothing typed, and a
  // false from sleep ends the call as cancelled.
  while (!ticket->granted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= turn_deadline) {
      co_return failure("another send_to_pane call to " + pane_id + " did not finish within " +
                        std::to_string(timeout_sec) + " s; nothing was typed");
    }
    // Rounded up, so a fraction of a millisecond left never becomes a zero-length sleep that would
    // spin.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(turn_deadline - now);
    if (!co_await control->sleep(left)) co_return std::nullopt;
  }
  // Queued time is later taken from both the submit window and the wait: with a limit of 600 s and
  // 100 s queued, each gets 500 s.
  const auto queued =
      first_in_line ? SteadyTime::duration::zero() : std::chrono::steady_clock::now() - joined_at;

  // Output from here on may be the typed text drawn (the instant is taken
  // before the write so that no echo can precede it).
  const SteadyTime typed_at = std::chrono::steady_clock::now();
  auto typed_step_op = run_blocking(
      pool_, [sessions, target, typed] { return pane_type_text(*sessions, target, typed); });
  auto typed_step = co_await std::move(typed_step_op);
  if (!typed_step.value) co_return join_failure(typed_step.join_error);
  if (!typed_step.value->ok()) co_return failure(typed_step.value->error);
  // The output position before typing; later reads start here, so the result holds only what
  // followed the typed text.
  const OutputMark mark = std::move(*typed_step.value->value);

  std::optional<SteadyTime> submitted_at;
  // Stays true when not submitting, so an unsubmitted line still goes on to the wait path.
  bool taken = true;
  if (submit) {
    // While a turn from before still runs, the line may wait behind it for
    // as long as the call's time limit allows (waiting or not).
    const auto busy_deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec) - queued;
    auto submitted_op = submit_typed_line(pool_, sessions, target, typed, typed_at, busy_deadline,
                                          [control] { return control->cancelled(); });
    const SubmitReport report = co_await std::move(submitted_op);
    if (report.kind == SubmitReport::Kind::Failed) co_return failure(report.error);
    submitted_at = report.enter_at;
    // Any kind other than Submitted or Failed means the Enter started no turn.
    taken = report.kind == SubmitReport::Kind::Submitted;
  }
  if (!taken) {
    // Not "completed": the text stands in the pane's input and nothing runs.
    const std::string error = not_submitted_text(pane_id);
    if (!wait) {
      co_return pretty(GenericJson{{"bytes_written", bytes_written},
                                   {"error", error},
                                   {"pane_id", pane_id},
                                   {"status", "not_submitted"}});
    }
    // Shows what followed the typed text, up to the same 200 limit as read_pane's default, so the
    // caller sees what stands in the pane.
    auto shown_op = run_blocking(pool_, [bridge, target, mark] {
      return pane_read_new_output(*bridge->sessions, target, mark, 200);
    });
    auto shown = co_await std::move(shown_op);
    if (!shown.value) co_return join_failure(shown.join_error);
    if (!shown.value->ok()) co_return failure(shown.value->error);
    co_return pretty(GenericJson{{"bytes_written", bytes_written},
                                 {"error", error},
                                 {"output", *shown.value->value},
                                 {"pane_id", pane_id},
                                 {"status", "not_submitted"}});
  }

  // The job id is a fresh random value made per call and not kept anywhere in this file.
  if (!wait) {
    co_return pretty(GenericJson{{"bytes_written", bytes_written},
                                 {"job_id", random_uuid_v4()},
                                 {"pane_id", pane_id},
                                 {"status", "submitted"}});
  }
  // Cancellation during submission is caught here, before the wait begins.
  if (control->cancelled()) co_return std::nullopt;

  const auto wait_start = std::chrono::steady_clock::now();
  // What the call waited for its turn is taken from its wait.
  const auto deadline =
      wait_start + std::max<SteadyTime::duration>(std::chrono::seconds(timeout_sec) - queued,
                                                  SteadyTime::duration::zero());
  // After the first 400 ms pause the pane is checked every 500 ms; the deadline is tested before
  // each check. With timeout_sec 0, the deadline is wait_start, so the call times out right after
  // the pause and still reads the output.
  bool timed_out = false;
  if (!co_await control->sleep(400ms)) co_return std::nullopt;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      break;
    }
    // pane_wait_done_check judges completion from when the wait started and when Enter was pressed
    // (none when not submitting).
    auto check_op = run_blocking(pool_, [sessions, target, wait_start, submitted_at] {
      return pane_wait_done_check(*sessions, target, wait_start, submitted_at);
    });
    auto check = co_await std::move(check_op);
    // Cancellation is tested after each check and before its result is used.
    if (control->cancelled()) co_return std::nullopt;
    if (!check.value) co_return join_failure(check.join_error);
    if (!check.value->ok()) co_return failure(check.value->error);
    if (*check.value->value) break;
    if (!co_await control->sleep(500ms)) co_return std::nullopt;
  }

  // Runs after completion or timeout alike; the status field tells them apart.
  auto output_op = run_blocking(pool_, [bridge, target, mark] {
    return pane_read_new_output(*bridge->sessions, target, mark, 200);
  });
  auto output = co_await std::move(output_op);
  if (!output.value) co_return join_failure(output.join_error);
  if (!output.value->ok()) co_return failure(output.value->error);
  co_return pretty(GenericJson{{"bytes_written", bytes_written},
                               {"output", *output.value->value},
                               {"pane_id", pane_id},
                               {"status", timed_out ? "timeout" : "completed"}});
}

}  // namespace zorvik
