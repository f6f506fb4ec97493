#pragma once
#include "common/json.hpp"
#include "server/dispatcher.hpp"

namespace zorvik {

// {"claude": bool, "qwen": ..., "openclaw": ..., "terminal": true}: which agent
// programs `which` finds on the PATH.
Json check_tools_installed();

void register_tool_detection_commands(Dispatcher& d);

}  // namespace zorvik
