#pragma once
// What an MCP client sees of the four pane tools before calling them: the
// server's instructions, each tool's description and input schema, and the
// decoding of the two argument records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace zorvik {

extern const char* const kMcpInstructions;
inline constexpr const char* kMcpProtocolVersion = "2024-11-05";

struct ToolInfo {
  std::string name;
  std::string description;
  Json input_schema;  // every object's keys in byte order
};

// The four tools, in no particular order.
const std::vector<ToolInfo>& pane_tool_catalog();

struct ReadPaneArgs {
  std::string id;
  std::optional<uint64_t> last_n_lines;
};

struct SendToPaneArgs {
  std::string id;
  std::string text;
  std::optional<uint64_t> timeout_sec;
  std::optional<bool> wait;
  std::optional<bool> submit;
};

// Decode the `arguments` of a tools/call (null or absent counts as an empty
// object). Unknown keys are ignored; an optional key set to null is unset. On
// failure `error` holds the decoder's message (e.g. "missing field `id`").
bool decode_read_pane_args(const Json& arguments, ReadPaneArgs& out, std::string& error);
bool decode_send_to_pane_args(const Json& arguments, SendToPaneArgs& out, std::string& error);

}  // namespace zorvik
