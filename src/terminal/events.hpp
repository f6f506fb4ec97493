#pragma once
// The terminal events sent to the page and their payload records. Each
// record serialises its fields in the order declared.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/event_sink.hpp"

namespace zorvik {

// A terminal's output; its payload is `TerminalOutput` (see
// EventSink::emit_output, which sinks with a byte path carry as bytes).
inline constexpr const char* kEventTerminalOutput = "mird-terminal-output";
inline constexpr const char* kEventTerminalCwd = "mird-terminal-cwd";
inline constexpr const char* kEventTerminalExit = "mird-terminal-exit";
inline constexpr const char* kEventTerminalStatus = "mird-terminal-status";
inline constexpr const char* kEventAgentStatus = "agent-status";

struct TerminalOutput {
  std::string id;
  std::string data;
};
struct CwdPayload {
  std::string id;
  std::string cwd;
};
struct TerminalExitEvent {
  std::string id;
  int32_t exit_code = 0;
};
// Sent once as a session's last event: running is always false and
// exit_code always 0 (the child's real code travels in TerminalExitEvent).
struct TerminalStatus {
  std::string id;
  bool running = false;
  int32_t exit_code = 0;
};
struct AgentStatusEvent {
  std::string id;
  std::string status;  // "working", "wait_input" or "idle"
  uint64_t silence_ms = 0;
  std::optional<std::string> tool;
};

Json to_json(const TerminalOutput& e);
Json to_json(const CwdPayload& e);
Json to_json(const TerminalExitEvent& e);
Json to_json(const TerminalStatus& e);
Json to_json(const AgentStatusEvent& e);

void emit_cwd(EventSink& sink, const CwdPayload& payload);
void emit_agent_status(EventSink& sink, const AgentStatusEvent& payload);

}  // namespace zorvik
