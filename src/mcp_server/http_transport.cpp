#include "mcp_server/http_transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/constant_time.hpp"
#include "common/log.hpp"
#include "common/secure_random.hpp"
#include "mcp_server/async_support.hpp"

namespace zorvik {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

constexpr const char* kLog = "[mcp-server]";
// What a connection's read buffer may keep between requests.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} * 1024;

// One MCP session of an endpoint. Guarded by the server's mutex.
struct Session {
  std::string id;
  std::shared_ptr<McpRequestHandler> handler;
  uint64_t last_used = 0;
  std::map<std::string, std::shared_ptr<RequestControl>> inflight;  // by dumped request id
  std::shared_ptr<RequestControl> stream;                           // the GET stream, if open
};

// One open connection. `reading` and `evicted` are guarded by the server's
// mutex; the stream is touched only on the connection's own executor.
struct Connection {
  std::shared_ptr<beast::tcp_stream> stream;
  bool reading = true;  // no complete request yet: may give way to a newcomer
  bool evicted = false;
  uint64_t reading_since = 0;
};

// The answer of one request while its handler runs.
struct Pending {
  explicit Pending(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  bool finished = false;
  RpcReply reply;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Json rpc_error_body(int code, std::string message, const Json& id = nullptr) {
  Json err = Json::object();
  err["code"] = code;
  err["message"] = std::move(message);
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["id"] = id;
  body["error"] = std::move(err);
  return body;
}

std::string sse_event(const Json& message) {
  return "event: message\ndata: " + dump_json(message) + "\n\n";
}

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(tcp::acceptor acceptor, McpHttpOptions options, McpSessionFactory factory)
      : acceptor_(std::move(acceptor)), options_(std::move(options)), factory_(std::move(factory)) {
    boost::system::error_code ec;
    port_ = acceptor_.local_endpoint(ec).port();
    const std::string port = ":" + std::to_string(port_);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
      allowed_hosts_.push_back(std::string(name) + port);
      allowed_origins_.push_back("http://" + std::string(name) + port);
    }
  }

  void start() {
    auto self = shared_from_this();
    // The completion handler keeps the server alive as long as it serves. An
    // accept loop that fails ends quietly: the endpoint stays recorded but no
    // longer answers.
    asio::co_spawn(acceptor_.get_executor(), self->accept_loop(),
                   [self](const std::exception_ptr&) {});
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      co_await acceptor_.async_wait(tcp::acceptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      // accept4 so that a terminal child spawned at this moment never
      // inherits the connection.
      int fd =
          ec ? -1
             : ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (!ec &&
            (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED))
          continue;
        // Out of descriptors and the like: wait a little and go on.
        asio::steady_timer t(acceptor_.get_executor(), std::chrono::milliseconds(100));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (!admit_connection()) {
        ::close(fd);
        continue;
      }
      // The acceptor's context has one thread: the connection runs there
      // without a strand.
      tcp::socket socket(acceptor_.get_executor());
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        release_slot();
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);  // answers go out whole, at once
      auto ex = socket.get_executor();
      auto conn = std::make_shared<Connection>();
      conn->stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      register_connection(conn);
      asio::co_spawn(ex, serve_connection(conn),
                     [self = shared_from_this()](const std::exception_ptr& ep) {
                       if (!ep) return;
                       try {
                         std::rethrow_exception(ep);
                       } catch (const std::exception& e) {
                         log_line(kLog, std::string("connection failed: ") + e.what());
                       } catch (...) {
                       }
                     });
    }
  }

  // --- connection slots ---------------------------------------------------

  // Makes room for one more connection: true when there was a free slot or an
  // idle connection was told to give its slot up.
  bool admit_connection() {
    std::shared_ptr<Connection> victim;
    {
      std::lock_guard lock(mutex_);
      if (live_connections_ < options_.max_connections) {
        ++live_connections_;
        return true;
      }
      for (auto& c : connections_) {
        if (!c->reading || c->evicted) continue;
        if (!victim || c->reading_since < victim->reading_since) victim = c;
      }
      if (!victim) return false;
      victim->evicted = true;  // its slot passes to the newcomer
    }
    asio::post(victim->stream->get_executor(), [victim] {
      boost::system::error_code ignored;
      victim->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      victim->stream->close();
    });
    return true;
  }

  void release_slot() {
    std::lock_guard lock(mutex_);
    --live_connections_;
  }

