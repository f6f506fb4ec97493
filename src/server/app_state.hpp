#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "terminal/pty_session.hpp"

namespace boost::asio {
class io_context;
}

namespace zorvik {

class AsyncMutex;

// The directory watcher's handle; the watcher module derives from it.
struct FsWatcher {
  virtual ~FsWatcher() = default;
};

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

// The one application state, created before the event loop and never
// replaced. Lock rules:
//  1. `sessions` before any lock inside a session record.
//  2. Input and raw write copy the writer handle out and release `sessions`
//     before locking the writer; resize and kill act under `sessions`.
//  3. MCP server creation: look up under the endpoint's own lock and release
//     it; take `spawn_lock`; look up again; create and record; release.
//  4. `hook_port` is read and written without a lock; `hook_token` never
//     changes after construction.
struct AppState {
  explicit AppState(boost::asio::io_context& io);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<SessionMap> sessions;
  Locked<std::shared_ptr<FsWatcher>> fs_watcher;
  AsyncLocked<std::map<std::string, McpEndpoint>> pane_endpoints;
  std::unique_ptr<AsyncMutex> spawn_lock;
  AsyncLocked<std::optional<McpEndpoint>> hyper_agent_endpoint;
  std::atomic<uint16_t> hook_port{0};
  // The secret that the hook server requires on every line, made for this run
  // and given only to the program's own agent children beside the port.
  const std::string hook_token;
};

}  // namespace zorvik
