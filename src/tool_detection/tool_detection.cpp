/*
 * Asks `which` about each of seven agent program names, builds a JSON object mapping each name to
 * whether it was found, adds "terminal" as always true, and serves the object as a main-thread
 * command.
 */
#include "tool_detection/tool_detection.hpp"

#include "common/process.hpp"

namespace zorvik {

Json check_tools_installed() {
  static const char* const kTools[] = {"claude", "qwen",   "hermes",  "opencode",
                                       "codex",  "gemini", "openclaw"};
  Json result = Json::object();
  for (const char* tool : kTools) {
    auto status = run_quiet({"which", tool});
    // A status with no value counts as not installed, the same as a nonzero exit.
    result[tool] = status.has_value() && *status == 0;
  }
  result["terminal"] = true;
  return result;
}

void register_tool_detection_commands(CommandRegistry& r) {
  r.add(CommandRow::main_thread("check_tools_installed", {}, [](const Args&, const CallContext&) {
    return Outcome::of(check_tools_installed());
  }));
}

}  // namespace zorvik
