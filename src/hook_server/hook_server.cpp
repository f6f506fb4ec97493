#include "hook_server/hook_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "common/constant_time.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/secure_random.hpp"
#include "common/utf8.hpp"
#include "core/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace zorvik {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kLogPrefix = "[hook-server]";
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr const char* kReply = "{}\n";
constexpr int kMaxDepth = 32;
// How much of a refused line the log shows.
constexpr std::size_t kRefusedLogBytes = 200;

// Control characters (C0, DEL and the C1 range) from a peer are shown escaped,
// so a line from the network can neither forge log lines nor drive a terminal.
void log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%02x}", next);
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  log_line(kLogPrefix, out);  // escapes C0 and DEL
}

struct ServerShared {
  ServerShared(AppHandle& a, asio::io_context& i, const HookServerLimits& l, tcp::acceptor acc,
               std::string t)
      : app(a), io(i), limits(l), acceptor(std::move(acc)), token(std::move(t)) {}
  AppHandle& app;
  asio::io_context& io;
  HookServerLimits limits;
  tcp::acceptor acceptor;
  std::atomic<size_t> active{0};
  const std::string token;
};

void log_task_failure(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log_text(std::string("task failed: ") + ex.what());
  } catch (...) {
    log_text("task failed");
  }
}

void process_line(ServerShared& shared, std::string_view line) {
  std::string error;
  auto payload = parse_hook_payload(line, error);
  if (!payload) {
    log_text("bad JSON (" + error + "): " + std::string(line));
    return;
  }
  log_text(payload->tool + " " + payload->event + " \xE2\x86\x92 " + payload->status);
  try {
    shared.app.events().emit("agent-status", payload->to_json());
  } catch (...) {
    // The page being unreachable does not concern the agent.
  }
}

asio::awaitable<void> hook_connection_task(tcp::socket socket,
                                           std::shared_ptr<ServerShared> shared) {
  auto sock = std::make_shared<tcp::socket>(std::move(socket));
  auto timed_out = std::make_shared<bool>(false);
  // Runs on the connection's strand, like this coroutine.
  asio::steady_timer deadline(sock->get_executor(), shared->limits.idle_timeout);
  deadline.async_wait([sock, timed_out](error_code ec) {
    if (ec) return;
    *timed_out = true;
    // Only the pending operation ends here; the task logs, then closes.
    error_code ignored;
    sock->cancel(ignored);
  });
  // The slot is given back before the peer can see the connection end, so a
  // peer that reconnects at once finds it free.
  struct Finish {
    ServerShared& shared;
    tcp::socket& sock;
    asio::steady_timer& deadline;
    bool done = false;
    void operator()() {
      if (done) return;
      done = true;
      deadline.cancel();
      shared.active.fetch_sub(1);
      error_code ignored;
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
    }
    ~Finish() {
      try {
        (*this)();
      } catch (...) {
        // the socket is gone either way
      }
    }
  } finish{*shared, *sock, deadline};

  std::string buf;
  auto [ec, n] = co_await asio::async_read_until(
      *sock, asio::dynamic_buffer(buf, shared->limits.max_line_bytes), '\n',
      asio::as_tuple(asio::use_awaitable));
  std::string_view line;
  if (!ec) {
    line = std::string_view(buf).substr(0, n);
  } else if (ec == asio::error::eof) {
    line = buf;  // the peer ended without a line feed
  } else {
    std::string cause;
    if (*timed_out)
      cause = "no line within " + std::to_string(shared->limits.idle_timeout.count()) + " ms";
    else if (ec == asio::error::not_found)
      cause = "line longer than " + std::to_string(shared->limits.max_line_bytes) + " bytes";
    else
      cause = ec.message();
    log_text("read error: " + cause);
    co_return;
  }
  if (!utf8::is_valid(line)) {
    log_text("read error: stream did not contain valid UTF-8");
    co_return;
  }
  std::string_view text = utf8::trim_ascii(line);
  if (text.empty()) co_return;

  // A line starts with this run's hook token and one blank; anyone else on
  // the machine could otherwise set any tab's status. A refused line gets no
  // reply and is logged cut short, since it comes from a stranger.
  const size_t blank = text.find(' ');
  if (shared->token.empty() || !constant_time_equals(text.substr(0, blank), shared->token)) {
    std::string_view shown = utf8::cut(text, kRefusedLogBytes);
    log_text("refused a line without the hook token (" + std::to_string(text.size()) +
             " bytes): " + std::string(shown) + (shown.size() < text.size() ? "..." : ""));
    co_return;
  }
  text = blank == std::string_view::npos ? std::string_view{}
                                         : utf8::trim_ascii(text.substr(blank + 1));
  if (text.empty()) co_return;

  process_line(*shared, text);

  // A failed write (the peer is gone, or the deadline passed) is ignored.
  auto [wec, wn] = co_await asio::async_write(*sock, asio::buffer(kReply, 3),
                                              asio::as_tuple(asio::use_awaitable));
  (void)wec;
  (void)wn;
  finish();
}

