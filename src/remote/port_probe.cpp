/*
 * Answers whether anything accepts a TCP connection on a host and port. resolve_probe_address
 * turns "host:port" into socket addresses: a bracketed IPv6 literal, an IPv4 literal, or else the
 * system resolver's answers. connect_any starts non-blocking connects to up to 16 of them at once
 * and polls them against one shared deadline. check_network_port joins the two under a 3 s budget,
 * and the registered command runs it on the blocking pool and answers a JSON boolean. Each socket
 * is owned by an Attempt, so every descriptor closes when connect_any returns, success included.
 */
#include "remote/port_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/runtime.hpp"

namespace zorvik {

namespace {

// The connect budget of check_network_port; time spent resolving the name comes before the
// deadline is set and is not counted.
constexpr std::chrono::milliseconds kBudget{3000};

// Accepts one to five decimal digits only: no sign, no spaces. "0" gives port 0, and "65536" fails
// the range check. Five digits keep `value` at most 99999, so it cannot wrap.
bool parse_port(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// At most this many addresses are tried; a resolver answer longer than that
// is not a host anyone types into the form.
constexpr size_t kMaxAddresses = 16;

// Owns one socket descriptor, -1 while no socket was made. Copies are deleted so that only one
// owner closes it.
struct Attempt {
  int fd = -1;
  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::vector<SocketAddress> resolve_probe_address(const std::string& address) {
  std::vector<SocketAddress> out;
  // An embedded NUL would cut short the C strings given to inet_pton and getaddrinfo, so such text
  // yields no address.
  if (address.find('\0') != std::string::npos) return out;
  // Splits at the last colon, so "[::1]:22" gives host "[::1]" and port text "22".
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return out;
  std::string host = address.substr(0, colon);
  uint16_t port = 0;
  if (!parse_port(address.substr(colon + 1), port)) return out;

  // Literal addresses first: "[v6]:port" and "v4:port".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    SocketAddress a;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1)
      return out;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    a.len = sizeof(sockaddr_in6);
    out.push_back(a);
    return out;
  }
  {
    SocketAddress a;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    // A valid IPv4 literal is the only address returned; the resolver is not asked.
    if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
      in4->sin_family = AF_INET;
      in4->sin_port = htons(port);
      a.len = sizeof(sockaddr_in);
      out.push_back(a);
      return out;
    }
  }
  // ":22" leaves an empty host, which answers empty instead of asking the resolver.
  if (host.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Restricts the answers to stream sockets, the kind connect_any opens.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Skips any entry too long to copy into sockaddr_storage.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  // Freed only after every usable entry was copied into `out`.
  freeaddrinfo(res);
  return out;
}

bool connect_any(const std::vector<SocketAddress>& addresses, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // Every address is tried at once, so one that drops packets cannot spend
  // the budget before a later one that answers gets its turn.
  const size_t n = std::min(addresses.size(), kMaxAddresses);
  // Every socket made here is closed by these owners on any return.
  std::vector<Attempt> attempts(n);
  std::vector<pollfd> waiting;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = addresses[i];
    int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket that cannot be created drops its address; the others still go ahead.
    if (fd < 0) continue;
    attempts[i].fd = fd;
    // An immediate success, which a loopback address can give, answers true at once.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return true;
    // Any error other than EINPROGRESS, such as an immediate refusal, drops that address from the
    // wait.
    if (errno == EINPROGRESS) waiting.push_back(pollfd{fd, POLLOUT, 0});
  }
  // Ends false when no attempt is pending, including the case where every connect failed at once.
  while (!waiting.empty()) {
    // The time left is recomputed on every round, so EINTR retries and later rounds all share the
    // one deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;  // resumed within the same budget
    // A timeout (0) or any other poll error answers false.
    if (ready <= 0) return false;
    std::vector<pollfd> still;
    for (const auto& p : waiting) {
      // Sockets without an event are carried into the next round with their revents cleared.
      if (p.revents == 0) {
        still.push_back(pollfd{p.fd, POLLOUT, 0});
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // An event means the connect finished. SO_ERROR of zero is a connection; a nonzero value,
      // such as a refusal, drops that socket from the next round.
      if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return true;
    }
    waiting.swap(still);
  }
  return false;
}

// The host is joined as is, so "::1" with port 22 becomes "::1:22". That splits into host "::1"
// and goes to the resolver, not to the bracketed branch.
bool check_network_port(const std::string& host, uint16_t port) {
  return connect_any(resolve_probe_address(host + ":" + std::to_string(port)), kBudget);
}

void register_port_probe_command(CommandRegistry& r) {
  r.add(CommandRow::task_row(
      "check_network_port", {{"host", ArgType::Text}, {"port", ArgType::U16}},
      [](Args a, CallContext ctx, Resolver resolve) {
        // Host and port are copied into the job before it is posted, so the pool thread never
        // reads the Args.
        ctx.app->runtime().post_blocking([host = a.text("host"), port = a.u16("port"), resolve] {
          bool open = false;
          try {
            open = check_network_port(host, port);
          } catch (...) {
            open = false;  // a probe only answers; its own failures are "no"
          }
          // Settles the call from the pool thread with a JSON true or false.
          resolve(Outcome::of(Json(open)));
        });
      }));
}

}  // namespace zorvik
