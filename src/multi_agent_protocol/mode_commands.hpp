#pragma once
// The agent grid's two mode commands: the page announces the folder its
// agents work in and withdraws it again. The native side keeps no state for
// them; each pane registers its own endpoint when it starts.
#include "core/command.hpp"

namespace zorvik {

// {ok: true, warnings: []}, the answer of both commands.
Json multi_agent_mode_report();

void register_multi_agent_mode_commands(CommandRegistry& r);

}  // namespace zorvik
