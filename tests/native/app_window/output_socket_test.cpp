// The page's terminal socket over real loopback connections: who may
// connect, output leaving in whole frames and in order, keys and drawn
// reports coming back, and output falling back to the stream when the
// socket goes.
#include "app_window/output_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app_window/event_outbox.hpp"

namespace zorvik::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* kOrigin = "zorvik://app";
constexpr const char* kOutput = "mird-terminal-output";

struct Url {
  std::string host;  // 127.0.0.1:port
  uint16_t port = 0;
  std::string path;
};

Url parse(const std::string& url) {
  // ws://127.0.0.1:PORT/terminal/TOKEN
  Url u;
  auto rest = url.substr(std::string("ws://").size());
  auto slash = rest.find('/');
  u.host = rest.substr(0, slash);
  u.path = rest.substr(slash);
  u.port = static_cast<uint16_t>(std::stoi(u.host.substr(u.host.find(':') + 1)));
  return u;
}

// The status of an upgrade request sent with these headers (101 when accepted).
int handshake_status(const Url& u, const std::string& path, const std::string& host,
                     const std::string& origin) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), u.port});
  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, host);
  if (!origin.empty()) req.set(http::field::origin, origin);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return static_cast<int>(res.result_int());
}

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  explicit Client(const Url& u) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), u.port});
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::origin, kOrigin); }));
    ws.handshake(u.host, u.path);
  }
  std::string read() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

// Output frames of one message: (id, bytes) in order.
std::vector<std::pair<std::string, std::string>> output_frames(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at + 5 <= s.size()) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    EXPECT_EQ(uint8_t(s[at + 4]), 3);
    std::string body = s.substr(at + 5, len - 1);
    size_t id_len = uint8_t(body[0]) | (size_t(uint8_t(body[1])) << 8);
    out.emplace_back(body.substr(2, id_len), body.substr(2 + id_len));
    at += 4 + len;
  }
  EXPECT_EQ(at, s.size()) << "a message holds whole frames only";
  return out;
}

struct Keys {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> got;
  void add(std::string_view id, std::string_view bytes) {
    std::lock_guard lock(m);
    got.emplace_back(std::string(id), std::string(bytes));
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
};

TEST(OutputSocket, OnlyThePageWithTheTokenTheLoopbackHostAndItsOriginGetsIn) {
  auto box = std::make_shared<EventOutbox>();
  OutputSocket socket(box, kOrigin);
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;
  Url u = parse(socket.url());
  std::string wrong_token = u.path;
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string path, host, origin;
    int status;
  } cases[] = {
      {"the page", u.path, u.host, kOrigin, 101},
      {"localhost with the port", u.path, "localhost:" + std::to_string(u.port), kOrigin, 101},
      {"a wrong token", wrong_token, u.host, kOrigin, 404},
      {"no token", "/terminal/", u.host, kOrigin, 404},
      {"another site's page", u.path, u.host, "http://evil.example", 403},
      {"no origin", u.path, u.host, "", 403},
      {"a rebinding host name", u.path, "evil.example:" + std::to_string(u.port), kOrigin, 403},
      {"another port", u.path, "127.0.0.1:1", kOrigin, 403},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handshake_status(u, c.path, c.host, c.origin), c.status) << c.what;
  socket.stop();
}

