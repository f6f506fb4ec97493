/*
 * Registers the agent grid's enable and disable commands, which both answer the same fixed report.
 * Enable checks only that the workspace names a directory; disable does not read its argument.
 */
#include "multi_agent_protocol/mode_commands.hpp"

#include <filesystem>

namespace zorvik {

Json multi_agent_mode_report() {
  Json report = Json::object();
  report["ok"] = true;
  report["warnings"] = Json::array();
  return report;
}

void register_multi_agent_mode_commands(CommandRegistry& r) {
  constexpr auto T = ArgType::Text;
  constexpr auto L = ArgType::TextList;
  r.add(CommandRow::task_row(
      "enable_multi_agent_mode", {{"workspace", T}, {"tools", L}},
      [](Args a, CallContext, Resolver resolve) {
        const std::string workspace = a.text("workspace");
        std::error_code ec;
        // Follows links; a path with a NUL byte or any failed query is "no".
        bool dir = workspace.find('\0') == std::string::npos &&
                   std::filesystem::is_directory(workspace, ec) && !ec;
        resolve(dir ? Outcome::of(multi_agent_mode_report())
                    : Outcome::fail("workspace is not a directory: " + workspace));
      }));
  r.add(CommandRow::main_thread(
      "disable_multi_agent_mode", {{"workspace", T}},
      [](const Args&, const CallContext&) { return Outcome::of(multi_agent_mode_report()); }));
}

}  // namespace zorvik
