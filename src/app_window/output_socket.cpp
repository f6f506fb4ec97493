#include "app_window/output_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_window/event_outbox.hpp"
#include "common/constant_time.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/secure_random.hpp"

namespace zorvik::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kLog = "[shell]";
constexpr std::string_view kPathPrefix = "/terminal/";
// One message to the page holds about this much output: large enough that
// a flood costs the page few messages, small enough to keep batches flowing.
constexpr size_t kMessageBytes = 1u << 20;
// A terminal's output emitter cuts a flood into batches of 128 KiB
// (kBatchFlushBytes beside it; this layer knows no terminals), and output
// that follows a pause is smaller: a message holding this much holds a
// flood's batch, and waits for the next ones (see kFloodGather).
constexpr size_t kFloodBytes = 128u << 10;
// A paste of a large text arrives as one message.
constexpr size_t kMaxIncoming = 32u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Connection {
  explicit Connection(beast::tcp_stream&& stream)
      : ws(std::move(stream)), gather(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer gather;  // a flood's message waiting for the batches behind it
  uint64_t socket = 0;
  bool writing = false;
  bool closed = false;
  std::string out;
};

// A connection that has not yet shown the page's token. `stream` lives in
// the coroutine that serves it, which takes its place out of the list before
// the stream moves on or goes.
struct Unproven {
  beast::tcp_stream* stream = nullptr;
  bool evicted = false;
};

}  // namespace

struct OutputSocket::Impl : std::enable_shared_from_this<OutputSocket::Impl> {
  Impl(std::shared_ptr<EventOutbox> box, std::string page_origin, std::chrono::milliseconds gather,
       Limits l)
      : outbox(std::move(box)),
        origin(std::move(page_origin)),
        flood_gather(gather),
        limits(l),
        acceptor(io) {}

  std::shared_ptr<EventOutbox> outbox;
  std::string origin;
  std::chrono::milliseconds flood_gather;
  Limits limits;
  std::list<std::shared_ptr<Unproven>> unproven;  // oldest first; io thread only
  std::string token = random_hex(16);
  asio::io_context io{1};
  tcp::acceptor acceptor;
  std::thread thread;
  uint16_t port = 0;
  InputFn input;
  std::weak_ptr<Connection> current;  // io thread only

  // Sends what the outbox holds for `c`, one message at a time; io thread only.
  void pump(const std::shared_ptr<Connection>& c) {
    if (c->writing || c->closed) return;
    c->out.clear();
    if (!outbox->take_output(c->socket, c->out, kMessageBytes)) return;
    c->writing = true;
    if (c->out.size() >= kFloodBytes && c->out.size() < kMessageBytes / 2) {
      c->gather.expires_after(flood_gather);
      c->gather.async_wait([this, c](beast::error_code) {
        if (c->closed) return;
        outbox->take_output(c->socket, c->out, kMessageBytes);
        send(c);
      });
      return;
    }
    send(c);
  }

  void send(const std::shared_ptr<Connection>& c) {
    c->ws.async_write(asio::buffer(c->out), [this, c](beast::error_code ec, size_t) {
      c->writing = false;
      if (ec) {
        drop(c);
        return;
      }
      pump(c);
    });
  }

  void drop(const std::shared_ptr<Connection>& c) {
    if (c->closed) return;
    c->closed = true;
    c->gather.cancel();
    if (c->socket != 0) outbox->detach_output_socket(c->socket);
    beast::error_code ec;
    beast::get_lowest_layer(c->ws).socket().close(ec);
  }

  // True when the upgrade request is the page's: its path carries the
  // token, its Host is this loopback port and its Origin the page's own.
  bool allowed(const http::request<http::empty_body>& req, http::status& refusal) const {
    std::string_view target(req.target().data(), req.target().size());
    if (target.substr(0, kPathPrefix.size()) != kPathPrefix ||
        !constant_time_equals(target.substr(kPathPrefix.size()), token)) {
      refusal = http::status::not_found;
      return false;
    }
    std::string host = lower(std::string_view(req[http::field::host]));
    const std::string p = ":" + std::to_string(port);
    if (host != "127.0.0.1" + p && host != "localhost" + p && host != "[::1]" + p) {
      refusal = http::status::forbidden;
      return false;
    }
    if (std::string_view(req[http::field::origin]) != origin) {
      refusal = http::status::forbidden;
      return false;
    }
    if (!websocket::is_upgrade(req)) {
      refusal = http::status::bad_request;
      return false;
    }
    return true;
  }

  void on_message(const std::shared_ptr<Connection>& c, std::string_view data, bool binary) {
    if (binary) {
      // 1, id length (2 bytes, little-endian), id, typed bytes.
      if (data.size() < 3 || data[0] != 1) return;
      size_t id_len = static_cast<unsigned char>(data[1]) |
                      (static_cast<size_t>(static_cast<unsigned char>(data[2])) << 8);
      if (data.size() < 3 + id_len) return;
      if (input) input(data.substr(3, id_len), data.substr(3 + id_len));
      return;
    }
    Json msg;
    std::string err;
    if (!parse_json_strict(data, msg, err, 8) || !msg.is_object()) return;
    auto it = msg.find("drawn");
    if (it == msg.end() || !it->is_array()) return;
    for (const auto& entry : *it)
      if (entry.is_array() && entry.size() == 3 && entry[0].is_string() &&
          entry[1].is_number_unsigned() && entry[2].is_number_unsigned())
        outbox->drawn(entry[0].get_ref<const std::string&>(), entry[1].get<size_t>(),
                      std::chrono::microseconds(entry[2].get<int64_t>()));
    (void)c;
  }