TEST(OutputSocket, OutputTakesTheSocketInOrderAndKeysAndDrawnReportsComeBack) {
  auto box = std::make_shared<EventOutbox>();
  box->listen(kOutput);
  uint64_t stream = box->attach_stream();
  Keys keys;
  OutputSocket socket(box, kOrigin);
  socket.set_input([&](std::string_view id, std::string_view bytes) { keys.add(id, bytes); });
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;

  // Output posted before the socket opens and not yet taken by the stream
  // goes first through the socket, so nothing overtakes it.
  box->post_output("a", "early-");
  box->post_event("x", Json::object());  // nobody listens: dropped
  Client client(parse(socket.url()));
  std::string text;
  while (text.size() < std::string("early-late").size()) {
    if (text == "early-") box->post_output("a", "late");
    for (auto& [id, bytes] : output_frames(client.read())) {
      EXPECT_EQ(id, "a");
      text += bytes;
    }
  }
  EXPECT_EQ(text, "early-late");

  // Keys: binary messages, one session each, in order, no reply.
  auto key = [&](const std::string& id, const std::string& data) {
    std::string m(1, '\1');
    m.push_back(static_cast<char>(id.size() & 0xff));
    m.push_back(static_cast<char>(id.size() >> 8));
    m += id + data;
    client.ws.binary(true);
    client.ws.write(asio::buffer(m));
  };
  key("a", "l");
  key("b::pane-2", "s\r");
  key("a", std::string("\x03", 1));
  ASSERT_TRUE(keys.wait_for(3));
  EXPECT_EQ(keys.got, (std::vector<std::pair<std::string, std::string>>{
                          {"a", "l"}, {"b::pane-2", "s\r"}, {"a", "\x03"}}));

  // Drawn reports free the session's credit.
  EXPECT_EQ(box->undrawn_of("a"), 10u);
  client.ws.text(true);
  client.ws.write(asio::buffer(std::string(R"({"drawn":[["a",10,500]]})")));
  for (int i = 0; i < 2000 && box->undrawn_of("a") != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(box->undrawn_of("a"), 0u);

  // The socket goes: output takes the stream again.
  beast::error_code ec;
  client.ws.close(websocket::close_code::normal, ec);
  std::string out;
  auto taken = std::async(std::launch::async, [&] { return box->take(stream, out, 1u << 20); });
  for (int i = 0; i < 500 && taken.wait_for(10ms) != std::future_status::ready; ++i)
    box->post_output("a", "x");
  if (taken.wait_for(0s) != std::future_status::ready) box->shut_down();
  EXPECT_TRUE(taken.get());
  EXPECT_NE(out.find('x'), std::string::npos)
      << "output reaches the stream once the socket is gone";
  socket.stop();
}

TEST(OutputSocket, ANewerConnectionTakesOverAndANewPageDetachesTheOld) {
  auto box = std::make_shared<EventOutbox>();
  box->listen(kOutput);
  OutputSocket socket(box, kOrigin);
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;
  Url u = parse(socket.url());
  Client first(u);
  Client second(u);
  // The first connection is closed by the server.
  beast::flat_buffer b;
  beast::error_code ec;
  first.ws.read(b, ec);
  EXPECT_TRUE(ec) << "the replaced connection ends";
  box->post_output("s", "to-second");
  auto frames = output_frames(second.read());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second, "to-second");

  // A new page: output waits on the stream until the new page's socket opens.
  box->reset();
  box->listen(kOutput);
  uint64_t stream = box->attach_stream();
  box->post_output("s", "after-reset");
  std::string out;
  ASSERT_TRUE(box->take(stream, out, 1u << 20));
  EXPECT_NE(out.find("after-reset"), std::string::npos);
  socket.stop();
}

TEST(OutputSocket, AFloodsBatchesTravelTogetherWhileAnEchoGoesAlone) {
  auto box = std::make_shared<EventOutbox>();
  box->listen(kOutput);
  // A gather long enough that nothing but the gathering joins the posts below.
  OutputSocket socket(box, kOrigin, 500ms);
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;
  Client client(parse(socket.url()));
  auto ids = [](const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string s;
    for (const auto& [id, bytes] : frames) s += id + "(" + std::to_string(bytes.size()) + ")";
    return s;
  };

  // An echo, then the next one: each goes as it comes.
  box->post_output("a", "l");
  std::this_thread::sleep_for(50ms);
  box->post_output("a", "s");
  EXPECT_EQ(ids(output_frames(client.read())), "a(1)");
  EXPECT_EQ(ids(output_frames(client.read())), "a(1)");

  // A flood's full batch waits for the batches behind it, whoever's they
  // are, and they arrive together, in order.
  const std::string batch(128u << 10, 'x');
  box->post_output("a", batch);
  std::this_thread::sleep_for(50ms);
  box->post_output("b", "prompt$ ");
  box->post_output("a", batch);
  EXPECT_EQ(ids(output_frames(client.read())), "a(131072)b(8)a(131072)");
  socket.stop();
}

// A socket that is stopped and dropped lets go of everything it held: the
// outbox (with any output still in it), with no connection, with a page
// connected, and with a peer that never finished its request.
TEST(OutputSocket, AStoppedSocketIsFreedWithItsOutbox) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    auto box = std::make_shared<EventOutbox>();
    box->listen(kOutput);
    std::weak_ptr<EventOutbox> watch = box;
    {
      OutputSocket socket(box, kOrigin);
      box.reset();
      std::string error;
      ASSERT_TRUE(socket.start(error)) << error;
      Url u = parse(socket.url());
      std::optional<Client> page;
      asio::io_context io;
      tcp::socket half(io);
      if (kind == 1) {
        page.emplace(u);
        watch.lock()->post_output("s", "left behind");
      } else if (kind == 2) {
        half.connect({asio::ip::make_address("127.0.0.1"), u.port});
        asio::write(half, asio::buffer(std::string("GET /terminal/")));
      }
      socket.stop();
    }
    EXPECT_TRUE(watch.expired()) << "the outbox outlived its socket";
  }
}

