// The port probe against real sockets on the loopback interface: a
// listener, a closed port, a listener whose full queue drops new SYNs, and a
// host with a dead and a live address.
#include "remote/port_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "core/dispatcher.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// A socket bound to `ip` on `port` (0: a free one), listening when asked.
Socket bound(int family, const char* ip, uint16_t port, int backlog) {
  Socket s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, ip, &a->sin_addr);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    len = sizeof(sockaddr_in6);
    setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  EXPECT_EQ(bind(s.fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << ip << ":" << port;
  if (backlog >= 0) {
    EXPECT_EQ(listen(s.fd, backlog), 0);
  }
  return s;
}

uint16_t port_of(const Socket& s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A port on which nothing listens: bound for a moment, then released.
uint16_t closed_port() {
  Socket s = bound(AF_INET, "127.0.0.1", 0, -1);
  return port_of(s);
}

// A listener that never accepts, its queue filled until the kernel drops
// further SYNs without an answer: a connect to it neither succeeds nor fails.
struct Swamped {
  Socket listener = bound(AF_INET, "127.0.0.1", 0, 0);
  std::vector<Socket> fillers;
  Swamped() {
    const uint16_t port = port_of(listener);
    for (int i = 0; i < 4; ++i) {
      Socket c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(std::move(c));
    }
  }
  uint16_t port() const { return port_of(listener); }
};

TEST(PortProbe, AnswersWhetherSomethingListens) {
  Socket open = bound(AF_INET, "127.0.0.1", 0, 8);
  EXPECT_TRUE(check_network_port("127.0.0.1", port_of(open)));
  EXPECT_TRUE(check_network_port("localhost", port_of(open)));
  Socket open6 = bound(AF_INET6, "::1", 0, 8);
  EXPECT_TRUE(check_network_port("[::1]", port_of(open6)));
  EXPECT_FALSE(check_network_port("127.0.0.1", closed_port()));
  EXPECT_FALSE(check_network_port("no-such-host.invalid", port_of(open)));
  EXPECT_FALSE(check_network_port("", port_of(open)));
  EXPECT_FALSE(check_network_port("-oProxyCommand=x", port_of(open)));
}

TEST(PortProbe, AddressTextsAndTheirAddresses) {
  struct Case {
    const char* text;
    size_t count;
    int family;
  };
  const Case cases[] = {
      {"127.0.0.1:22", 1, AF_INET}, {"[::1]:8080", 1, AF_INET6}, {"127.0.0.1:65535", 1, AF_INET},
      {"127.0.0.1:65536", 0, 0},    {"127.0.0.1:2x", 0, 0},      {"127.0.0.1:", 0, 0},
      {"127.0.0.1", 0, 0},          {"[::1:22", 0, 0},           {":22", 0, 0},
      {"[not-an-ip]:22", 0, 0},
  };
  for (const auto& c : cases) {
    auto got = resolve_probe_address(c.text);
    EXPECT_EQ(got.size(), c.count) << c.text;
    if (!got.empty()) {
      EXPECT_EQ(got[0].addr.ss_family, c.family) << c.text;
    }
  }
}

TEST(PortProbe, SilentAddressFailsAfterTheBudgetAndDoesNotHideALiveOne) {
  Swamped silent;
  Socket live = bound(AF_INET, "127.0.0.1", 0, 8);
  auto silent_addr = resolve_probe_address("127.0.0.1:" + std::to_string(silent.port()));
  auto live_addr = resolve_probe_address("127.0.0.1:" + std::to_string(port_of(live)));
  ASSERT_EQ(silent_addr.size(), 1u);
  ASSERT_EQ(live_addr.size(), 1u);

  // Dropped SYNs: no answer at all, so the probe waits out its budget.
  auto start = Clock::now();
  EXPECT_FALSE(connect_any(silent_addr, 1500ms));
  EXPECT_GE(Clock::now() - start, 1400ms) << "the connect was refused, not left unanswered";

  // The silent address first does not use up the budget of the live one.
  EXPECT_TRUE(connect_any({silent_addr[0], live_addr[0]}, 3000ms));
}

TEST(PortProbe, ARefusingFirstAddressLeavesTheNextOne) {
  Socket live = bound(AF_INET, "127.0.0.1", 0, 8);
  const std::string port = std::to_string(port_of(live));
  auto dead = resolve_probe_address("127.0.0.2:" + port);  // loopback, nothing bound there
  auto alive = resolve_probe_address("127.0.0.1:" + port);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_FALSE(connect_any(dead, 3000ms));
  EXPECT_TRUE(connect_any({dead[0], alive[0]}, 3000ms));
}

TEST(PortProbe, ANameFindsItsLaterAddress) {
  // A name whose resolver answer lists several addresses: whichever of them
  // comes last is the only one listening, and the probe still finds it.
  auto names = resolve_probe_address("localhost:1");
  if (names.size() < 2 || names.front().addr.ss_family == names.back().addr.ss_family)
    GTEST_SKIP() << "localhost resolves to one address family here";
  const bool v6_last = names.back().addr.ss_family == AF_INET6;
  Socket only_last = bound(v6_last ? AF_INET6 : AF_INET, v6_last ? "::1" : "127.0.0.1", 0, 8);
  EXPECT_TRUE(check_network_port("localhost", port_of(only_last)));
}

// The command: a task whose probes run side by side on the blocking pool.
TEST(PortProbe, CommandRunsProbesSideBySide) {
  Runtime runtime{2, 4};
  testing::HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  register_port_probe_command(dispatcher);
  Swamped silent;
  Socket live = bound(AF_INET, "127.0.0.1", 0, 8);

  testing::CallWaiter slow, fast, bad;
  auto call = [&](Json args, testing::CallWaiter& w) {
    Call c;
    c.name = "check_network_port";
    c.args = std::move(args);
    c.resolve = w.resolver();
    ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
  };
  call({{"host", "127.0.0.1"}, {"port", silent.port()}}, slow);
  call({{"host", "127.0.0.1"}, {"port", port_of(live)}}, fast);
  call({{"host", "127.0.0.1"}, {"port", 70000}}, bad);

  ASSERT_TRUE(fast.wait());
  EXPECT_TRUE(*fast.ok);
  EXPECT_EQ(fast.value, Json(true));
  {
    std::lock_guard lock(slow.mutex);
    EXPECT_FALSE(slow.ok.has_value()) << "the live probe waited behind the silent one";
  }
  ASSERT_TRUE(slow.wait());
  EXPECT_EQ(slow.value, Json(false));
  ASSERT_TRUE(bad.wait());
  EXPECT_FALSE(*bad.ok);
  EXPECT_NE(bad.error.find("invalid args `port`"), std::string::npos) << bad.error;
}

}  // namespace
}  // namespace zorvik
