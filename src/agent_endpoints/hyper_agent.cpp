/*
 * Starts and reports the one MCP endpoint whose pane bridge is given no single session
 * (std::nullopt), and writes its URL into an external configuration file. start_hyper_agent checks
 * the endpoint slot under the slot's mutex, then takes the endpoints' spawn lock and checks again,
 * so concurrent starts create at most one endpoint. It offers a port and token remembered in two
 * small files under the home folder, stores the new endpoint in the slot, and records the
 * registration outcome in a HyperAgentExtra shared by every run of the start command. settle runs
 * either coroutine on the runtime's io context and turns a thrown exception into a failed Outcome.
 */
#include "agent_endpoints/hyper_agent.hpp"

#include <boost/asio.hpp>
#include <filesystem>
#include <memory>

#include "agent_mcp_config/openclaw_config.hpp"
#include "common/fs_util.hpp"
#include "mcp_server/endpoint.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace zorvik {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What the first successful start registered; read and written only while
// holding the endpoint slot's lock.
struct HyperAgentExtra {
  // Stays empty until a start has registered. A start that finds the endpoint already running
  // reports this value, so its reply has a null registration while the first start is between
  // storing the endpoint and registering it.
  std::optional<Json> registration;
};

// The reply of a start: the endpoint as JSON, plus the registration outcome or null when none is
// recorded yet.
Json status_json(const McpEndpoint& e, const std::optional<Json>& registration) {
  Json j = Json::object();
  j["endpoint"] = to_json(e);
  // Shown by the panel: whether OpenClaw's entry was written, left or refused.
  j["registration"] = registration ? *registration : Json(nullptr);
  return j;
}

// When zorvik_home_dir gives an empty string there is no path, so callers skip both the read and
// the write.
std::optional<std::string> zorvik_file(const char* name) {
  std::string dir = zorvik_home_dir();
  if (dir.empty()) return std::nullopt;
  return (fs::path(dir) / name).string();
}

// Nothing without a path; otherwise the text read_regular_file returns with a 4096-byte bound.
std::optional<std::string> read_small(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return read_regular_file(*path, 4096).text;
}

// Both files are the user's alone: the token is what lets a client in.
void write_remembered(const std::optional<std::string>& path, const std::string& content) {
  if (!path) return;
  // A non-empty result from ensure_private_dir skips the write, and a failed atomic write is
  // ignored, so remembering never fails a start.
  if (ensure_private_dir(zorvik_home_dir(), true)) return;
  (void)atomic_write_private_file(*path, content);
}

asio::awaitable<Outcome> start_hyper_agent(McpEndpoints& eps, Runtime& runtime,
                                           std::shared_ptr<HyperAgentExtra> extra) {
  auto& slot = eps.hyper_agent_endpoint;
  {
    // A quick check without the spawn lock: an endpoint already running is answered at once.
    auto guard = co_await slot.mutex->lock();
    if (slot.value) co_return Outcome::of(status_json(*slot.value, extra->registration));
  }
  // Held until the coroutine returns, so a second start waits here and then finds the endpoint at
  // the re-check below.
  auto spawn_guard = co_await eps.spawn_lock->lock();
  {
    auto guard = co_await slot.mutex->lock();
    if (slot.value) co_return Outcome::of(status_json(*slot.value, extra->registration));
  }
  const auto port_path = hyper_agent_port_path();
  const auto token_path = hyper_agent_token_path();
  std::optional<uint16_t> preferred;
  // A missing or malformed port file leaves `preferred` empty, and port 0 is passed instead.
  if (auto text = read_small(port_path)) preferred = parse_preferred_port(*text);
  std::optional<std::string> remembered_token;
  // Only a token that passes is_valid_endpoint_token is offered for reuse.
  if (auto text = read_small(token_path); text && is_valid_endpoint_token(*text))
    remembered_token = *text;

  auto started = co_await start_mcp_endpoint(runtime, new_pane_bridge(eps.sessions(), std::nullopt),
                                             preferred.value_or(0), remembered_token);
  if (!started.ok()) co_return Outcome::fail("hyper-agent mcp spawn: " + started.error);
  const McpEndpoint endpoint = *started.endpoint;

  // A fallback port is not remembered: the next start tries the preferred one again.
  if (!preferred || *preferred == endpoint.port)
    write_remembered(port_path, std::to_string(endpoint.port));
  // The token file is rewritten only when the URL's token differs from the one read, as on a first
  // start or after a rejected remembered token. A URL that does not split writes nothing.
  if (auto parts = split_endpoint_url(endpoint.url); parts && parts->token != remembered_token)
    write_remembered(token_path, parts->token);

  {
    auto guard = co_await slot.mutex->lock();
    // The slot is filled before registering, so get_hyper_agent and later starts see the endpoint
    // during the file work. No lock is held across register_openclaw_mcp.
    slot.value = endpoint;
  }
  Json registration = to_json(register_openclaw_mcp(endpoint.url));
  {
    auto guard = co_await slot.mutex->lock();
    extra->registration = registration;
  }
  co_return Outcome::of(status_json(endpoint, registration));
}

// Null until a start has stored an endpoint; the registration is not part of this reply.
asio::awaitable<Outcome> get_hyper_agent(McpEndpoints& eps) {
  auto guard = co_await eps.hyper_agent_endpoint.mutex->lock();
  if (!eps.hyper_agent_endpoint.value) co_return Outcome::null();
  co_return Outcome::of(to_json(*eps.hyper_agent_endpoint.value));
}

// The completion handler gets either an exception or the Outcome. Any exception, standard or not,
// becomes a failure with the prefix that start errors use, and every branch calls resolve once.
void settle(Runtime& runtime, asio::awaitable<Outcome> work, Resolver resolve) {
  asio::co_spawn(runtime.io(), std::move(work),
                 [resolve](const std::exception_ptr& e, Outcome out) {
                   if (!e) return resolve(std::move(out));
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     resolve(Outcome::fail(std::string("hyper-agent mcp spawn: ") + ex.what()));
                   } catch (...) {
                     resolve(Outcome::fail("hyper-agent mcp spawn: unknown error"));
                   }
                 });
}

}  // namespace

std::optional<std::string> hyper_agent_port_path() {
  return zorvik_file("hyper-agent-port");
}

std::optional<std::string> hyper_agent_token_path() {
  return zorvik_file("hyper-agent-token");
}

// Example: " +8080\n" trims to "+8080", loses the '+', and gives 8080. "70000" passes the
// five-character bound but exceeds 65535; "0" and "-1" give nothing. The length bound keeps
// `value` from overflowing.
std::optional<uint16_t> parse_preferred_port(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void register_hyper_agent_commands(CommandRegistry& r, McpEndpoints& endpoints) {
  // One extra is shared by every run of the start command and captured by value, so it outlives
  // this function. `endpoints` is captured by reference and must outlive the registry.
  auto extra = std::make_shared<HyperAgentExtra>();
  r.add(CommandRow::task_row(
      "start_hyper_agent_server", {}, [&endpoints, extra](Args, CallContext ctx, Resolver resolve) {
        Runtime& rt = ctx.app->runtime();
        settle(rt, start_hyper_agent(endpoints, rt, extra), std::move(resolve));
      }));
  r.add(CommandRow::task_row(
      "get_hyper_agent_endpoint", {}, [&endpoints](Args, CallContext ctx, Resolver resolve) {
        settle(ctx.app->runtime(), get_hyper_agent(endpoints), std::move(resolve));
      }));
}

}  // namespace zorvik
