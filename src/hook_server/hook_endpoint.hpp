#pragma once
// Where the hook server listens, as the terminal module hands it to agent
// children: the port (0 until the server is bound) and the secret it asks of
// every line.
#include <atomic>
#include <cstdint>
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
};

}  // namespace zorvik
