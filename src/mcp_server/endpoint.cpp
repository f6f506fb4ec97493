#include "mcp_server/endpoint.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <vector>

#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/secure_random.hpp"
#include "mcp_server/http_transport.hpp"
#include "mcp_server/pane_tool_server.hpp"
#include "multi_agent_protocol/pane_ids.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace zorvik {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Files that hold endpoint URLs (and so their tokens) are always new 0600
// regular files: a link left at the path is replaced, never followed, and no
// older file's mode is copied.
std::optional<std::string> write_private_file(const std::string& path, std::string_view content) {
  return atomic_write_private_file(path, content);
}

// A listening socket on 127.0.0.1 that children never inherit.
std::optional<std::string> bind_loopback(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  // The fallback call reuses the same acceptor, so a socket left open by the first attempt is
  // closed before a new one is made.
  if (acceptor.is_open()) acceptor.close(ec);
  // The socket is created by hand so SOCK_CLOEXEC can be set at creation, keeping it out of child
  // processes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return boost::system::error_code(errno, boost::system::system_category()).message();
  acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec.message();
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  // Listen only after a successful bind; any failure closes the acceptor, so the fallback or the
  // caller starts from a closed one.
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return ec.message();
  }
  return std::nullopt;
}

std::string zorvik_folder_or_dot() {
  std::string home = home_dir();
  // Without a home directory the folder lands under the current directory.
  return zorvik_dir_in(home.empty() ? std::string(".") : home);
}

}  // namespace

Json to_json(const McpEndpoint& e) {
  Json j = Json::object();
  j["url"] = e.url;
  j["port"] = e.port;
  j["pid"] = e.pid;
  j["started_at"] = e.started_at;
  return j;
}

std::string mcp_state_path() {
  return (std::filesystem::path(zorvik_folder_or_dot()) / "mcp-state.json").string();
}

std::string mcp_endpoint_path() {
  std::string folder = zorvik_home_dir();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / "mcp-endpoint.json").string();
}

std::optional<EndpointUrlParts> split_endpoint_url(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  auto slash = url.find('/', kScheme.size());
  if (slash == std::string::npos) return std::nullopt;
  auto second = url.find('/', slash + 1);
  if (second == std::string::npos || url.compare(second, std::string::npos, "/mcp") != 0)
    return std::nullopt;
  std::string token = url.substr(slash + 1, second - slash - 1);
  if (!is_valid_endpoint_token(token)) return std::nullopt;
  return EndpointUrlParts{url.substr(0, slash) + "/mcp", token};
}

bool is_valid_endpoint_token(std::string_view token) {
  // Uppercase hex digits are rejected as well as any other character.
  if (token.size() < 32 || token.size() > 128) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool manifest_owned_by_other_live_process(const std::string& path) {
  // At most 1 MiB is read; a missing, unreadable or malformed file, or one without an unsigned
  // pid, counts as not owned and may be overwritten.
  auto text = read_regular_file(path, 1u << 20).text;
  if (!text) return false;
  try {
    auto j = Json::parse(*text);
    if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_unsigned()) return false;
    uint64_t pid = j["pid"].get<uint64_t>();
    // A file carrying this process's own pid never counts as owned by another.
    return pid != static_cast<uint64_t>(::getpid()) && process_alive(pid);
  } catch (...) {
    return false;
  }
}

