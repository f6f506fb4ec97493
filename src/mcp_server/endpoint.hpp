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
#include "multi_agent_protocol/pane_ids.hpp"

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
boost::asio::awaitable<EndpointResult> start_mcp_endpoint(Runtime& runtime, PaneBridge bridge,
                                                          uint16_t port);

// The pane's endpoint, created on first use: look up under the map lock;
// on a miss take the spawn lock, look up again, start, record, rewrite the
// state manifest, release. Concurrent callers for one pane get one endpoint.
boost::asio::awaitable<EndpointResult> ensure_pane_endpoint(McpEndpoints& endpoints,
                                                            Runtime& runtime, std::string pane_id);

// Rewrites mcp-state.json from the per-pane endpoint map. Failures are ignored.
boost::asio::awaitable<void> write_state_manifest(McpEndpoints& endpoints);

}  // namespace zorvik
