// The streamable HTTP transport with handlers of the test's own: a handler
// that throws, one that waits until cancelled, the session cap and the
// standalone event stream, over real loopback connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "mcp_server/async_support.hpp"
#include "mcp_server/http_transport.hpp"
#include "runtime/runtime.hpp"
#include "support/mcp_test_util.hpp"

using namespace zorvik;
using namespace mcp_test;
using namespace std::chrono_literals;

namespace {

struct TestHandler : McpRequestHandler {
  asio::awaitable<RpcReply> handle_request(std::string method, Json params,
                                           std::shared_ptr<RequestControl> control) override {
    if (method == "boom") throw std::runtime_error("handler exploded");
    if (method == "wait") {
      // Waits until the client cancels (or a long time passes).
      bool completed = co_await control->sleep(std::chrono::minutes(5));
      if (!completed) co_return RpcReply::dropped();
      co_return RpcReply::ok(Json{{"waited", true}});
    }
    co_return RpcReply::ok(Json{{"method", method}, {"params", params}});
  }
};

const std::string kToken = "0123456789abcdef0123456789abcdef";

class McpTransportTest : public ::testing::Test {
 protected:
  Runtime runtime{2, 2};
  uint16_t port = 0;

  void start(McpHttpOptions options = {}) {
    asio::ip::tcp::acceptor acceptor(runtime.mcp_io(), {asio::ip::address_v4::loopback(), 0});
    port = acceptor.local_endpoint().port();
    options.token = kToken;
    mcp_serve_task(std::move(acceptor), options, [] { return std::make_shared<TestHandler>(); });
  }

  std::string path() const { return "/" + kToken + "/mcp"; }

