/*
 * Builds the module state once and joins every module's command rows into one registry. The
 * constructor makes a single shared TerminalSessions and hands it to the MCP endpoints, so every
 * module reaches the same session table. register_program_commands passes that table, the hook
 * endpoint and the MCP endpoints to the modules that need them. The two callback makers capture
 * the sessions pointer, so the callbacks stay usable on other threads without touching
 * ProgramState.
 */
#include "server/program.hpp"

#include "agent_endpoints/hyper_agent.hpp"
#include "agent_endpoints/pane_start.hpp"
#include "dos_games/jsdos_bundles.hpp"
#include "files/fs_commands.hpp"
#include "history/history_commands.hpp"
#include "history/native_session_file.hpp"
#include "mcp_server/endpoint_registry.hpp"
#include "mcp_server/submit_command.hpp"
#include "multi_agent_protocol/mode_commands.hpp"
#include "open_url/open_url.hpp"
#include "pasted_images/pasted_images.hpp"
#include "remote/port_probe.hpp"
#include "secrets/password_store.hpp"
#include "skills/skill_files.hpp"
#include "tasks/task_store.hpp"
#include "terminal/terminal_commands.hpp"
#include "tool_detection/tool_detection.hpp"
#include "window_commands/window_commands.hpp"

namespace zorvik {

// `sessions` is declared before `mcp` in ProgramState, so it is already built when `mcp` receives
// it here; reordering those members would hand McpEndpoints an empty pointer.
ProgramState::ProgramState(boost::asio::io_context& io)
    : sessions(std::make_shared<TerminalSessions>()),
      mcp(std::make_unique<McpEndpoints>(io, sessions)),
      files(make_files_module()) {}

// Defaulted here rather than in the header because destroying the unique_ptr<McpEndpoints> needs
// the complete type, which only this file includes.
ProgramState::~ProgramState() = default;

std::function<void(std::string_view, std::string_view)> terminal_key_writer(ProgramState& state) {
  // The lambda copies the shared_ptr, so the session table stays alive for as long as the socket
  // keeps the writer, even from another thread.
  return [sessions = state.sessions](std::string_view id, std::string_view bytes) {
    // A key for a session that has ended is dropped, as the command's
    // rejection is ignored.
    (void)write_terminal_input(*sessions, std::string(id), std::string(bytes), true);
  };
}

std::function<bool()> any_terminal_runs_program(ProgramState& state) {
  // The same copy of the sessions pointer keeps the close guard valid for as long as the window
  // holds it.
  return [sessions = state.sessions] { return any_session_runs_program(*sessions, std::nullopt); };
}

void register_program_commands(CommandRegistry& r, ProgramState& state) {
  register_window_commands(r);
  // One TerminalModule is built and shared, so the terminal and history commands see the same
  // sessions, hook endpoint and pane-start half of the MCP endpoints.
  const TerminalModule terminal{state.sessions, &state.hook, pane_start_front_half(*state.mcp)};
  register_terminal_commands(r, terminal);
  register_submit_line_command(r, state.sessions);
  register_history_commands(r, terminal);
  register_native_session_commands(r);
  register_port_probe_command(r);
  register_tool_detection_commands(r);
  register_fs_commands(r, state.files);
  register_task_commands(r);
  register_pasted_image_command(r);
  register_jsdos_bundle_commands(r);
  register_password_commands(r);
  register_open_url_command(r);
  register_skill_commands(r);
  register_multi_agent_mode_commands(r);
  // The hyper-agent commands get the same MCP endpoints whose pane-start half the terminal module
  // already holds.
  register_hyper_agent_commands(r, *state.mcp);
}

}  // namespace zorvik
