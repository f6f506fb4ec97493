// Binds every command body of this build to the dispatcher. Each concern
// registers its own commands; one line per module.
#include "files/open_url.hpp"
#include "history/native_session_file.hpp"
#include "server/dispatcher.hpp"
#include "server/window_commands.hpp"
#include "terminal/terminal_commands.hpp"
#include "tool_detection/tool_detection.hpp"

namespace zorvik {

void register_all_commands(Dispatcher& d) {
  register_window_commands(d);
  register_terminal_commands(d);
  register_tool_detection_commands(d);
  register_native_session_commands(d);
  register_open_url_command(d);
}

}  // namespace zorvik