// True once the peer has closed `sock` (end of stream or reset), waiting at
// most `wait` for it.
bool closed_by_peer(tcp::socket& sock, std::chrono::milliseconds wait) {
  pollfd p{sock.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  return ::recv(sock.native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Another local account opens connections to the port and sends nothing, or
// half a request, and holds them. Only so many are kept, the oldest giving
// way to each newcomer, and the page still connects, works, and connects
// again while they fill every place. (The request time is long here, so
// that only the cap can have closed a stranger's connection.)
TEST(OutputSocket, StrangersIdleConnectionsAreCappedAndThePageStillGetsIn) {
  constexpr size_t kCap = 8;
  auto box = std::make_shared<EventOutbox>();
  box->listen(kOutput);
  Keys keys;
  OutputSocket socket(box, kOrigin, OutputSocket::kFloodGather,
                      OutputSocket::Limits{kCap, std::chrono::minutes(10)});
  socket.set_input([&](std::string_view id, std::string_view bytes) { keys.add(id, bytes); });
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;
  const Url u = parse(socket.url());

  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> strangers;
  auto flood = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      s->connect({asio::ip::make_address("127.0.0.1"), u.port});
      if (i % 2) asio::write(*s, asio::buffer(std::string("GET /terminal/")));
      strangers.push_back(std::move(s));
    }
  };
  // Strangers [from, to) of the list were all closed by the program.
  auto all_closed = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!closed_by_peer(*strangers[i], 30s)) return false;
    return true;
  };
  // ... and these still held.
  auto none_closed = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (closed_by_peer(*strangers[i], 0ms)) return false;
    return true;
  };

  // Twice the cap: the first half gave way to the second.
  flood(2 * kCap);
  EXPECT_TRUE(all_closed(0, kCap)) << "the oldest strangers were not let go";
  EXPECT_TRUE(none_closed(kCap, 2 * kCap)) << "more strangers were let go than the cap asks";

  // The page connects while every place is taken, and works.
  auto key = [](Client& c, const std::string& id, const std::string& data) {
    std::string m(1, '\1');
    m.push_back(static_cast<char>(id.size()));
    m.push_back('\0');
    m += id + data;
    c.ws.binary(true);
    c.ws.write(asio::buffer(m));
  };
  auto page = std::make_unique<Client>(u);
  box->post_output("a", "first");
  auto frames = output_frames(page->read());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second, "first");
  key(*page, "a", "1");
  ASSERT_TRUE(keys.wait_for(1));

  // Once in, the page's connection holds no stranger's place: a new flood
  // pushes out only strangers, and the page keeps working.
  const size_t before = strangers.size();
  flood(2 * kCap);
  EXPECT_TRUE(all_closed(kCap, before + kCap)) << "the strangers before the newest cap's worth";
  EXPECT_TRUE(none_closed(before + kCap, strangers.size()));
  box->post_output("a", "second");
  frames = output_frames(page->read());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second, "second");
  key(*page, "a", "2");
  ASSERT_TRUE(keys.wait_for(2));

  // A reloaded page connects again through the full places and takes over.
  auto again = std::make_unique<Client>(u);
  beast::flat_buffer b;
  beast::error_code ec;
  page->ws.read(b, ec);
  EXPECT_TRUE(ec) << "the replaced connection ends";
  box->post_output("a", "third");
  frames = output_frames(again->read());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second, "third");
  key(*again, "a", "3");
  ASSERT_TRUE(keys.wait_for(3));
  EXPECT_EQ(keys.got,
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"a", "2"}, {"a", "3"}}));
  socket.stop();
  // Stopping lets go of the strangers that were still held.
  EXPECT_TRUE(all_closed(strangers.size() - kCap + 1, strangers.size()));
}

// Neither the listening socket nor a connection is handed to a program the
// process starts (the web view's helpers, terminal children).
TEST(OutputSocket, ItsDescriptorsAreNotInherited) {
  // The descriptors of the process that are not close-on-exec.
  auto inherited = [] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(e.path().filename());
      int flags = ::fcntl(fd, F_GETFD);
      std::error_code ec;
      if (flags >= 0 && !(flags & FD_CLOEXEC))
        out.insert(std::to_string(fd) + " -> " +
                   std::filesystem::read_symlink(e.path(), ec).string());
    }
    return out;
  };
  const auto before = inherited();
  auto box = std::make_shared<EventOutbox>();
  box->listen(kOutput);
  OutputSocket socket(box, kOrigin);
  std::string error;
  ASSERT_TRUE(socket.start(error)) << error;
  Client page(parse(socket.url()));
  box->post_output("s", "connected");
  ASSERT_FALSE(output_frames(page.read()).empty());
  auto now = inherited();
  // The test's own end of the connection is not the program's.
  const std::string client = std::to_string(page.ws.next_layer().native_handle()) + " -> ";
  std::erase_if(now, [&](const std::string& d) { return d.rfind(client, 0) == 0; });
  for (const auto& d : before) now.erase(d);
  EXPECT_TRUE(now.empty()) << ::testing::PrintToString(now);
  socket.stop();
}

}  // namespace
}  // namespace zorvik::shell
