// zorvik-cli: one window whose interface is the embedded page.
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "agent_mcp_config/pane_files.hpp"
#include "app_window/gtk_shell.hpp"
#include "common/log.hpp"
#include "common/resource_limits.hpp"
#include "core/dispatcher.hpp"
#include "mcp_server/status_report.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "server/startup.hpp"
#include "tasks/task_store.hpp"
#include "terminal/session_child.hpp"

namespace {

struct ContextJob {
  std::optional<zorvik::shell::AppContext> context;
  std::string error;
};

// Builds the application context on a thread with an 8 MiB stack and waits
// for it. Exits with 101 when the thread cannot start or the build fails.
zorvik::shell::AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<ContextJob*>(data);
        try {
          j->context = zorvik::shell::build_app_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        } catch (...) {
          j->error = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 job.error.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  return *job.context;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto err = zorvik::raise_open_file_limit()) zorvik::log_line("[startup]", *err);
  zorvik::ignore_file_size_signal();
  zorvik::apply_environment_defaults();
  if (argc >= 2 && std::strcmp(argv[1], "mcp-status") == 0) {
    int code = zorvik::print_mcp_status(std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    _exit(code);
  }

  // The login shell is asked beside the window's start-up (the report above
  // starts no program and does not need it); its PATH is in place before
  // set-up, the first step that starts or looks up programs.
  zorvik::LoginShellPathImport path_import;

  // Per-pane MCP files that instances no longer running left behind.
  zorvik::cleanup_pane_mcp_files();
  // Temporary files of task saves that were killed midway.
  zorvik::remove_stale_task_temp_files();

  auto runtime = std::make_unique<zorvik::Runtime>();
  auto state = std::make_unique<zorvik::ProgramState>(runtime->io());
  auto shell = std::make_unique<zorvik::shell::GtkShell>(*runtime);
  auto dispatcher = std::make_unique<zorvik::Dispatcher>(*shell);
  zorvik::register_program_commands(*dispatcher, *state);
  shell->set_dispatcher(dispatcher.get());
  shell->set_terminal_input(zorvik::terminal_key_writer(*state));
  shell->set_close_guard(zorvik::any_terminal_runs_program(*state));

  zorvik::shell::AppContext context = build_context_on_big_stack();

  std::string error;
  if (!shell->init(&argc, &argv, error)) {
    std::fprintf(stderr, "Error: error while running the application: %s\n", error.c_str());
    std::fflush(stderr);
    _exit(1);
  }
  shell->create_main_window(context);
  path_import.apply();
  zorvik::app_setup(*shell, *state);
  // Asked to end by a signal, the program ends as through window_close.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer app) -> gboolean {
          static_cast<zorvik::shell::GtkShell*>(app)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        shell.get());
  }
  int code = shell->run();

  // Every terminal session ends with the program, every process of it, also
  // one that ignores the hangup; then the files through which the panes'
  // agents found their endpoints go (a Gemini CLI started later would still
  // load a pane's linked extension). Beyond that nothing runs at exit: the
  // manifests stay, and no destructor races the session threads.
  zorvik::end_all_session_children();
  zorvik::remove_instance_pane_files();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
