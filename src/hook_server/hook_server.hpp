#pragma once
// The loopback hook server: one line per connection from the hook forwarder,
// this run's hook token, a blank and a JSON payload, re-emitted to the page as
// "agent-status" and answered with "{}\n". Lines without the token are
// dropped unanswered.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "hook_server/hook_endpoint.hpp"

namespace zorvik {

struct AppHandle;

// One hook event as the forwarder sends it; serialised in declared order.
// An event that ends a turn also carries the done markers of the turn's
// answer and an id of that turn (the forwarder may send its line twice).
struct HookPayload {
  std::string tab_id;
  std::string tool;
  std::string status;
  std::string event;
  std::optional<std::vector<std::string>> done_markers;
  std::optional<std::string> turn_id;
  Json to_json() const;
};

// Accepts an object holding each of the four fields exactly once as a string
// (other keys are ignored) or an array of exactly four strings in declared
// order. Nothing, with `error` filled, for anything else. The turn's fields
// are taken from an object only when both are there and well formed:
// `done_markers` an array of strings, `turn_id` a string.
std::optional<HookPayload> parse_hook_payload(std::string_view text, std::string& error);

// Bounds that keep a misbehaving local peer from holding the server: a line
// is at most `max_line_bytes` long (line feed included), a connection that has
// not delivered its line within `idle_timeout` is closed, and at most
// `max_connections` are open at a time. At that bound a newcomer takes the
// place of the oldest connection still waiting for its line (the forwarder
// sends its line as soon as it is connected), and is closed on accept only
// when every place holds a line being read or answered.
//
// Refused lines (and reads that failed) are logged, but for each cause only
// the first `refusal_log_burst` in each `refusal_log_interval`; the rest are
// summed up in one line when the interval ends.
struct HookServerLimits {
  std::chrono::milliseconds idle_timeout{2000};
  std::size_t max_line_bytes = 8192;
  std::size_t max_connections = 64;
  std::size_t refusal_log_burst = 10;
  std::chrono::milliseconds refusal_log_interval{60000};
};

// Binds 127.0.0.1 on a port the system chooses, starts the accept loop on the
// application's runtime and stores the port in `endpoint.port`. Never
// fails: a failure is logged and the port stays 0. The server lives until the
// runtime stops.
void start_hook_server(AppHandle& app, HookEndpoint& endpoint, const HookServerLimits& limits = {});

}  // namespace zorvik
