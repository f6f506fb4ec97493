// Binds every command body of this build to the dispatcher. Each concern
// registers its own commands; one line per module.
#include "server/dispatcher.hpp"
#include "server/window_commands.hpp"
#include "terminal/terminal_commands.hpp"

namespace zorvik {

void register_all_commands(Dispatcher& d) {
  register_window_commands(d);
  register_terminal_commands(d);
}

}  // namespace zorvik
