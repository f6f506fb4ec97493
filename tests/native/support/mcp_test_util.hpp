#pragma once
// Small helpers for the MCP native tests: a private HOME, a blocking HTTP
// client on a real socket, running a coroutine to completion, and counting
// this process's listening sockets.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "support/file_util.hpp"

namespace mcp_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// A temporary folder used as HOME for the life of the object.
struct TempHome {
  std::string path;
  std::optional<zorvik::testing::ScopedEnv> home_env;
  TempHome() {
    char tmpl[] = "/tmp/zorvik-mcp-test-XXXXXX";
    path = mkdtemp(tmpl);
    home_env.emplace("HOME", path.c_str());
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

template <class T>
T run_sync(asio::io_context& io, asio::awaitable<T> aw) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(io, std::move(aw), [&p](std::exception_ptr e, T v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}

struct Reply {
  int status = 0;
  std::string body;
  http::fields headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// One request on a fresh connection; the whole answer (chunked bodies joined).
inline Reply http_call(uint16_t port, http::verb method, const std::string& target,
                       const std::string& body = "",
                       std::map<std::string, std::string> headers = {}) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (method == http::verb::post) req.set(http::field::content_type, "application/json");
  for (auto& [k, v] : headers) {
    if (v.empty())
      req.erase(k);
    else
      req.set(k, v);
  }
  req.keep_alive(false);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  http::read(s, buf, res, ec);
  Reply r;
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  for (const auto& f : res) r.headers.set(f.name_string(), f.value());
  return r;
}

// The data lines of the server-sent events in `body`.
inline std::vector<std::string> sse_data(const std::string& body) {
  std::vector<std::string> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("data: ", 0) == 0) out.push_back(line.substr(6));
  return out;
}

// Listening TCP sockets held by this process.
inline int count_own_listeners() {
  std::set<std::string> inodes;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, txrx, tr, retr, uid, timeout, inode;
    f >> sl >> local >> remote >> st >> txrx >> tr >> retr >> uid >> timeout >> inode;
    if (st == "0A" && inodes.count(inode)) ++n;
  }
  return n;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace mcp_test
