#pragma once
// The composition root: the modules' state, made once before the event loop
// and never replaced, and the one place that joins the modules' command rows.
// Nothing outside src/server (and the two programs' main files) includes it.
#include <functional>
#include <memory>
#include <string_view>

#include "core/command.hpp"
#include "files/fs_commands.hpp"
#include "hook_server/hook_endpoint.hpp"

namespace boost::asio {
class io_context;
}

namespace zorvik {

class McpEndpoints;
class TerminalSessions;

// Held through pointers so that the programs' main files do not recompile
// when a module's state changes.
struct ProgramState {
  explicit ProgramState(boost::asio::io_context& io);
  ~ProgramState();
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  std::shared_ptr<TerminalSessions> sessions;
  HookEndpoint hook;
  std::unique_ptr<McpEndpoints> mcp;
  FilesModule files;
};

// Registers every module's rows.
void register_program_commands(CommandRegistry& r, ProgramState& state);

// Types bytes into a terminal session from any thread: what the page's
// terminal socket calls for each key, without a reply.
std::function<void(std::string_view id, std::string_view bytes)> terminal_key_writer(
    ProgramState& state);

// Whether a terminal session runs a program that closing the window would
// end (the window's close guard).
std::function<bool()> any_terminal_runs_program(ProgramState& state);

}  // namespace zorvik
