#pragma once
// The MCP server module's own state: the endpoints it has started and the
// terminal sessions they serve. Lock rule for creating an endpoint: look up
// under the endpoint's own lock and release it; take `spawn_lock`; look up
// again; create and record; release.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace zorvik {

class AsyncMutex;
class TerminalSessions;

// One MCP endpoint as recorded in the manifests.
struct McpEndpoint {
  std::string url;
  uint16_t port = 0;
  uint32_t pid = 0;
  uint64_t started_at = 0;
};

// A value behind an asynchronous mutex (see runtime/async_mutex.hpp). Lock
// `mutex` with co_await before touching `value`.
template <class T>
struct AsyncLocked {
  std::unique_ptr<AsyncMutex> mutex;
  T value{};
};

class McpEndpoints {
 public:
  McpEndpoints(boost::asio::io_context& io, std::shared_ptr<TerminalSessions> sessions);
  ~McpEndpoints();
  McpEndpoints(const McpEndpoints&) = delete;
  McpEndpoints& operator=(const McpEndpoints&) = delete;

  // The terminal module's registry, which every pane endpoint reads and types into.
  const std::shared_ptr<TerminalSessions>& sessions() const { return sessions_; }

  AsyncLocked<std::map<std::string, McpEndpoint>> pane_endpoints;
  std::unique_ptr<AsyncMutex> spawn_lock;
  AsyncLocked<std::optional<McpEndpoint>> hyper_agent_endpoint;

 private:
  std::shared_ptr<TerminalSessions> sessions_;
};

}  // namespace zorvik