  // Takes a place among the unproven connections for `stream`; with all
  // places taken, the oldest one's connection is closed and its place given
  // to the newcomer. The page connects and sends its request at once, so it
  // is proven long before a flood of newcomers could push it out, while
  // strangers who connect and wait only push out each other.
  std::shared_ptr<Unproven> admit(beast::tcp_stream& stream) {
    while (!unproven.empty() && unproven.size() >= std::max<size_t>(limits.max_unproven, 1)) {
      auto oldest = unproven.front();
      unproven.pop_front();
      oldest->evicted = true;
      oldest->stream->close();  // its read ends at once, and the coroutine with it
    }
    auto place = std::make_shared<Unproven>();
    place->stream = &stream;
    unproven.push_back(place);
    return place;
  }

  void leave(const std::shared_ptr<Unproven>& place) {
    if (place->evicted) return;
    place->evicted = true;
    unproven.remove(place);
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    auto place = admit(stream);
    struct Leave {
      Impl* self;
      std::shared_ptr<Unproven> place;
      ~Leave() { self->leave(place); }
    } leave_on_exit{this, place};
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    stream.expires_after(limits.request_time);
    auto [read_ec, read_n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read_n;
    if (read_ec) co_return;
    const auto& req = parser.get();
    http::status refusal = http::status::ok;
    if (!allowed(req, refusal)) {
      http::response<http::string_body> res{refusal, req.version()};
      res.set(http::field::connection, "close");
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    // The page's own: it no longer counts among the strangers.
    leave(place);
    stream.expires_never();
    auto c = std::make_shared<Connection>(std::move(stream));
    c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    c->ws.read_message_max(kMaxIncoming);
    c->ws.auto_fragment(false);
    c->ws.binary(true);
    auto [accept_ec] = co_await c->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return;

    // One page, one socket: a newer connection replaces the older one.
    if (auto old = current.lock()) drop(old);
    current = c;
    std::weak_ptr<Impl> weak_self = weak_from_this();
    std::weak_ptr<Connection> weak_c = c;
    c->socket = outbox->attach_output_socket([weak_self, weak_c] {
      auto s = weak_self.lock();
      if (!s) return;
      asio::post(s->io, [weak_self, weak_c] {
        auto s2 = weak_self.lock();
        auto c2 = weak_c.lock();
        if (s2 && c2) s2->pump(c2);
      });
    });
    pump(c);

    beast::flat_buffer in;
    for (;;) {
      auto [ec, n] = co_await c->ws.async_read(in, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
      auto data = in.cdata();
      try {
        on_message(c, std::string_view(static_cast<const char*>(data.data()), data.size()),
                   c->ws.got_binary());
      } catch (const std::exception& e) {
        log_line(kLog, std::string("terminal socket message failed: ") + e.what());
      }
      in.consume(in.size());
    }
    drop(c);
  }

  // Accepts with accept4 so that every connection is close-on-exec from its
  // first moment: the web view's processes and terminal children must not
  // inherit it.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      int fd = -1;
      if (!ec) {
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      }
      tcp::socket sock(io);
      beast::error_code assign_ec;
      if (fd >= 0) {
        sock.assign(tcp::v4(), fd, assign_ec);
        if (assign_ec) ::close(fd);
      }
      if (ec || fd < 0 || assign_ec) {
        // Out of descriptors and the like: try again shortly.
        asio::steady_timer t(io, std::chrono::milliseconds(100));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      asio::co_spawn(io, serve(std::move(sock)), [](const std::exception_ptr& e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          log_line(kLog, std::string("terminal socket connection failed: ") + ex.what());
        }
      });
    }
  }
};

OutputSocket::OutputSocket(std::shared_ptr<EventOutbox> outbox, std::string origin,
                           std::chrono::milliseconds flood_gather, Limits limits)
    : impl_(std::make_shared<Impl>(std::move(outbox), std::move(origin), flood_gather, limits)) {}

OutputSocket::~OutputSocket() {
  try {
    stop();
  } catch (...) {
    // The thread could not be told to stop: the process is ending anyway.
  }
}

void OutputSocket::set_input(InputFn input) {
  impl_->input = std::move(input);
}

bool OutputSocket::start(std::string& error) {
  try {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    // Close-on-exec from the start (Asio's own open does not ask for it).
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    beast::error_code assign_ec;
    impl_->acceptor.assign(tcp::v4(), fd, assign_ec);
    if (assign_ec) {
      ::close(fd);
      throw std::system_error(assign_ec);
    }
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] {
      for (;;) {
        try {
          impl->io.run();
          return;
        } catch (const std::exception& e) {
          log_line(kLog, std::string("terminal socket thread: ") + e.what());
        }
      }
    });
  } catch (const std::exception& e) {
    error = std::string("terminal socket unavailable: ") + e.what();
    impl_->port = 0;
    return false;
  }
  return true;
}

std::string OutputSocket::url() const {
  if (impl_->port == 0) return {};
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(kPathPrefix) + impl_->token;
}

void OutputSocket::stop() {
  if (!impl_->thread.joinable()) return;
  // The handler holds no reference of its own: one left queued would keep
  // the socket, and the outbox with it, alive for ever.
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    if (auto c = impl->current.lock()) impl->drop(c);
    // Strangers' connections still waiting for their request end with it.
    for (auto& place : impl->unproven) {
      place->evicted = true;
      place->stream->close();
    }
    impl->unproven.clear();
    impl->io.stop();
  });
  impl_->thread.join();
}

}  // namespace zorvik::shell
