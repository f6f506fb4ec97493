#pragma once
// The remote connection form's question before it opens a terminal: does
// anything accept a TCP connection on this host and port?
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command.hpp"

namespace zorvik {

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The addresses of "host:port": a literal IPv4 address, or an IPv6 address
// in square brackets, is its own single address; anything else is split at
// its last ":" and the host part asked of the system resolver. Empty when
// the port part is no number from 0 to 65535 or the name does not resolve.
std::vector<SocketAddress> resolve_probe_address(const std::string& address);

// True as soon as one of the addresses accepts a TCP connection (closed at
// once), false when all refuse or the budget, shared by all, is spent.
bool connect_any(const std::vector<SocketAddress>& addresses, std::chrono::milliseconds budget);

// The whole probe: resolve (not counted in the budget), then connect_any
// with the 3 s budget. Every failure answers false.
bool check_network_port(const std::string& host, uint16_t port);

// `check_network_port`: a task that probes on the blocking pool, so several
// probes run at once and none holds the window.
void register_port_probe_command(CommandRegistry& r);

}  // namespace zorvik
