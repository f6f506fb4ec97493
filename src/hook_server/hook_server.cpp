#include "hook_server/hook_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "common/constant_time.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/refusal_log.hpp"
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
std::string c1_escaped(std::string_view text) {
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
  return out;
}

void log_text(std::string_view text) {
  log_line(kLogPrefix, c1_escaped(text));  // escapes C0 and DEL
}

// One accepted connection as the server's slot list sees it.
struct ConnectionSlot {
  // Set while the connection has asked for its line and found it incomplete:
  // from then on it may lose its place to a newcomer. A connection whose
  // first read has not yet happened is not waiting (its line may well be
  // there already), nor is one whose line is complete.
  bool waiting = false;
  // Its place was given to a newcomer; the connection ends without a reply.
  bool evicted = false;
  std::weak_ptr<tcp::socket> socket;
};

struct ServerShared {
  ServerShared(AppHandle& a, asio::io_context& i, const HookServerLimits& l, tcp::acceptor acc,
               std::string t,
               std::function<void(const std::string&, const std::string&)> status_sink = {})
      : app(a),
        io(i),
        limits(l),
        acceptor(std::move(acc)),
        token(std::move(t)),
        on_status(std::move(status_sink)),
        refusals(l.refusal_log_burst, l.refusal_log_interval, [](std::string_view line) {
          log_line(kLogPrefix, line);  // escapes C0 and DEL
        }) {}
  AppHandle& app;
  asio::io_context& io;
  HookServerLimits limits;
  tcp::acceptor acceptor;
  const std::string token;
  std::function<void(const std::string&, const std::string&)> on_status;
  // What strangers sent and was refused, logged at a bounded rate.
  RefusalLog refusals;

  // The open connections, oldest first.
  std::mutex mutex;
  std::list<std::shared_ptr<ConnectionSlot>> slots;

  // Makes room for one more connection: true when there is a free place or
  // the oldest connection still waiting for its line gave up its own. Any
  // local account can connect, so holding places without sending must not
  // keep the agents' own lines out.
  bool make_room() {
    std::shared_ptr<ConnectionSlot> yielding;
    {
      std::lock_guard lock(mutex);
      if (slots.size() < limits.max_connections) return true;
      auto it = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s->waiting; });
      if (it == slots.end()) return false;
      yielding = *it;
      yielding->evicted = true;
      slots.erase(it);
    }
    if (auto sock = yielding->socket.lock()) {
      // The socket belongs to its connection's strand: closing it there ends
      // the read it waits in.
      asio::post(sock->get_executor(), [weak = yielding->socket] {
        if (auto s = weak.lock()) {
          error_code ignored;
          s->cancel(ignored);
        }
      });
    }
    return true;
  }

  std::shared_ptr<ConnectionSlot> add(const std::shared_ptr<tcp::socket>& sock) {
    auto slot = std::make_shared<ConnectionSlot>();
    slot->socket = sock;
    std::lock_guard lock(mutex);
    slots.push_back(slot);
    return slot;
  }

  void remove(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard lock(mutex);
    if (!slot->evicted) slots.remove(slot);
  }

  // Marks `slot` as waiting for more of its line (or not); false when it
  // has already lost its place.
  bool set_waiting(const std::shared_ptr<ConnectionSlot>& slot, bool waiting) {
    std::lock_guard lock(mutex);
    if (slot->evicted) return false;
    slot->waiting = waiting;
    return true;
  }
};

// Logs one refusal of `cause` within the rate its kind is allowed; the first
// line held back in an interval arms the summary at the interval's end.
void log_refusal(const std::shared_ptr<ServerShared>& shared, std::string_view cause,
                 std::string_view text) {
  if (!shared->refusals.refused(cause, c1_escaped(text))) return;
  auto timer = std::make_shared<asio::steady_timer>(shared->io, shared->refusals.interval());
  timer->async_wait([timer, weak = std::weak_ptr<ServerShared>(shared)](error_code ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->refusals.flush();
  });
}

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
  try {
    if (shared.on_status) shared.on_status(payload->tab_id, payload->status);
  } catch (...) {
    // A session's record is no concern of the agent either.
  }
}

