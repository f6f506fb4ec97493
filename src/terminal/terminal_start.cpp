/*
 * Carries mird_terminal_start from the page's arguments to a running child. The row's handler
 * builds a TerminalStartRequest. For agent-grid panes of the three registered tools, when a front
 * half exists, it first hands the request to the front half, which later calls start with its
 * PaneStartPrep. run_start posts terminal_start_blocking on the blocking pool and resolves the
 * command with its outcome. terminal_start_blocking builds the command line, retires any older
 * session under the id, calls launch_terminal to fill a PtySpawnRequest for the spawn core, and
 * then emits the working folder; each failure path runs the prep's on_session_end.
 */
#include "terminal/terminal_start.hpp"

#include <filesystem>
#include <thread>

#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "runtime/runtime.hpp"
#include "terminal/events.hpp"
#include "terminal/pty.hpp"
#include "terminal/session_threads.hpp"
#include "terminal/spawn.hpp"

namespace zorvik {

namespace {

void log_terminal(const std::string& text) {
  log_raw("[Mird Terminal] " + text + "\n");
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

bool program_on_path(const std::string& name) {
  auto r = run_and_capture({"which", name});
  // True only when which ran and exited with status 0; a failure to run it at all counts as the
  // program being absent.
  return r && r->status == 0;
}

}  // namespace

bool needs_pane_mcp_registration(const TerminalStartRequest& r) {
  return is_agent_grid_pane(r.session_id) && r.tool &&
         (*r.tool == "claude" || *r.tool == "codex" || *r.tool == "gemini");
}

std::optional<std::string> launch_terminal(AppHandle& app, const TerminalModule& terminal,
                                           const TerminalLaunch& launch,
                                           std::optional<std::string>* started_in) {
  std::optional<std::string> dir;
  std::error_code ec;
  // The requested folder is used only when it is non-empty and an existing directory; the error
  // code keeps is_directory from throwing. Otherwise the home directory is used, decoded lossily
  // into UTF-8, and with no home the child gets no folder at all.
  if (launch.cwd && !launch.cwd->empty() && std::filesystem::is_directory(*launch.cwd, ec)) {
    dir = launch.cwd;
  } else if (std::string home = home_dir(); !home.empty()) {
    dir = utf8::decode_lossy(home);
  }

  const ToolCommand& cmd = launch.command;
  log_terminal("Starting tool=" + debug_optional(launch.tool) +
               ", cmd=" + escape_control(cmd.program) + ", args=" + debug_list(cmd.args) +
               ", cwd=" + debug_optional(dir));

  PtySpawnRequest sr;
  sr.session_id = launch.session_id;
  sr.sessions = terminal.sessions;
  sr.program = cmd.program;
  sr.args = cmd.args;
  sr.cwd = dir;
  sr.cols = launch.cols;
  sr.rows = launch.rows;
  sr.tool = launch.tool;
  sr.theme_mode = launch.theme_mode;
  sr.locale = launch.locale;
  // Without a hook endpoint the port stays 0 and the token empty.
  if (terminal.hook) {
    sr.hook_port = terminal.hook->port.load();
    sr.hook_token = terminal.hook->token;
  }
  sr.extra_env = cmd.extra_env;
  sr.secret_for_fd3 = cmd.password_for_fd3;
  sr.notice = launch.notice;
  sr.interactive_shell = cmd.interactive_shell;
  sr.on_session_end = launch.on_session_end;
  // started_in is written only after a successful spawn, so on failure the caller's value is left
  // unchanged.
  if (auto err = spawn_pty_session(app, sr)) return err;
  if (started_in) *started_in = dir;
  return std::nullopt;
}

std::optional<std::string> terminal_start_blocking(AppHandle& app, const TerminalModule& terminal,
                                                   const TerminalStartRequest& req,
                                                   const PaneStartPrep& prep) {
  const std::optional<PaneMcpInjection>& inj = prep.injection;
  ToolCommand cmd;
  // The "remote" key builds an ssh line from tool_data, running which to learn whether sshpass is
  // installed.
  if (req.tool && *req.tool == "remote") {
    auto remote = remote_command(req.tool_data, program_on_path);
    if (auto* err = std::get_if<std::string>(&remote)) {
      // Nothing has been spawned or replaced at this point, so the prep's cleanup is the only
      // thing to run.
      if (prep.on_session_end) prep.on_session_end();
      return *err;  // nothing else touched yet
    }
    cmd = std::get<ToolCommand>(std::move(remote));
  } else {
    cmd = tool_command(req.tool, req.session_id, inj);
  }

  // End an older session under this id. It is retired first, so none of its
  // late events reaches the pane the new session is about to take over.
  {
    auto old = terminal.sessions->take(req.session_id, [&](PtySession& taken) {
      log_terminal("Killing existing session " + escape_control(req.session_id) + " for restart");
      if (taken.life) taken.life->retire();
      if (taken.kill_tx) taken.kill_tx->send();
    });
    // The pause happens only when an older session was taken, giving it kRestartGrace (200 ms) to
    // close before the new child opens its terminal.
    if (old) std::this_thread::sleep_for(kRestartGrace);
  }

  TerminalLaunch launch;
  launch.session_id = req.session_id;
  launch.tool = req.tool;
  launch.command = std::move(cmd);
  launch.cwd = req.cwd;
  launch.cols = req.cols;
  launch.rows = req.rows;
  launch.theme_mode = req.theme_mode;
  launch.locale = req.locale;
  launch.notice = prep.notice;
  launch.on_session_end = prep.on_session_end;
  std::optional<std::string> dir;
  // The spawn core may already have run on_session_end if it failed after its child started;
  // running it again here relies on it being safe to repeat.
  if (auto err = launch_terminal(app, terminal, launch, &dir)) {
    // No session holds the pane's files now.
    if (prep.on_session_end) prep.on_session_end();
    return "Failed to spawn PTY: " + *err;
  }

  // The folder event is sent only when a folder was chosen. A throw while emitting is swallowed
  // because the session is already running and the start counts as succeeded.
  if (dir) {
    try {
      emit_cwd(app.events(), CwdPayload{req.session_id, *dir});
    } catch (...) {
    }
  }
  return std::nullopt;
}

namespace {

// req and prep are moved into the posted task, which owns them until it resolves. Any throw from
// the start becomes a failed outcome, so resolve is called once on every path.
void run_start(AppHandle* app, const TerminalModule& terminal, TerminalStartRequest req,
               PaneStartPrep prep, const Resolver& resolve) {
  app->runtime().post_blocking(
      [app, terminal, req = std::move(req), prep = std::move(prep), resolve] {
        Outcome out;
        try {
          auto err = terminal_start_blocking(*app, terminal, req, prep);
          out = err ? Outcome::fail(*err) : Outcome::null();
        } catch (const std::exception& e) {
          out = Outcome::fail(std::string("Spawn task join failed: ") + e.what());
        } catch (...) {
          out = Outcome::fail("Spawn task join failed: unknown error");
        }
        resolve(std::move(out));
      });
}

}  // namespace

CommandRow terminal_start_row(const TerminalModule& terminal) {
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  std::vector<ArgSpec> args = {{"sessionId", T},    {"tool", T, true}, {"toolData", T, true},
                               {"cols", U},         {"rows", U},       {"themeMode", T, true},
                               {"locale", T, true}, {"cwd", T, true}};
  return CommandRow::task_row(
      "mird_terminal_start", std::move(args),
      [terminal](Args args, CallContext ctx, Resolver resolve) {
        TerminalStartRequest req;
        req.session_id = args.text("sessionId");
        req.tool = args.opt_text("tool");
        req.tool_data = args.opt_text("toolData");
        req.cols = args.u16("cols");
        req.rows = args.u16("rows");
        req.theme_mode = args.opt_text("themeMode");
        req.locale = args.opt_text("locale");
        req.cwd = args.opt_text("cwd");
        AppHandle* app = ctx.app;

        const PaneStartFrontHalf& front = terminal.pane_start_front_half;
        // Starts that need no MCP registration, or a module without a front half, go straight to
        // the blocking pool with an empty prep.
        if (!front || !needs_pane_mcp_registration(req)) {
          run_start(app, terminal, std::move(req), PaneStartPrep{}, resolve);
          return;
        }
        // The front half keeps `req` alive as long as it needs it.
        auto shared_req = std::make_shared<TerminalStartRequest>(std::move(req));
        // If the front half fails it calls resolve itself and never calls start, so run_start is
        // not reached and no terminal starts.
        front(
            *shared_req, ctx,
            [app, terminal, shared_req, resolve](PaneStartPrep prep) {
              run_start(app, terminal, *shared_req, std::move(prep), resolve);
            },
            resolve);
      });
}

}  // namespace zorvik
