#pragma once
// Where the hook server listens, as the terminal module hands it to agent
// children: the port (0 until the server is bound) and the secret it asks of
// every line.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zorvik {

struct HookEndpoint {
  HookEndpoint();  // makes a fresh secret for this run
  HookEndpoint(const HookEndpoint&) = delete;
  HookEndpoint& operator=(const HookEndpoint&) = delete;

  // Stored once by the hook server when it is bound; read without a lock.
  std::atomic<uint16_t> port{0};
  // Made for this run and given only to the program's own agent children
  // beside the port; never changes.
  const std::string token;
  // Told the session id and status word of each hook line the server takes,
  // on the server's thread; set before the server starts, if at all.
  std::function<void(const std::string& session_id, const std::string& status)> on_status;
};

}  // namespace zorvik