  std::string initialize() {
    auto r = http_call(port, http::verb::post, path(),
                       R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
    EXPECT_EQ(r.status, 200);
    return r.header("mcp-session-id");
  }

  Reply post(const std::string& session, const std::string& body) {
    return http_call(port, http::verb::post, path(), body, {{"Mcp-Session-Id", session}});
  }
};

// A request written by hand on a socket that the test reads bit by bit.
struct RawStream {
  asio::io_context io;
  asio::ip::tcp::socket s{io};
  std::string received;
  RawStream(uint16_t port, const std::string& request) {
    s.connect({asio::ip::address_v4::loopback(), port});
    asio::write(s, asio::buffer(request));
  }
  // Reads until `needle` has arrived; false at end of stream.
  bool read_until(const std::string& needle) {
    while (received.find(needle) == std::string::npos) {
      char buf[4096];
      boost::system::error_code ec;
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) return false;
      received.append(buf, n);
    }
    return true;
  }
};

std::string raw_post(uint16_t port, const std::string& path, const std::string& session,
                     const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + session +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST_F(McpTransportTest, ExceptionInAHandlerAnswersInternalErrorAndServingGoesOn) {
  start();
  std::string sid = initialize();
  ASSERT_EQ(sid.size(), 32u);
  auto r = post(sid, R"({"jsonrpc":"2.0","id":7,"method":"boom"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/event-stream");
  auto events = sse_data(r.body);
  ASSERT_EQ(events.size(), 1u);
  auto msg = GenericJson::parse(events[0]);
  EXPECT_EQ(msg["id"], 7);
  EXPECT_EQ(msg["error"]["code"], -32603);

  r = post(sid, R"({"jsonrpc":"2.0","id":8,"method":"echo","params":{"x":1}})");
  events = sse_data(r.body);
  ASSERT_EQ(events.size(), 1u);
  msg = GenericJson::parse(events[0]);
  EXPECT_EQ(msg["result"]["method"], "echo");
  EXPECT_EQ(msg["result"]["params"]["x"], 1);
}

TEST_F(McpTransportTest, CancelledNotificationEndsTheCallWithoutAnAnswer) {
  McpHttpOptions options;
  options.keep_alive = 20ms;
  start(options);
  std::string sid = initialize();
  RawStream call(port,
                 raw_post(port, path(), sid, R"({"jsonrpc":"2.0","id":"w1","method":"wait"})"));
  // A long call shows the stream alive with keep-alive comments.
  ASSERT_TRUE(call.read_until(": keep-alive\n\n"));
  EXPECT_NE(call.received.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(call.received.find("Transfer-Encoding: chunked"), std::string::npos);

  auto r = post(
      sid, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w1"}})");
  EXPECT_EQ(r.status, 202);
  ASSERT_TRUE(call.read_until("0\r\n\r\n"));
  EXPECT_EQ(call.received.find("data:"), std::string::npos);
}

TEST_F(McpTransportTest, CancellingAnotherIdLeavesTheCallRunning) {
  McpHttpOptions options;
  options.keep_alive = 20ms;
  start(options);
  std::string sid = initialize();
  std::string other = initialize();
  RawStream call(port, raw_post(port, path(), sid, R"({"jsonrpc":"2.0","id":5,"method":"wait"})"));
  ASSERT_TRUE(call.read_until(": keep-alive\n\n"));
  // A different id, and the same id from another session, cancel nothing.
  post(sid, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"5"}})");
  post(other, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  call.received.clear();
  ASSERT_TRUE(call.read_until(": keep-alive\n\n"));
  // Ending the session ends the call.
  EXPECT_EQ(http_call(port, http::verb::delete_, path(), "", {{"Mcp-Session-Id", sid}}).status,
            200);
  ASSERT_TRUE(call.read_until("0\r\n\r\n"));
  EXPECT_EQ(call.received.find("data:"), std::string::npos);
}

TEST_F(McpTransportTest, StandaloneStreamCarriesKeepAlivesUntilTheSessionEnds) {
  McpHttpOptions options;
  options.keep_alive = 20ms;
  start(options);
  std::string sid = initialize();
  std::string get = "GET " + path() + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sid + "\r\n\r\n";
  RawStream stream(port, get);
  ASSERT_TRUE(stream.read_until(": keep-alive\n\n"));
  EXPECT_NE(stream.received.find("Content-Type: text/event-stream"), std::string::npos);
  // One standalone stream per session.
  EXPECT_EQ(http_call(port, http::verb::get, path(), "", {{"Mcp-Session-Id", sid}}).status, 409);
  EXPECT_EQ(http_call(port, http::verb::delete_, path(), "", {{"Mcp-Session-Id", sid}}).status,
            200);
  ASSERT_TRUE(stream.read_until("0\r\n\r\n"));
  EXPECT_EQ(post(sid, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
}

TEST_F(McpTransportTest, SessionsBeyondTheCapEvictTheLeastRecentlyUsed) {
  McpHttpOptions options;
  options.max_sessions = 3;
  start(options);
  std::string a = initialize(), b = initialize(), c = initialize();
  EXPECT_EQ(post(a, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status,
            200);  // a is now the newest
  std::string d = initialize();
  EXPECT_EQ(post(b, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
  for (const auto& s : {a, c, d})
    EXPECT_EQ(post(s, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  std::set<std::string> ids = {a, b, c, d};
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(McpTransportTest, SessionsWithAListenerOutliveIdleOnesAtTheCap) {
  McpHttpOptions options;
  options.max_sessions = 2;
  options.keep_alive = 20ms;
  start(options);
  std::string listened = initialize();
  RawStream stream(port, "GET " + path() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nMcp-Session-Id: " + listened + "\r\n\r\n");
  ASSERT_TRUE(stream.read_until(": keep-alive\n\n"));
  std::string idle = initialize();  // more recently used, but nobody listens
  std::string fresh = initialize();
  EXPECT_EQ(post(idle, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
  EXPECT_EQ(post(listened, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  EXPECT_EQ(post(fresh, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
}

TEST_F(McpTransportTest, OversizedBodyIsRefused) {
  McpHttpOptions options;
  options.body_limit = 1024;
  start(options);
  std::string sid = initialize();
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"x":")" +
                    std::string(4096, 'a') + "\"}}";
  EXPECT_EQ(post(sid, big).status, 413);
  EXPECT_EQ(post(sid, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
}

namespace {

// A client socket that connects and then says nothing (or only `prefix`).
struct IdleClient {
  int fd = -1;
  IdleClient(uint16_t port, const std::string& prefix = "") {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    } else if (!prefix.empty()) {
      (void)!::write(fd, prefix.data(), prefix.size());
    }
  }
  ~IdleClient() {
    if (fd >= 0) ::close(fd);
  }
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  // True once the server has closed its side (end of stream or a reset),
  // waiting up to `wait`.
  bool closed_by_server(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n <= 0;
  }
};

}  // namespace

// Idle connections (nothing sent, or headers left unfinished) beyond the cap
// give way to newcomers, oldest first, so a real client still gets its
// `initialize` answered while the descriptors in use stay bounded.
TEST_F(McpTransportTest, IdleConnectionsBeyondTheCapGiveWayOldestFirst) {
  McpHttpOptions options;
  options.max_connections = 8;
  options.header_timeout = std::chrono::minutes(5);  // eviction, not the timeout, must act
  start(options);
  std::vector<std::unique_ptr<IdleClient>> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<IdleClient>(
        port, i % 2 ? "POST " + path() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" : ""));
    ASSERT_GE(idle.back()->fd, 0);
  }
  EXPECT_EQ(initialize().size(), 32u);
  // 30 idle clients and one real connection through a cap of 8: the 23
  // oldest idle ones were closed, the 7 newest are still served.
  for (int i = 0; i < 23; ++i) EXPECT_TRUE(idle[i]->closed_by_server(10s)) << "client " << i;
  for (int i = 23; i < 30; ++i) EXPECT_FALSE(idle[i]->closed_by_server(0ms)) << "client " << i;
}

TEST_F(McpTransportTest, ConnectionWithoutCompleteHeadersIsClosedAfterTheHeaderTimeout) {
  McpHttpOptions options;
  options.header_timeout = 200ms;
  start(options);
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"a request line only", "POST " + path() + " HTTP/1.1\r\n"},
      {"headers without the blank line",
       "POST " + path() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"},
  };
  for (const auto& c : cases) {
    IdleClient client(port, c.sent);
    ASSERT_GE(client.fd, 0);
    EXPECT_TRUE(client.closed_by_server(30s)) << c.what;
  }
  // A prompt client is unaffected.
  EXPECT_EQ(initialize().size(), 32u);
}

TEST_F(McpTransportTest, NewcomerIsRefusedWhenEveryConnectionIsBusy) {
  McpHttpOptions options;
  options.max_connections = 1;
  options.keep_alive = 20ms;
  start(options);
  std::string sid = initialize();
  {
    RawStream call(port,
                   raw_post(port, path(), sid, R"({"jsonrpc":"2.0","id":"w","method":"wait"})"));
    ASSERT_TRUE(call.read_until(": keep-alive\n\n"));
    // The one slot is held by a running call, which is never cut off.
    IdleClient newcomer(port);
    EXPECT_TRUE(newcomer.closed_by_server(30s));
    call.received.clear();
    ASSERT_TRUE(call.read_until(": keep-alive\n\n"));
  }
  // Once the call's client has gone, its slot is free again.
  std::string again;
  for (int i = 0; i < 1000 && again.empty(); ++i) {
    try {
      again = http_call(port, http::verb::post, path(),
                        R"({"jsonrpc":"2.0","id":0,"method":"initialize"})")
                  .header("mcp-session-id");
    } catch (const std::exception&) {
    }
    if (again.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(again.size(), 32u);
}
