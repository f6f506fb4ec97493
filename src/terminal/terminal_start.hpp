#pragma once
// `mird_terminal_start`: turns a tab's or pane's tool key into a command line,
// ends an older session under the same id, spawns the new one and reports its
// working directory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "hook_server/hook_endpoint.hpp"
#include "terminal/sessions.hpp"
#include "terminal/tool_table.hpp"

namespace zorvik {

struct TerminalStartRequest {
  std::string session_id;
  std::optional<std::string> tool;
  std::optional<std::string> tool_data;
  uint16_t cols = 0, rows = 0;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  std::optional<std::string> cwd;
};

// Claude Code, Codex and Gemini CLI in a pane of an agent grid get an MCP
// registration prepared before they start.
bool needs_pane_mcp_registration(const TerminalStartRequest& request);

// What the multi-agent front half prepared for one pane's start.
struct PaneStartPrep {
  std::optional<PaneMcpInjection> injection;  // none: the agent starts without its pane tools
  std::optional<std::string> notice;          // why, in one line shown in the pane
  // Removes the files the registration wrote, once the pane's session has
  // ended (or its start failed). Safe to run more than once.
  std::function<void()> on_session_end;
};

// The multi-agent front half of `mird_terminal_start`. It runs on the
// command's runtime task for every start that `needs_pane_mcp_registration`,
// and ends either by calling `start` exactly once with what it prepared,
// which runs the terminal start on the blocking pool and answers the page,
// or by calling `fail` with an error text (no terminal is started then).
// `request` stays valid while `start` is held. Without a front half, such
// starts run with no injection.
using PaneStartFrontHalf =
    std::function<void(const TerminalStartRequest& request, const CallContext& ctx,
                       std::function<void(PaneStartPrep)> start, Resolver fail)>;

// What the terminal module works with, handed to it when its rows are
// declared: its session registry, where agent children report hooks, and the
// multi-agent front half of its start (none: panes start without one).
struct TerminalModule {
  std::shared_ptr<TerminalSessions> sessions;
  const HookEndpoint* hook = nullptr;
  PaneStartFrontHalf pane_start_front_half = nullptr;
};

// What every terminal start spawns once its command line is known.
struct TerminalLaunch {
  std::string session_id;
  std::optional<std::string> tool;
  ToolCommand command;
  std::optional<std::string> cwd;  // used when it names an existing folder, else home
  uint16_t cols = 0, rows = 0;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  std::optional<std::string> notice;     // see PtySpawnRequest
  std::function<void()> on_session_end;  // see PtySpawnRequest
};

// Chooses the working folder, spawns through the spawn core with the hook
// endpoint's port and secret, and records the session. Blocks (runs `which`
// and forks): call it on the blocking pool. Nothing on success (the folder
// the child started in goes to `started_in`), else the spawn core's error
// text, unframed.
std::optional<std::string> launch_terminal(AppHandle& app, const TerminalModule& terminal,
                                           const TerminalLaunch& launch,
                                           std::optional<std::string>* started_in = nullptr);

// The blocking terminal start; nothing on success, else the error text.
std::optional<std::string> terminal_start_blocking(AppHandle& app, const TerminalModule& terminal,
                                                   const TerminalStartRequest& request,
                                                   const PaneStartPrep& prep = {});

// The `mird_terminal_start` row (one of the terminal module's rows).
CommandRow terminal_start_row(const TerminalModule& terminal);

// How long a restart gives the older session to close before spawning.
inline constexpr std::chrono::milliseconds kRestartGrace{200};

}  // namespace zorvik