asio::awaitable<EndpointResult> start_mcp_endpoint(Runtime& runtime, PaneBridge bridge,
                                                   uint16_t port,
                                                   std::optional<std::string> token) {
  // Shared so that every session the factory creates reads the same bridge.
  auto shared_bridge = std::make_shared<const PaneBridge>(std::move(bridge));
  McpSessionFactory factory = pane_tool_session_factory(shared_bridge, runtime.blocking_pool());

  tcp::acceptor acceptor(runtime.mcp_io());
  auto err = bind_loopback(acceptor, port);
  // A busy fixed port falls back once to a system-chosen port; a failure with port 0 is final.
  if (err && port != 0) err = bind_loopback(acceptor, 0);
  if (err) co_return EndpointResult{std::nullopt, *err};

  boost::system::error_code ec;
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) co_return EndpointResult{std::nullopt, ec.message()};

  McpHttpOptions options;
  // A given token is kept only when valid; otherwise a fresh random one replaces it and the URL
  // changes.
  options.token = token && is_valid_endpoint_token(*token) ? *token : random_hex(16);
  McpEndpoint endpoint;
  endpoint.port = local.port();
  endpoint.url = "http://" + local.address().to_string() + ":" + std::to_string(endpoint.port) +
                 "/" + options.token + "/mcp";
  endpoint.pid = static_cast<uint32_t>(::getpid());
  endpoint.started_at = unix_now_secs();

  // Returning here destroys the bound acceptor, so without a home folder, or when the manifest
  // cannot be written, nothing is served.
  if (home_dir().empty()) co_return EndpointResult{std::nullopt, "no home dir"};
  std::string folder = zorvik_home_dir();
  if (auto e = ensure_private_dir(folder, true)) co_return EndpointResult{std::nullopt, *e};
  // While another instance runs, its record stays: the report and any tool
  // that reads the file keep describing the instance that wrote it first.
  if (!manifest_owned_by_other_live_process(mcp_endpoint_path())) {
    if (auto e = write_private_file(mcp_endpoint_path(), dump_json(to_json(endpoint), 2)))
      co_return EndpointResult{std::nullopt, *e};
  }

  // The acceptor moves into the serving task, which keeps it after this coroutine returns.
  mcp_serve_task(std::move(acceptor), std::move(options), std::move(factory));
  co_return EndpointResult{endpoint, {}};
}

asio::awaitable<void> write_state_manifest(McpEndpoints& endpoints) {
  // Rows are copied under the map lock and it is released before any file work.
  std::vector<std::pair<std::string, McpEndpoint>> rows;
  {
    auto guard = co_await endpoints.pane_endpoints.mutex->lock();
    rows.assign(endpoints.pane_endpoints.value.begin(), endpoints.pane_endpoints.value.end());
  }
  try {
    Json manifest = Json::object();
    manifest["pid"] = static_cast<uint32_t>(::getpid());
    manifest["written_at"] = unix_now_secs();
    // This writer always records null here.
    manifest["anonymous"] = nullptr;
    Json panes = Json::array();
    for (const auto& [pane_id, e] : rows) {
      Json row = Json::object();
      row["pane_id"] = pane_id;
      row["url"] = e.url;
      row["port"] = e.port;
      row["started_at"] = e.started_at;
      panes.push_back(std::move(row));
    }
    manifest["panes"] = std::move(panes);
    const std::string path = mcp_state_path();
    // A live second instance leaves the state file to the instance that owns it, and only logs.
    if (manifest_owned_by_other_live_process(path)) {
      log_line("[mcp]", "another running instance owns " + path + "; left as it is");
    } else {
      (void)write_private_file(path, dump_json(manifest, 2));
    }
  } catch (...) {
    // The manifest is a report for `mcp-status`; the endpoint works without it.
  }
}

asio::awaitable<EndpointResult> ensure_pane_endpoint(McpEndpoints& endpoints, Runtime& runtime,
                                                     std::string pane_id) {
  {
    // Fast path; the map lock is released before the spawn lock is taken, so readers of the map
    // never wait on an endpoint start.
    auto guard = co_await endpoints.pane_endpoints.mutex->lock();
    auto it = endpoints.pane_endpoints.value.find(pane_id);
    if (it != endpoints.pane_endpoints.value.end()) co_return EndpointResult{it->second, {}};
  }
  auto spawn_guard = co_await endpoints.spawn_lock->lock();
  {
    auto guard = co_await endpoints.pane_endpoints.mutex->lock();
    // Another caller may have created the endpoint while this one waited for the spawn lock.
    auto it = endpoints.pane_endpoints.value.find(pane_id);
    if (it != endpoints.pane_endpoints.value.end()) co_return EndpointResult{it->second, {}};
  }
  // Pane endpoints get a system-chosen port and a fresh token each time.
  auto started =
      co_await start_mcp_endpoint(runtime, new_pane_bridge(endpoints.sessions(), pane_id), 0);
  // A failure is not recorded, so the next call for the pane tries again.
  if (!started.ok()) co_return started;
  {
    auto guard = co_await endpoints.pane_endpoints.mutex->lock();
    endpoints.pane_endpoints.value[pane_id] = *started.endpoint;
  }
  // The spawn guard is still held here, so manifest rewrites from concurrent creations never
  // overlap.
  co_await write_state_manifest(endpoints);
  co_return started;
}

}  // namespace zorvik
