/*
 * Turns each terminal event payload into a JSON object keyed by its field names, and sends the
 * working-folder and agent-status payloads to an event sink under their event names.
 */
#include "terminal/events.hpp"

namespace zorvik {

Json to_json(const TerminalOutput& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["data"] = e.data;
  return j;
}

Json to_json(const CwdPayload& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["cwd"] = e.cwd;
  return j;
}

Json to_json(const TerminalExitEvent& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["exit_code"] = e.exit_code;
  return j;
}

Json to_json(const TerminalStatus& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["running"] = e.running;
  j["exit_code"] = e.exit_code;
  return j;
}

Json to_json(const AgentStatusEvent& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["status"] = e.status;
  j["silence_ms"] = e.silence_ms;
  // A missing tool is written as null rather than left out, so every agent-status object carries
  // the same four keys.
  if (e.tool)
    j["tool"] = *e.tool;
  else
    j["tool"] = nullptr;
  return j;
}

void emit_cwd(EventSink& sink, const CwdPayload& payload) {
  sink.emit(kEventTerminalCwd, to_json(payload));
}

void emit_agent_status(EventSink& sink, const AgentStatusEvent& payload) {
  sink.emit(kEventAgentStatus, to_json(payload));
}

}  // namespace zorvik
