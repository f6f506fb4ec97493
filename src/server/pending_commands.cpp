// The commands whose owners are not built yet, in the order they will land.
// When a module lands it declares its rows itself and they leave this list.
#include "server/program.hpp"

namespace zorvik {

// Declares each pending command's name, its arguments as key and type pairs, and whether it runs
// on the main thread or as a task, then adds the rows to the registry.
void register_pending_commands(CommandRegistry& r) {
  // One-letter aliases keep each row short enough to read as name, argument list and run mode; T,
  // U, B and L are argument types, M and K are run modes.
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  constexpr auto B = ArgType::Bytes;
  constexpr auto L = ArgType::TextList;
  constexpr auto M = Runs::MainThread;
  constexpr auto K = Runs::Task;
  // Rows are registered in array order. mird_terminal_resume takes seven arguments, with cols and
  // rows as 16-bit numbers; write_skill_file's bytes and enable_multi_agent_mode's tools are the
  // only non-text arguments.
  const CommandRow rows[] = {
      CommandRow::pending("mird_terminal_resume",
                          {{"sessionId", T},
                           {"savedSessionId", T},
                           {"tool", T},
                           {"sessionToken", T},
                           {"cols", U},
                           {"rows", U},
                           {"cwd", T}},
                          M),
      CommandRow::pending("get_native_history", {}, K),
      CommandRow::pending("start_fs_watcher", {{"path", T}}, M),
      CommandRow::pending("stop_fs_watcher", {}, M),
      CommandRow::pending("list_drives", {}, M),
      CommandRow::pending("list_directory", {{"path", T}}, M),
      CommandRow::pending("show_in_folder", {{"path", T}}, M),
      CommandRow::pending("fs_delete", {{"path", T}}, M),
      CommandRow::pending("fs_rename", {{"path", T}, {"newName", T}}, M),
      CommandRow::pending("fs_paste", {{"action", T}, {"srcPath", T}, {"targetDir", T}}, M),
      CommandRow::pending("load_tasks", {}, M),
      CommandRow::pending("save_tasks", {{"data", T}}, M),
      CommandRow::pending("check_skill_installed", {{"name", T}}, M),
      CommandRow::pending("write_skill_file", {{"relPath", T}, {"bytes", B}}, M),
      CommandRow::pending("check_lumzid_report_exists", {}, M),
      CommandRow::pending("check_lumzid_report_mtime", {}, M),
      CommandRow::pending("enable_multi_agent_mode", {{"workspace", T}, {"tools", L}}, K),
      CommandRow::pending("disable_multi_agent_mode", {{"workspace", T}}, M),
      CommandRow::pending("start_hyper_agent_server", {}, K),
      CommandRow::pending("get_hyper_agent_endpoint", {}, K),
  };
  // This loop does no duplicate check of its own; every row goes to CommandRegistry::add as
  // written.
  for (const auto& row : rows) r.add(row);
}

}  // namespace zorvik