asio::awaitable<void> hook_connection_task(std::shared_ptr<tcp::socket> sock,
                                           std::shared_ptr<ConnectionSlot> slot,
                                           std::shared_ptr<ServerShared> shared) {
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
    const std::shared_ptr<ConnectionSlot>& slot;
    tcp::socket& sock;
    asio::steady_timer& deadline;
    bool done = false;
    void operator()() {
      if (done) return;
      done = true;
      deadline.cancel();
      shared.remove(slot);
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
  } finish{*shared, slot, *sock, deadline};

  // Reads without waiting while bytes are there, and waits for more only
  // once none are: the connection counts as waiting for its line (and may
  // yield its place) only then.
  const size_t max_line = shared->limits.max_line_bytes;
  std::string buf;
  size_t line_end = std::string::npos;
  bool at_end = false;
  error_code ec;
  sock->non_blocking(true, ec);
  while (!ec) {
    char chunk[4096];
    size_t room = std::min(sizeof chunk, max_line - buf.size());
    size_t n = sock->read_some(asio::buffer(chunk, room), ec);
    if (!ec) {
      size_t old = buf.size();
      buf.append(chunk, n);
      line_end = buf.find('\n', old);
      if (line_end != std::string::npos) break;
      if (buf.size() >= max_line) {
        ec = asio::error::not_found;
        break;
      }
      continue;
    }
    if (ec == asio::error::eof) {
      at_end = true;
      ec = {};
      break;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) break;
    // The deadline may have passed just as bytes came, missing the wait.
    if (*timed_out) {
      ec = asio::error::timed_out;
      break;
    }
    if (!shared->set_waiting(slot, true)) co_return;
    auto [wait_ec] =
        co_await sock->async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    ec = wait_ec;
  }
  // Complete (or failed): no longer a place to give away.
  if (!shared->set_waiting(slot, false)) co_return;  // it went to a newcomer

  std::string_view line;
  if (!ec) {
    line = at_end ? std::string_view(buf) : std::string_view(buf).substr(0, line_end + 1);
  } else {
    std::string cause;
    if (*timed_out)
      cause = "no line within " + std::to_string(shared->limits.idle_timeout.count()) + " ms";
    else if (ec == asio::error::not_found)
      cause = "line longer than " + std::to_string(max_line) + " bytes";
    else
      cause = ec.message();
    log_refusal(shared, cause, "read error: " + cause);
    co_return;
  }
  if (!utf8::is_valid(line)) {
    log_refusal(shared, "invalid UTF-8", "read error: stream did not contain valid UTF-8");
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
    log_refusal(shared, "no hook token",
                "refused a line without the hook token (" + std::to_string(text.size()) +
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

    if (!shared->make_room()) {
      // Every place holds a connection whose line is being read or served.
      ::close(fd);
      continue;
    }
    auto strand = asio::make_strand(shared->io);
    auto socket = std::make_shared<tcp::socket>(strand);
    error_code ec;
    socket->assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      log_text("accept error: " + ec.message());
      continue;
    }
    auto slot = shared->add(socket);
    asio::co_spawn(strand, hook_connection_task(std::move(socket), std::move(slot), shared),
                   log_task_failure);
  }
}

}  // namespace

namespace {

// The end of a turn: its answer's done markers (strings, at most a few) and
// its id. Anything else in their place is left out, not refused: the status
// still counts.
void take_turn_fields(const Json& j, HookPayload& p) {
  constexpr size_t kMaxMarkers = 16;
  auto markers = j.find("done_markers");
  auto turn = j.find("turn_id");
  if (markers == j.end() || turn == j.end() || !markers->is_array() || !turn->is_string() ||
      markers->size() > kMaxMarkers)
    return;
  std::vector<std::string> list;
  for (const auto& m : *markers) {
    if (!m.is_string()) return;
    list.push_back(m.get<std::string>());
  }
  p.done_markers = std::move(list);
  p.turn_id = turn->get<std::string>();
}

}  // namespace

Json HookPayload::to_json() const {
  Json j = Json::object();
  j["tab_id"] = tab_id;
  j["tool"] = tool;
  j["status"] = status;
  j["event"] = event;
  if (done_markers && turn_id) {
    j["done_markers"] = *done_markers;
    j["turn_id"] = *turn_id;
  }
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
    take_turn_fields(j, p);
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
    auto shared = std::make_shared<ServerShared>(app, io, limits, std::move(acceptor),
                                                 endpoint.token, endpoint.on_status);
    asio::co_spawn(asio::make_strand(io), hook_accept_loop(shared), log_task_failure);
    endpoint.port.store(port);
  } catch (const std::exception& e) {
    log_text(std::string("start failed: ") + e.what());
  }
}

}  // namespace zorvik
