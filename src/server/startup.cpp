#include "server/startup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "common/env.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "core/app_handle.hpp"
#include "hook_installer/hook_installer.hpp"
#include "hook_server/hook_server.hpp"
#include "server/program.hpp"
#include "terminal/activity.hpp"
#include "terminal/sessions.hpp"

extern char** environ;

namespace zorvik {

void apply_environment_defaults() {
  const char* defaults[][2] = {{"GDK_BACKEND", "x11"},
                               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                               {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  for (auto& [name, value] : defaults) set_env_value(name, value, /*overwrite=*/false);
}

std::string login_shell_path_command(const std::string& shell) {
  std::string name = std::filesystem::path(shell).filename().string();
  std::string begin = kPathBeginMarker, end = kPathEndMarker;
  if (name == "fish")
    return "printf '%s' '" + begin + "'; string join : -- $PATH; printf '%s' '" + end + "'";
  return "printf '%s%s%s' '" + begin + "' \"$PATH\" '" + end + "'";
}

std::optional<std::string> login_shell_path(const std::string& shell,
                                            std::chrono::milliseconds timeout,
                                            const std::vector<std::string>* env) {
  std::string command = login_shell_path_command(shell);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A session of its own: no controlling terminal to grab, and one group to kill.
  SpawnAttr attr(POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {shell, "-ilc", command};
  CVector argv(args);
  std::optional<CVector> envp;
  if (env) envp.emplace(*env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, shell.c_str(), &fa.fa, &attr.attr, argv.ptrs.data(),
                       envp ? envp->ptrs.data() : environ);
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return std::nullopt;
  }

  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  bool reaped = false;
  bool eof = false;
  int status = 0;
  char buf[4096];
  // Read until the shell has ended and its output is drained. A login script
  // may leave a background job holding the pipe open, so once the shell is
  // reaped and the value is complete, the rest is not waited for.
  while (!(reaped && (eof || output.find(kPathEndMarker) != std::string::npos))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    if (!eof) {
      pollfd p{out_pipe[0], POLLIN, 0};
      int pr = poll(&p, 1, 20);
      if (pr > 0) {
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n > 0) {
          output.append(buf, static_cast<size_t>(n));
          if (output.size() > (1u << 20)) {  // no PATH is a megabyte long
            timed_out = true;
            break;
          }
        } else if (n == 0 || errno != EINTR) {
          eof = true;
        }
      }
    } else if (!reaped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) reaped = true;
    }
  }
  close(out_pipe[0]);
  // A shell that hangs goes, with every job of its session.
  if (timed_out) kill(-pid, SIGKILL);
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  std::string text = utf8::decode_lossy(output);
  auto b = text.find(kPathBeginMarker);
  if (b == std::string::npos) return std::nullopt;
  b += std::strlen(kPathBeginMarker);
  auto e = text.find(kPathEndMarker, b);
  if (e == std::string::npos) return std::nullopt;
  std::string value(utf8::trim_ascii(std::string_view(text).substr(b, e - b)));
  if (value.empty() || value.find(':') == std::string::npos) return std::nullopt;
  return value;
}

void login_shell_path_import(std::chrono::milliseconds timeout) {
  LoginShellPathImport(timeout).apply();
}

LoginShellPathImport::LoginShellPathImport(std::chrono::milliseconds timeout) {
  std::string shell = env_nonempty("SHELL").value_or("/bin/sh");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto ask = [this, shell = std::move(shell), env = std::move(env), timeout] {
    try {
      result_ = login_shell_path(shell, timeout, &env);
    } catch (...) {
      // Any failure leaves PATH as it is.
    }
  };
  try {
    thread_ = std::thread(ask);
  } catch (const std::system_error&) {
    ask();  // no thread to spare: ask here, as before
  }
}

LoginShellPathImport::~LoginShellPathImport() {
  if (thread_.joinable()) thread_.join();
}

void LoginShellPathImport::apply() {
  if (thread_.joinable()) thread_.join();
  if (applied_) return;
  applied_ = true;
  if (result_) set_env_value("PATH", *result_);
}

void app_setup(AppHandle& app, ProgramState& state) {
  // Each step runs even when the one before it failed; set-up never fails.
  try {
    install_agent_hooks();
  } catch (...) {
    // install_agent_hooks logs its own failures.
  }
  // An agent's hooks say when its turns run: the session's record keeps it,
  // for send_to_pane and the page's typing to see whether a line started one.
  state.hook.on_status = [sessions = state.sessions](const std::string& id,
                                                     const std::string& status) {
    const auto now = std::chrono::steady_clock::now();
    sessions->with(id, [&](PtySession* s) {
      if (s) s->update_activity([&](PaneActivity& a) { record_hook_status(a, status, now); });
      return 0;
    });
  };
  try {
    start_hook_server(app, state.hook);
  } catch (...) {
    // start_hook_server logs its own failures; the hook port stays 0.
  }
  start_main_window_watchdog(app);
}

void start_main_window_watchdog(AppHandle& app, std::chrono::milliseconds delay) {
  try {
    std::thread([&app, delay] {
      std::this_thread::sleep_for(delay);
      app.run_on_main([&app] {
        auto w = app.window("main");
        if (!w) return;
        if (w->is_visible().value_or(false)) return;
        log_raw(kWatchdogLine);
        w->show();
        w->focus();
      });
    }).detach();
  } catch (const std::exception&) {
    // Set-up goes on without the watchdog.
  }
}

}  // namespace zorvik
