#pragma once
// The boundary between the MCP transport (HTTP, sessions, event streams) and
// the object that answers one MCP session's requests.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace zorvik {

class RequestControl;

// JSON-RPC error codes used by the MCP layer.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The answer to one JSON-RPC request: a result, an error, or nothing at all
// (the request was cancelled by the client, which expects no answer).
// NOLINTNEXTLINE(bugprone-exception-escape): moving a JSON value does not throw
struct RpcReply {
  enum class Kind { Result, Error, Dropped };
  Kind kind = Kind::Result;
  Json result;
  int code = 0;
  std::string message;

  static RpcReply ok(Json r) { return RpcReply{Kind::Result, std::move(r), 0, {}}; }
  static RpcReply error(int code, std::string msg) {
    return RpcReply{Kind::Error, nullptr, code, std::move(msg)};
  }
  static RpcReply dropped() { return RpcReply{Kind::Dropped, nullptr, 0, {}}; }
};

// Answers the requests of one MCP session. Calls may overlap (one coroutine
// per request); `control` tells a request that the client cancelled it.
struct McpRequestHandler {
  virtual ~McpRequestHandler() = default;
  virtual boost::asio::awaitable<RpcReply> handle_request(
      std::string method, Json params, std::shared_ptr<RequestControl> control) = 0;
  // The reply of a request that waits for nothing, given at once; nothing when
  // the request has to run through `handle_request`. Saves a call that needs
  // no waiting the trips through the scheduler that a coroutine of its own
  // costs (most calls are such).
  virtual std::optional<RpcReply> answer_now(const std::string& /*method*/,
                                             const Json& /*params*/) {
    return std::nullopt;
  }
};

// This MCP layer's own implementation record (its name and version, not the
// program's), which a server built on it announces as `serverInfo`.
inline constexpr const char* kMcpLayerName = "mcp_server";
inline constexpr const char* kMcpLayerVersion = "1.0.0";
inline Json mcp_layer_implementation() {
  Json info = Json::object();
  info["name"] = kMcpLayerName;
  info["version"] = kMcpLayerVersion;
  return info;
}

// Builds the handler of a new MCP session.
using McpSessionFactory = std::function<std::shared_ptr<McpRequestHandler>()>;

}  // namespace zorvik