  void register_connection(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mutex_);
    conn->reading_since = ++tick_;
    connections_.insert(conn);
  }

  void set_reading(Connection& conn, bool reading) {
    std::lock_guard lock(mutex_);
    conn.reading = reading;
    if (reading) conn.reading_since = ++tick_;
  }

  void drop_connection(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mutex_);
    connections_.erase(conn);
    if (!conn->evicted) --live_connections_;
  }

  // Reads one request's headers. A new connection has `header_timeout` to
  // deliver them; a kept-alive one may sit idle for `idle_timeout` before the
  // next request starts, and then has `header_timeout` as well. Whatever of
  // the body came with them stays in the buffer, unparsed.
  asio::awaitable<boost::system::error_code> read_header(
      beast::tcp_stream& stream, beast::flat_buffer& buffer,
      http::request_parser<http::string_body>& parser, bool first) {
    boost::system::error_code ec;
    if (buffer.size() == 0) {
      stream.expires_after(first ? options_.header_timeout : options_.idle_timeout);
      std::size_t n = co_await stream.async_read_some(
          buffer.prepare(std::size_t{16} * 1024), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
      buffer.commit(n);
    }
    // Headers usually arrive whole in one read: parse them from the buffer
    // here, without another operation (and its timer) through the scheduler.
    if (parse_buffered(buffer, parser, ec, true)) co_return ec;
    // A new connection's deadline runs from its accept; a kept-alive one gets
    // its header time from the start of its next request.
    if (!first) stream.expires_after(options_.header_timeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  // Reads the body of a request whose headers were let through.
  asio::awaitable<boost::system::error_code> read_body(
      beast::tcp_stream& stream, beast::flat_buffer& buffer,
      http::request_parser<http::string_body>& parser) {
    boost::system::error_code ec;
    if (parse_buffered(buffer, parser, ec, false)) co_return ec;
    stream.expires_after(options_.body_timeout);
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  // Feeds the parser what the buffer holds, up to the end of the headers
  // (`header_only`) or of the whole request. True when that part is complete
  // or the request is broken (`ec` says which); false when more bytes are
  // needed.
  static bool parse_buffered(beast::flat_buffer& buffer,
                             http::request_parser<http::string_body>& parser,
                             boost::system::error_code& ec, bool header_only) {
    parser.eager(!header_only);
    auto complete = [&] { return header_only ? parser.is_header_done() : parser.is_done(); };
    while (buffer.size() > 0 && !complete()) {
      std::size_t n = parser.put(buffer.data(), ec);
      buffer.consume(n);
      if (ec == http::error::need_more) {
        ec = {};
        return false;
      }
      if (ec) return true;
      if (n == 0) return false;
    }
    return complete();
  }

  asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn) {
    struct Drop {
      Server* server;
      std::shared_ptr<Connection> conn;
      ~Drop() { server->drop_connection(conn); }
    } drop{this, conn};
    beast::tcp_stream& stream = *conn->stream;
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      set_reading(*conn, true);
      bool keep = false;
      {
        http::request_parser<http::string_body> parser;
        // The body's size is judged once the headers have said who is asking.
        parser.body_limit(boost::none);
        parser.header_limit(16 * 1024);
        boost::system::error_code ec = co_await read_header(stream, buffer, parser, first);
        if (ec) break;
        Request& req = parser.get();
        // Anyone on the machine can connect: a request that may not reach the
        // tools is answered from its headers, and its body is never read (nor
        // held). The connection ends with the answer, the body unread.
        if (auto refusal = header_refusal(req)) {
          req.keep_alive(false);
          co_await write_refusal(stream, req, *refusal);
          break;
        }
        if (parser.content_length() && *parser.content_length() > options_.body_limit) {
          co_await write_plain(stream, 11, http::status::payload_too_large, "Payload Too Large",
                               false);
          break;
        }
        parser.body_limit(options_.body_limit);  // a chunked body is counted as it comes
        ec = co_await read_body(stream, buffer, parser);
        if (ec == http::error::body_limit) {
          co_await write_plain(stream, 11, http::status::payload_too_large, "Payload Too Large",
                               false);
          break;
        }
        if (ec) break;
        set_reading(*conn, false);
        stream.expires_never();
        try {
          keep = co_await handle(stream, parser.get());
        } catch (const std::exception& e) {
          log_line(kLog, std::string("request failed: ") + e.what());
          keep = false;
        }
      }
      if (!keep) break;
      // A large body grew the buffer: an idle connection does not keep it.
      if (buffer.size() == 0 && buffer.capacity() > kKeptBufferBytes) buffer.shrink_to_fit();
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  // --- plain answers ----------------------------------------------------

  template <class Body>
  asio::awaitable<bool> send(beast::tcp_stream& stream, http::response<Body>& res) {
    boost::system::error_code ec;
    http::response_serializer<Body> sr{res};
    // An answer usually fits the socket's buffer: write it now, and leave to
    // an operation under a deadline only what the socket would not take.
    auto& socket = stream.socket();
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    while (!ec && !sr.is_done()) http::write_some(socket, sr, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      stream.expires_after(std::chrono::seconds(30));
      co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
      stream.expires_never();
    }
    co_return !ec && res.keep_alive();
  }

  asio::awaitable<bool> write_plain(beast::tcp_stream& stream, unsigned version,
                                    http::status status, std::string body, bool keep_alive) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    res.prepare_payload();
    co_return co_await send(stream, res);
  }

  asio::awaitable<bool> write_json(beast::tcp_stream& stream, const Request& req,
                                   http::status status, const Json& body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = dump_json(body);
    res.prepare_payload();
    co_return co_await send(stream, res);
  }

  // --- request routing --------------------------------------------------

  bool host_allowed(std::string_view host) const {
    for (const auto& allowed : allowed_hosts_)
      if (iequals(host, allowed)) return true;
    return false;
  }

  bool origin_allowed(std::string_view origin) const {
    for (const auto& allowed : allowed_origins_)
      if (iequals(origin, allowed)) return true;
    return false;
  }

  static bool is_service_path(std::string_view service) {
    constexpr std::string_view kService = "/mcp";
    if (service.substr(0, kService.size()) != kService) return false;
    return service.size() == kService.size() || service[kService.size()] == '/';
  }

  // True when the target is /<token>/mcp or below it, or /mcp (and below)
  // with the token as "Authorization: Bearer <token>" (for clients that are
  // given the URL on their command line and the token in their environment).
  // The service path is last, where clients that pick their transport by the
  // path look for it.
  bool path_allowed(std::string_view target, std::string_view authorization) const {
    auto q = target.find_first_of("?#");
    std::string_view path = target.substr(0, q);
    if (path.empty() || path.front() != '/') return false;
    if (is_service_path(path)) {
      constexpr std::string_view kBearer = "Bearer ";
      if (authorization.size() <= kBearer.size() ||
          !iequals(authorization.substr(0, kBearer.size()), kBearer))
        return false;
      return constant_time_equals(authorization.substr(kBearer.size()), options_.token);
    }
    std::string_view rest = path.substr(1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view token = rest.substr(0, slash);
    if (!is_service_path(rest.substr(slash))) return false;
    return constant_time_equals(token, options_.token);
  }

  // Why a request may not reach the tools, judged from its headers alone.
  enum class Refusal { BadHost, BadOrigin, NoToken };

  std::optional<Refusal> header_refusal(const Request& req) const {
    auto host = req.find(http::field::host);
    if (host == req.end() || !host_allowed(host->value())) return Refusal::BadHost;
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !origin_allowed(origin->value())) return Refusal::BadOrigin;
    auto auth = req.find(http::field::authorization);
    if (!path_allowed(req.target(),
                      auth == req.end() ? std::string_view() : std::string_view(auth->value())))
      return Refusal::NoToken;
    return std::nullopt;
  }

  asio::awaitable<bool> write_refusal(beast::tcp_stream& stream, const Request& req, Refusal why) {
    switch (why) {
      case Refusal::BadHost:
        co_return co_await write_json(stream, req, http::status::forbidden,
                                      rpc_error_body(-32000, "Forbidden: invalid Host header"));
      case Refusal::BadOrigin:
        co_return co_await write_json(stream, req, http::status::forbidden,
                                      rpc_error_body(-32000, "Forbidden: invalid Origin header"));
      case Refusal::NoToken:
        break;
    }
    co_return co_await write_plain(stream, req.version(), http::status::not_found, "Not Found",
                                   req.keep_alive());
  }

  // A request whose headers were let through (header_refusal).
  asio::awaitable<bool> handle(beast::tcp_stream& stream, Request& req) {
    // Every client is treated as accepting both JSON and event streams,
    // whatever its Accept header says.
    req.set(http::field::accept, "application/json, text/event-stream");
    switch (req.method()) {
      case http::verb::post:
        co_return co_await handle_post(stream, req);
      case http::verb::get:
        co_return co_await handle_get(stream, req);
      case http::verb::delete_:
        co_return co_await handle_delete(stream, req);
      default: {
        http::response<http::string_body> res{http::status::method_not_allowed, req.version()};
        res.set(http::field::allow, "GET, POST, DELETE");
        res.set(http::field::content_type, "application/json");
        res.keep_alive(req.keep_alive());
        res.body() = dump_json(rpc_error_body(-32000, "Method not allowed."));
        res.prepare_payload();
        co_return co_await send(stream, res);
      }
    }
  }

  // --- sessions ---------------------------------------------------------

  static std::optional<std::string> session_header(const Request& req) {
    auto it = req.find("mcp-session-id");
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
  }

  std::shared_ptr<Session> find_session(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second->last_used = ++tick_;
    return it->second;
  }

  std::shared_ptr<Session> create_session() {
    auto session = std::make_shared<Session>();
    session->id = random_hex(16);
    session->handler = factory_();
    std::vector<std::shared_ptr<RequestControl>> to_cancel;
    {
      std::lock_guard lock(mutex_);
      // Beyond the cap the least recently used session goes, preferring one
      // that nobody listens to: a live client keeps its event stream open or
      // has a call running, a client that went away without ending its
      // session has neither.
      while (!sessions_.empty() && sessions_.size() >= options_.max_sessions) {
        auto victim = sessions_.end();
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
          const Session& s = *it->second;
          if (s.last_used < oldest->second->last_used) oldest = it;
          bool idle = !s.stream && s.inflight.empty();
          if (idle && (victim == sessions_.end() || s.last_used < victim->second->last_used))
            victim = it;
        }
        if (victim == sessions_.end()) victim = oldest;
        collect_controls(*victim->second, to_cancel);
        sessions_.erase(victim);
      }
      session->last_used = ++tick_;
      sessions_[session->id] = session;
    }
    for (auto& c : to_cancel) c->cancel();
    return session;
  }

  // Caller holds mutex_.
  static void collect_controls(Session& s, std::vector<std::shared_ptr<RequestControl>>& out) {
    for (auto& [_, c] : s.inflight) out.push_back(c);
    s.inflight.clear();
    if (s.stream) out.push_back(s.stream);
    s.stream.reset();
  }

  // Answers a request that names no usable session; nothing when it does.
  asio::awaitable<std::optional<bool>> reject_session(beast::tcp_stream& stream, const Request& req,
                                                      std::shared_ptr<Session>& out) {
    auto sid = session_header(req);
    if (!sid) {
      co_return co_await write_json(
          stream, req, http::status::bad_request,
          rpc_error_body(-32000, "Bad Request: Mcp-Session-Id header is required"));
    }
    out = find_session(*sid);
    if (!out) {
      co_return co_await write_json(stream, req, http::status::not_found,
                                    rpc_error_body(-32001, "Session not found"));
    }
    co_return std::nullopt;
  }

  // --- POST: one JSON-RPC message ----------------------------------------

  asio::awaitable<bool> handle_post(beast::tcp_stream& stream, Request& req) {
    auto ctype = req.find(http::field::content_type);
    std::string_view essence = ctype == req.end()
                                   ? std::string_view{}
                                   : std::string_view(ctype->value().data(), ctype->value().size());
    essence = essence.substr(0, essence.find(';'));
    while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
    if (!iequals(essence, "application/json")) {
      co_return co_await write_json(
          stream, req, http::status::unsupported_media_type,
          rpc_error_body(-32000, "Unsupported Media Type: Content-Type must be application/json"));
    }

    Json message;
    std::string parse_error;
    if (!parse_json_strict(req.body(), message, parse_error)) {
      co_return co_await write_json(stream, req, http::status::bad_request,
                                    rpc_error_body(kParseError, "Parse error"));
    }
    if (message.is_array()) {
      co_return co_await write_json(
          stream, req, http::status::bad_request,
          rpc_error_body(kInvalidRequest, "Invalid Request: batch messages are not supported"));
    }
    const bool valid_envelope = message.is_object() && message.contains("jsonrpc") &&
                                message["jsonrpc"].is_string() && message["jsonrpc"] == "2.0";
    const bool has_method =
        valid_envelope && message.contains("method") && message["method"].is_string();
    const bool has_id = valid_envelope && message.contains("id") &&
                        (message["id"].is_string() || message["id"].is_number_integer() ||
                         message["id"].is_number_unsigned());
    const bool is_request = has_method && has_id;
    const bool is_notification = has_method && !message.contains("id");
    const bool is_response =
        !has_method && has_id && (message.contains("result") || message.contains("error"));
    if (!is_request && !is_notification && !is_response) {
      co_return co_await write_json(stream, req, http::status::bad_request,
                                    rpc_error_body(kInvalidRequest, "Invalid Request"));
    }

    std::shared_ptr<Session> session;
    bool created = false;
    if (is_request && message["method"] == "initialize" && !session_header(req)) {
      session = create_session();
      created = true;
    } else if (auto answered = co_await reject_session(stream, req, session)) {
      co_return *answered;
    }

    if (!is_request) {
      if (is_notification && message["method"] == "notifications/cancelled")
        cancel_request(*session, message);
      http::response<http::empty_body> res{http::status::accepted, req.version()};
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_return co_await send(stream, res);
    }

    co_return co_await answer_request(stream, req, session, created, std::move(message));
  }

  void cancel_request(Session& session, const Json& message) {
    if (!message.contains("params") || !message["params"].is_object()) return;
    const Json& params = message["params"];
    if (!params.contains("requestId")) return;
    std::string key = dump_json(params["requestId"]);
    std::shared_ptr<RequestControl> control;
    {
      std::lock_guard lock(mutex_);
      auto it = session.inflight.find(key);
      if (it != session.inflight.end()) control = it->second;
    }
    if (control) control->cancel();
  }

  asio::awaitable<bool> answer_request(beast::tcp_stream& stream, const Request& req,
                                       std::shared_ptr<Session> session, bool created,
                                       Json message) {
    auto ex = co_await asio::this_coro::executor;
    Json id = message["id"];
    std::string method = message["method"].get<std::string>();
    Json params = message.contains("params") ? std::move(message["params"]) : Json(nullptr);

    // The event-stream headers go out with the answer when it is ready within
    // one keep-alive period (one write); a longer call gets them at the first
    // keep-alive comment, so the client sees the stream alive meanwhile.
    http::response<http::empty_body> head{http::status::ok, req.version()};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    if (created) head.set("mcp-session-id", session->id);
    head.keep_alive(req.keep_alive());

    if (auto now = session->handler->answer_now(method, params)) {
      co_return co_await write_answer(stream, req, head, reply_payload(id, *now));
    }

    std::string key = dump_json(id);
    auto control = std::make_shared<RequestControl>(ex);
    {
      std::lock_guard lock(mutex_);
      session->inflight[key] = control;
    }
    auto pending = std::make_shared<Pending>(ex);
    auto handler = session->handler;
    asio::co_spawn(ex, handler->handle_request(std::move(method), std::move(params), control),
                   // The handler object lives until its call is over, even
                   // when its session or connection ends first.
                   [pending, handler](const std::exception_ptr& ep, RpcReply reply) {
                     if (ep) {
                       try {
                         std::rethrow_exception(ep);
                       } catch (const std::exception& e) {
                         log_line(kLog, std::string("handler failed: ") + e.what());
                       } catch (...) {
                         log_line(kLog, "handler failed with an unknown exception");
                       }
                       reply = RpcReply::error(kInternalError, "Internal error");
                     }
                     pending->reply = std::move(reply);
                     pending->finished = true;
                     pending->wake.cancel();
                   });

    std::optional<http::response_serializer<http::empty_body>> serializer;
    bool client_gone = false;

    // Most calls answer without waiting for anything: let the handler run
    // first, so that the keep-alive timer is armed only for a call that waits.
    if (!pending->finished) co_await asio::post(ex, asio::use_awaitable);
    while (!pending->finished) {
      pending->wake.expires_after(options_.keep_alive);
      boost::system::error_code ec;
      co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (pending->finished) break;
      if (!serializer) {
        head.chunked(true);
        serializer.emplace(head);
        stream.expires_after(std::chrono::seconds(30));
        co_await http::async_write_header(stream, *serializer,
                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          client_gone = true;
          break;
        }
      }
      static const std::string comment = ": keep-alive\n\n";
      stream.expires_after(std::chrono::seconds(30));
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(comment)),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        client_gone = true;
        break;
      }
    }
    if (client_gone) {
      // Nobody reads the answer any more: stop the work and drop the connection.
      control->cancel();
      forget_request(*session, key, control);
      co_return false;
    }
    forget_request(*session, key, control);

    std::string payload = reply_payload(id, pending->reply);
    if (!serializer) co_return co_await write_answer(stream, req, head, std::move(payload));

    boost::system::error_code ec;
    stream.expires_after(std::chrono::seconds(30));
    {
      if (!payload.empty()) {
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(payload)),
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!ec)
        co_await asio::async_write(stream, http::make_chunk_last(),
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    stream.expires_never();
    co_return !ec && req.keep_alive();
  }

  // The event-stream text of a reply; empty for a dropped one.
  static std::string reply_payload(const Json& id, const RpcReply& reply) {
    if (reply.kind == RpcReply::Kind::Result) {
      Json out = Json::object();
      out["jsonrpc"] = "2.0";
      out["id"] = id;
      out["result"] = reply.result;
      return sse_event(out);
    }
    if (reply.kind == RpcReply::Kind::Error)
      return sse_event(rpc_error_body(reply.code, reply.message, id));
    return {};
  }

  // The whole answer in one write: the event-stream headers and the reply.
  asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const Request& req,
                                     const http::response<http::empty_body>& head,
                                     std::string payload) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    for (const auto& field : head) res.set(field.name_string(), field.value());
    res.keep_alive(req.keep_alive());
    res.body() = std::move(payload);
    res.prepare_payload();
    co_return co_await send(stream, res);
  }

  void forget_request(Session& session, const std::string& key,
                      const std::shared_ptr<RequestControl>& c) {
    std::lock_guard lock(mutex_);
    auto it = session.inflight.find(key);
    if (it != session.inflight.end() && it->second == c) session.inflight.erase(it);
  }

  // --- GET: the session's standalone event stream -------------------------

  asio::awaitable<bool> handle_get(beast::tcp_stream& stream, const Request& req) {
    std::shared_ptr<Session> session;
    if (auto answered = co_await reject_session(stream, req, session)) co_return *answered;
    auto ex = co_await asio::this_coro::executor;
    auto control = std::make_shared<RequestControl>(ex);
    bool conflict = false;
    {
      std::lock_guard lock(mutex_);
      if (session->stream)
        conflict = true;
      else
        session->stream = control;
    }
    if (conflict) {
      co_return co_await write_json(
          stream, req, http::status::conflict,
          rpc_error_body(-32000, "Conflict: Only one SSE stream is allowed per session"));
    }

    http::response<http::empty_body> head{http::status::ok, req.version()};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    boost::system::error_code ec;
    stream.expires_after(std::chrono::seconds(30));
    co_await http::async_write_header(stream, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    // The server never sends requests or notifications of its own, so the
    // stream carries only keep-alive comments until the session ends.
    while (!ec && co_await control->sleep(options_.keep_alive)) {
      static const std::string comment = ": keep-alive\n\n";
      stream.expires_after(std::chrono::seconds(30));
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(comment)),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    {
      std::lock_guard lock(mutex_);
      if (session->stream == control) session->stream.reset();
    }
    if (!ec) {
      stream.expires_after(std::chrono::seconds(5));
      co_await asio::async_write(stream, http::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return false;
  }

  // --- DELETE: end a session --------------------------------------------

  asio::awaitable<bool> handle_delete(beast::tcp_stream& stream, const Request& req) {
    std::shared_ptr<Session> session;
    if (auto answered = co_await reject_session(stream, req, session)) co_return *answered;
    std::vector<std::shared_ptr<RequestControl>> to_cancel;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(session->id);
      if (it != sessions_.end() && it->second == session) sessions_.erase(it);
      collect_controls(*session, to_cancel);
    }
    for (auto& c : to_cancel) c->cancel();
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    co_return co_await send(stream, res);
  }

  tcp::acceptor acceptor_;
  McpHttpOptions options_;
  McpSessionFactory factory_;
  uint16_t port_ = 0;
  std::vector<std::string> allowed_hosts_;    // Host values naming this endpoint
  std::vector<std::string> allowed_origins_;  // Origin values of pages it serves

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::size_t live_connections_ = 0;  // open connections not told to leave
  uint64_t tick_ = 0;
};

}  // namespace

void mcp_serve_task(tcp::acceptor acceptor, McpHttpOptions options, McpSessionFactory factory) {
  auto server =
      std::make_shared<Server>(std::move(acceptor), std::move(options), std::move(factory));
  server->start();
}

}  // namespace zorvik