// Accepts with accept4 so that every connection is close-on-exec from its
// first moment: terminal children must not inherit the server's sockets.
asio::awaitable<void> hook_accept_loop(std::shared_ptr<ServerShared> shared) {
  auto exec = co_await asio::this_coro::executor;
  for (;;) {
    auto [wait_ec] = co_await shared->acceptor.async_wait(tcp::acceptor::wait_read,
                                                          asio::as_tuple(asio::use_awaitable));
    if (!shared->acceptor.is_open()) co_return;
    std::string failure;
    int fd = -1;
    if (wait_ec) {
      failure = wait_ec.message();
    } else {
      fd = ::accept4(shared->acceptor.native_handle(), nullptr, nullptr,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        failure = os_error_message(errno);
      }
    }
    if (!failure.empty()) {
      log_text("accept error: " + failure);
      asio::steady_timer pause(exec, kAcceptBackoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }

    if (shared->active.load() >= shared->limits.max_connections) {
      ::close(fd);
      continue;
    }
    auto strand = asio::make_strand(shared->io);
    tcp::socket socket(strand);
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      log_text("accept error: " + ec.message());
      continue;
    }
    shared->active.fetch_add(1);
    asio::co_spawn(strand, hook_connection_task(std::move(socket), shared), log_task_failure);
  }
}

}  // namespace

Json HookPayload::to_json() const {
  Json j = Json::object();
  j["tab_id"] = tab_id;
  j["tool"] = tool;
  j["status"] = status;
  j["event"] = event;
  return j;
}

std::optional<HookPayload> parse_hook_payload(std::string_view text, std::string& error) {
  static constexpr const char* kFields[] = {"tab_id", "tool", "status", "event"};
  bool repeated = false;
  std::string repeated_key;
  std::map<std::string, int> seen;
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    if (depth > kMaxDepth) throw std::runtime_error("nesting too deep");
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      for (const char* f : kFields)
        if (k == f && ++seen[k] > 1) {
          repeated = true;
          repeated_key = k;
        }
    }
    return true;
  };
  Json j;
  try {
    j = Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  if (repeated) {
    error = "duplicate field `" + repeated_key + "`";
    return std::nullopt;
  }
  HookPayload p;
  std::string* out[] = {&p.tab_id, &p.tool, &p.status, &p.event};
  if (j.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = j.find(kFields[i]);
      if (it == j.end()) {
        error = std::string("missing field `") + kFields[i] + "`";
        return std::nullopt;
      }
      if (!it->is_string()) {
        error =
            std::string("field `") + kFields[i] + "` is " + it->type_name() + ", expected a string";
        return std::nullopt;
      }
      *out[i] = it->get<std::string>();
    }
    return p;
  }
  if (j.is_array()) {
    if (j.size() != 4) {
      error = "invalid length " + std::to_string(j.size()) + ", expected 4 strings";
      return std::nullopt;
    }
    for (int i = 0; i < 4; ++i) {
      if (!j[i].is_string()) {
        error = std::string("element ") + std::to_string(i) + " is " + j[i].type_name() +
                ", expected a string";
        return std::nullopt;
      }
      *out[i] = j[i].get<std::string>();
    }
    return p;
  }
  error = std::string("invalid type: ") + j.type_name() + ", expected a hook payload";
  return std::nullopt;
}

HookEndpoint::HookEndpoint() : token(random_hex(16)) {}

void start_hook_server(AppHandle& app, HookEndpoint& endpoint, const HookServerLimits& limits) {
  try {
    auto& io = app.runtime().io();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::string failure;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      failure = os_error_message(errno);
    tcp::acceptor acceptor(io);
    if (failure.empty()) {
      error_code ec;
      acceptor.assign(tcp::v4(), fd, ec);
      if (ec) failure = ec.message();
    }
    if (!failure.empty()) {
      if (fd >= 0) ::close(fd);
      log_text("start failed: " + failure);
      return;
    }
    uint16_t port = ntohs(addr.sin_port);
    log_text("listening on 127.0.0.1:" + std::to_string(port));
    auto shared =
        std::make_shared<ServerShared>(app, io, limits, std::move(acceptor), endpoint.token);
    asio::co_spawn(asio::make_strand(io), hook_accept_loop(shared), log_task_failure);
    endpoint.port.store(port);
  } catch (const std::exception& e) {
    log_text(std::string("start failed: ") + e.what());
  }
}

}  // namespace zorvik
