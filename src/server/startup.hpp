#pragma once
// Process start-up: the web view's environment defaults, the login shell's
// PATH, the set-up step and the main-window watchdog.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {

struct AppHandle;
struct ProgramState;

// Sets GDK_BACKEND, WEBKIT_DISABLE_COMPOSITING_MODE and
// WEBKIT_DISABLE_DMABUF_RENDERER, each only when it is not set at all.
void apply_environment_defaults();

// The command text given to `shell` with "-ilc". The value is printed between
// two markers so that whatever the login scripts print around it is ignored.
std::string login_shell_path_command(const std::string& shell);
inline constexpr const char* kPathBeginMarker = "__ZORVIK_PATH_BEGIN__";
inline constexpr const char* kPathEndMarker = "__ZORVIK_PATH_END__";

// Runs `shell -ilc <command>` (stdin empty, in a session of its own) and
// returns the PATH it reports, or nothing when it failed, printed no usable
// value or did not finish within `timeout` (its process group is killed).
// The shell gets `env` ("NAME=value" entries), or this process's environment
// when none is given.
std::optional<std::string> login_shell_path(const std::string& shell,
                                            std::chrono::milliseconds timeout,
                                            const std::vector<std::string>* env = nullptr);

// Replaces PATH for the process with the login shell's, or changes nothing.
void login_shell_path_import(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The same import, run beside the window's start-up: `start` asks the login
// shell on a thread of its own (with a copy of the environment taken here, so
// nothing reads the environment while the main thread may change it), and
// `apply` waits for the answer and sets PATH on the calling thread. Call
// `apply` before anything starts a child that should see the imported PATH.
class LoginShellPathImport {
 public:
  explicit LoginShellPathImport(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~LoginShellPathImport();  // waits for the thread when `apply` was not called
  LoginShellPathImport(const LoginShellPathImport&) = delete;
  LoginShellPathImport& operator=(const LoginShellPathImport&) = delete;
  void apply();

 private:
  std::optional<std::string> result_;
  std::thread thread_;
  bool applied_ = false;
};

// The set-up step, run once on the main thread before the event loop.
void app_setup(AppHandle& app, ProgramState& state);

inline constexpr const char* kWatchdogLine =
    "[main-window] frontend never called show_main_window after 3s \xE2\x80\x94 forcing reveal "
    "(likely "
    "WebView render failure)\n";

// Sleeps `delay`, then shows and focuses "main" if it is still hidden.
void start_main_window_watchdog(AppHandle& app,
                                std::chrono::milliseconds delay = std::chrono::seconds(3));

}  // namespace zorvik
