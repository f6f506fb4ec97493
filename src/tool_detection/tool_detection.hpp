#pragma once
#include "common/json.hpp"
#include "core/command.hpp"

namespace zorvik {

// {"claude": bool, "qwen": ..., "openclaw": ..., "terminal": true}: which agent
// programs `which` finds on the PATH.
Json check_tools_installed();

// The module's row: check_tools_installed.
void register_tool_detection_commands(CommandRegistry& r);

}  // namespace zorvik
