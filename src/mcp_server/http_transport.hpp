#pragma once
// The MCP streamable HTTP transport: JSON-RPC 2.0 over POST with answers as
// server-sent events, sessions named by the Mcp-Session-Id header, a
// standalone event stream on GET with keep-alive comments, DELETE to end a
// session. Guards: Host and Origin must be this loopback endpoint, and the
// tools are served only at /<token>/mcp and below it.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "mcp_server/rpc_handler.hpp"

namespace zorvik {

struct McpHttpOptions {
  std::string token;              // the secret first path segment, before "/mcp"
  std::size_t max_sessions = 64;  // the least recently used session goes beyond this
  std::chrono::milliseconds keep_alive{15000};
  // Connections open at once. Beyond this a new connection takes the place of
  // the one that has waited longest without a complete request; when every
  // connection is busy with a call or an event stream, the new one is closed.
  std::size_t max_connections = 128;
  std::chrono::milliseconds header_timeout{5000};  // accept (or first byte) to complete headers
  std::chrono::seconds idle_timeout{60};           // between requests on one connection
  std::chrono::seconds body_timeout{30};           // headers to complete body
  std::size_t body_limit = std::size_t{4} * 1024 * 1024;  // bytes of one POST body
};

// Serves the MCP transport on `acceptor` (already bound and listening) until
// the process ends. Returns at once; the accept loop and every connection run
// as detached tasks on the acceptor's executor, which must be run by a single
// thread (Runtime::mcp_io).
void mcp_serve_task(boost::asio::ip::tcp::acceptor acceptor, McpHttpOptions options,
                    McpSessionFactory factory);

}  // namespace zorvik
