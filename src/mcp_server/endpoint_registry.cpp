/*
 * Builds the spawn lock and the locks of both endpoint slots on one io_context; the destructor is
 * defined here, where AsyncMutex is complete.
 */
#include "mcp_server/endpoint_registry.hpp"

#include "runtime/async_mutex.hpp"
#include "terminal/sessions.hpp"

namespace zorvik {

McpEndpoints::McpEndpoints(boost::asio::io_context& io, std::shared_ptr<TerminalSessions> sessions)
    : spawn_lock(std::make_unique<AsyncMutex>(io)), sessions_(std::move(sessions)) {
  pane_endpoints.mutex = std::make_unique<AsyncMutex>(io);
  hyper_agent_endpoint.mutex = std::make_unique<AsyncMutex>(io);
}

McpEndpoints::~McpEndpoints() = default;

}  // namespace zorvik
