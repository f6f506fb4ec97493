// The floor for MCP call latency: a bare JSON-RPC server on Boost.Beast, one
// thread, keep-alive HTTP/1.1, that answers every POST with one
// server-sent event carrying a tool result of the text given on its command
// line, as our endpoints answer a tools/call. No sessions, guards or tools.
// Prints "PORT <n>" once it listens and ends when its standard input closes.
// Started by bench/mcp_latency.mjs.
//
//   mcp_bare_server TEXT
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include "common/json.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using zorvik::dump_json;
using zorvik::GenericJson;
using zorvik::Json;

namespace {

asio::awaitable<void> serve(tcp::socket socket, std::string text) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    Json id = nullptr;
    try {
      GenericJson message = GenericJson::parse(req.body());
      if (message.contains("id")) id = message["id"];
    } catch (const std::exception&) {
    }
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = text;
    Json result = Json::object();
    result["content"] = Json::array({std::move(item)});
    result["isError"] = false;
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["result"] = std::move(result);
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    res.body() = "event: message\ndata: " + dump_json(out) + "\n\n";
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !req.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::string text) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), text), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = argc > 1 ? argv[1] : "{}";
  asio::io_context io(1);
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::printf("PORT %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    _exit(0);
  }).detach();
  asio::co_spawn(io, accept_loop(acceptor, text), asio::detached);
  io.run();
  return 0;
}
