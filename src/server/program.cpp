#include "server/program.hpp"

#include "bundles/jsdos_bundles.hpp"
#include "bundles/pasted_images.hpp"
#include "files/open_url.hpp"
#include "history/native_session_file.hpp"
#include "mcp_server/endpoint_registry.hpp"
#include "remote/port_probe.hpp"
#include "secrets/password_store.hpp"
#include "terminal/terminal_commands.hpp"
#include "tool_detection/tool_detection.hpp"
#include "window/window_commands.hpp"

namespace zorvik {

ProgramState::ProgramState(boost::asio::io_context& io)
    : sessions(std::make_shared<TerminalSessions>()),
      mcp(std::make_unique<McpEndpoints>(io, sessions)) {}

ProgramState::~ProgramState() = default;

void register_program_commands(CommandRegistry& r, ProgramState& state) {
  register_window_commands(r);
  register_terminal_commands(r, TerminalModule{state.sessions, &state.hook});
  register_native_session_commands(r);
  register_port_probe_command(r);
  register_tool_detection_commands(r);
  register_pasted_image_command(r);
  register_jsdos_bundle_commands(r);
  register_password_commands(r);
  register_open_url_command(r);
  register_pending_commands(r);
}

}  // namespace zorvik
