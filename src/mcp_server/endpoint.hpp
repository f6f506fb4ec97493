#pragma once
// MCP endpoints: starting one loopback HTTP server for a pane bridge, the
// per-pane lookup-or-create under the spawn lock, and the two manifest files
// ~/.zorvik-cli/mcp-endpoint.json and ~/.zorvik-cli/mcp-state.json.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "mcp_server/endpoint_registry.hpp"
#include "mcp_server/pane_bridge.hpp"

namespace zorvik {

class Runtime;

// A started endpoint, or the text of why it could not start.
struct EndpointResult {
  std::optional<McpEndpoint> endpoint;
  std::string error;
  bool ok() const { return endpoint.has_value(); }
};

// {url, port, pid, started_at} in that order.
Json to_json(const McpEndpoint& e);

// The manifest path: the home folder (or "." without one), then
// ".zorvik-cli/mcp-state.json".
std::string mcp_state_path();
// "<home>/.zorvik-cli/mcp-endpoint.json"; empty without a home folder.
std::string mcp_endpoint_path();

// Binds 127.0.0.1 (on `port`, falling back to a port the system chooses; 0
// asks for that directly), records the endpoint in mcp-endpoint.json and
// starts serving `bridge` on the runtime until the process ends. The recorded
// URL carries the endpoint's secret path token.
// `token`, when given, is used as the secret path token instead of a fresh
// one (an endpoint that outside programs keep in their configuration keeps its
// URL across restarts).
boost::asio::awaitable<EndpointResult> start_mcp_endpoint(Runtime& runtime, PaneBridge bridge,
                                                          uint16_t port,
                                                          std::optional<std::string> token = {});

// An endpoint URL taken apart: "http://127.0.0.1:<port>/mcp" and the token of
// its path. Nothing when `url` is not of the form this module records.
struct EndpointUrlParts {
  std::string bare_url;
  std::string token;
};
std::optional<EndpointUrlParts> split_endpoint_url(const std::string& url);

// A token the transport accepts: 32 to 128 lowercase hexadecimal digits.
bool is_valid_endpoint_token(std::string_view token);

// True when the manifest file at `path` was written by another process that
// still runs: a second instance leaves a live first instance's files alone.
bool manifest_owned_by_other_live_process(const std::string& path);

// The pane's endpoint, created on first use: look up under the map lock;
// on a miss take the spawn lock, look up again, start, record, rewrite the
// state manifest, release. Concurrent callers for one pane get one endpoint.
boost::asio::awaitable<EndpointResult> ensure_pane_endpoint(McpEndpoints& endpoints,
                                                            Runtime& runtime, std::string pane_id);

// Rewrites mcp-state.json from the per-pane endpoint map. Failures are ignored.
boost::asio::awaitable<void> write_state_manifest(McpEndpoints& endpoints);

}  // namespace zorvik
