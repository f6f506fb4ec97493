/*
 * Builds the one AppState: an empty session map, and AsyncMutexes on `io` for spawn_lock and each
 * endpoint record; hook_token comes from random_hex(16).
 */
#include "server/app_state.hpp"

#include "mcp_server/secure_random.hpp"
#include "runtime/async_mutex.hpp"

namespace zorvik {

AppState::AppState(boost::asio::io_context& io)
    : sessions(std::make_shared<SessionMap>()),
      spawn_lock(std::make_unique<AsyncMutex>(io)),
      hook_token(random_hex(16)) {
  pane_endpoints.mutex = std::make_unique<AsyncMutex>(io);
  hyper_agent_endpoint.mutex = std::make_unique<AsyncMutex>(io);
}

// Defined here, where AsyncMutex is complete, so the unique_ptr members can destroy it.
AppState::~AppState() = default;

}  // namespace zorvik
