#pragma once
// The object that answers one MCP session of an endpoint: the MCP methods
// (initialize, tools/list, tools/call ...) and the four pane tools as its
// methods. Every session of an endpoint shares the endpoint's pane bridge.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "mcp_server/pane_bridge.hpp"
#include "mcp_server/rpc_handler.hpp"
#include "mcp_server/tool_catalog.hpp"

namespace boost::asio {
class thread_pool;
}

namespace zorvik {

class PaneToolServer : public McpRequestHandler {
 public:
  PaneToolServer(std::shared_ptr<const PaneBridge> bridge, boost::asio::thread_pool& pool);

  boost::asio::awaitable<RpcReply> handle_request(std::string method, Json params,
                                                  std::shared_ptr<RequestControl> control) override;
  std::optional<RpcReply> answer_now(const std::string& method, const Json& params) override;

  // Each tool answers the JSON text of its result; `send_to_pane` answers
  // nothing when the client cancelled the call while it waited.
  std::string whoami_text() const;
  boost::asio::awaitable<std::string> list_panes();
  boost::asio::awaitable<std::string> read_pane(ReadPaneArgs args);
  boost::asio::awaitable<std::optional<std::string>> send_to_pane(
      SendToPaneArgs args, std::shared_ptr<RequestControl> control);

 private:
  boost::asio::awaitable<RpcReply> call_tool(const Json& params,
                                             std::shared_ptr<RequestControl> control);

  std::shared_ptr<const PaneBridge> bridge_;
  boost::asio::thread_pool& pool_;
  std::unordered_map<std::string, const ToolInfo*> tools_;  // the session's registry
  std::string whoami_;                                      // whoami's answer
};

// The session factory of an endpoint serving `bridge`.
McpSessionFactory pane_tool_session_factory(std::shared_ptr<const PaneBridge> bridge,
                                            boost::asio::thread_pool& pool);

}  // namespace zorvik
