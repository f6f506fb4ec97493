/*
 * Resumes an agent's saved conversation and lists the agents' stored conversations. resume_command
 * checks the tool's session spec and the token, and builds the command line without starting
 * anything. resume_blocking then starts the terminal, reports its folder and drops the saved
 * entry. register_history_commands exposes both as tasks. Cheap checks run on the calling side,
 * and the spawn and the scan run on the runtime's blocking pool, which resolves the task.
 */
#include "history/history_commands.hpp"

#include <re2/re2.h>

#include "history/native_history.hpp"
#include "history/saved_sessions.hpp"
#include "runtime/runtime.hpp"
#include "terminal/events.hpp"

namespace zorvik {

std::variant<ToolCommand, std::string> resume_command(const ResumeRequest& req) {
  const ToolSessionSpec* spec = find_tool_session_spec(req.tool);
  if (!spec) return "Unknown tool: " + req.tool;
  // A spec row with an empty program names a tool that exists but cannot resume.
  if (spec->program.empty()) return "Tool '" + req.tool + "' does not support resume";
  const std::string bad_token = "Invalid session token format for tool '" + req.tool + "'";
  if (spec->token_pattern) {
    // Quiet turns a malformed row pattern into returned error text. PartialMatch succeeds on any
    // substring match, so a pattern limits the whole token only if it anchors itself.
    RE2 pattern(re2::StringPiece(spec->token_pattern->data(), spec->token_pattern->size()),
                RE2::Quiet);
    if (!pattern.ok()) return "Invalid token format pattern: " + pattern.error();
    if (!RE2::PartialMatch(req.token, pattern)) return bad_token;
  }
  // The token comes from a file on disk and becomes an argument: whatever a
  // row's pattern allows, it never reads as an option or spans lines.
  if (req.token.empty() || req.token[0] == '-' ||
      req.token.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
    return bad_token;

  // Arguments go in this order: resume_args, the token as one argument, then resume_tail_args. For
  // example, args {"--resume"}, token "abc" and no tail give program --resume abc.
  ToolCommand cmd;
  cmd.program = std::string(spec->program);
  for (auto a : spec->resume_args) cmd.args.emplace_back(a);
  cmd.args.push_back(req.token);
  for (auto a : spec->resume_tail_args) cmd.args.emplace_back(a);
  return cmd;
}

std::optional<std::string> resume_blocking(AppHandle& app, const TerminalModule& terminal,
                                           const ResumeRequest& req, ToolCommand command,
                                           const std::string& saved_dir) {
  TerminalLaunch launch;
  launch.session_id = req.session_id;
  launch.tool = req.tool;
  launch.command = std::move(command);
  launch.cwd = req.cwd;
  launch.cols = req.cols;
  launch.rows = req.rows;
  if (auto err = launch_terminal(app, terminal, launch)) return "Failed to resume: " + *err;

  // Reporting the folder and removing the saved entry are best effort. Their failures are
  // swallowed once the terminal has started, so the result is still success.
  if (!req.cwd.empty()) {
    try {
      emit_cwd(app.events(), CwdPayload{req.session_id, req.cwd});
    } catch (...) {
    }
  }
  try {
    remove_saved_session(saved_dir, req.entry_id);
  } catch (...) {
  }
  return std::nullopt;
}

void register_history_commands(CommandRegistry& r, const TerminalModule& terminal) {
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  // A task: the spawn looks the program up and forks, which must not hold the window.
  r.add(CommandRow::task_row(
      "mird_terminal_resume",
      {{"sessionId", T},
       {"savedSessionId", T},
       {"tool", T},
       {"sessionToken", T},
       {"cols", U},
       {"rows", U},
       {"cwd", T}},
      [terminal](Args a, CallContext ctx, Resolver resolve) {
        ResumeRequest req;
        // The keys cross over: "sessionId" is the saved entry being resumed, and "savedSessionId"
        // is the new terminal session's id.
        req.entry_id = a.text("sessionId");
        req.session_id = a.text("savedSessionId");
        req.tool = a.text("tool");
        req.token = a.text("sessionToken");
        req.cols = a.u16("cols");
        req.rows = a.u16("rows");
        req.cwd = a.text("cwd");
        // Validation runs before posting, so an unknown tool or malformed token fails at once
        // without using the blocking pool.
        auto cmd = resume_command(req);
        if (auto* err = std::get_if<std::string>(&cmd)) {
          resolve(Outcome::fail(*err));
          return;
        }
        AppHandle* app = ctx.app;
        app->runtime().post_blocking([app, terminal, req = std::move(req),
                                      cmd = std::get<ToolCommand>(std::move(cmd)),
                                      resolve]() mutable {
          Outcome out;
          // Catching here guarantees resolve runs even when the spawn throws.
          try {
            auto err = resume_blocking(*app, terminal, req, std::move(cmd), saved_sessions_dir());
            out = err ? Outcome::fail(*err) : Outcome::null();
          } catch (const std::exception& e) {
            out = Outcome::fail(std::string("Failed to resume: ") + e.what());
          }
          resolve(std::move(out));
        });
      }));

  r.add(CommandRow::task_row("get_native_history", {}, [](Args, CallContext ctx, Resolver resolve) {
    ctx.app->runtime().post_blocking([resolve] {
      Outcome out;
      try {
        Json rows = Json::array();
        // Every scanned row is converted; native_history_scan already caps, sorts and filters
        // them.
        for (const auto& row : native_history_scan()) rows.push_back(to_json(row));
        out = Outcome::of(std::move(rows));
      } catch (const std::exception& e) {
        out = Outcome::fail(std::string("History task join failed: ") + e.what());
      }
      resolve(std::move(out));
    });
  }));
}

}  // namespace zorvik
