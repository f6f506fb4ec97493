#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the window, the application
// and asset URI schemes, the page bridge and the plugin commands. Only the
// main thread touches anything here, except `emit` and `run_on_main`.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"

namespace zorvik::shell {

// The fixed description of the program that the shell needs before it opens
// anything: identity, the window "main", and the embedded page.
struct AppContext {
  std::string product_name = "Zorvik CLI";
  std::string version = ZORVIK_VERSION;
  std::string description = "Lightweight Multi-layer AI CLI Terminal";
  std::string package_name = "zorvik-cli";
  std::string identifier;
  std::string main_label = "main";
  std::string main_url = "zorvik://app/index.html";
  double width = 1600.0, height = 900.0;
  int min_width = 900, min_height = 600;
  size_t asset_count = 0;
};

// Builds the context; throws when the embedded page is unusable.
AppContext build_app_context();

inline constexpr const char* kCloseRequestedEvent = "window-close-requested";

class GtkShell final : public AppHandle, public EventSink {
 public:
  explicit GtkShell(Runtime& runtime);
  ~GtkShell() override;

  // gtk_init and the web context; false with `error` filled on failure.
  bool init(int* argc, char*** argv, std::string& error);
  void set_dispatcher(Dispatcher* d);
  // Where keys typed into a terminal go when they come over the page's
  // terminal socket (not through the main thread). Set before `init`.
  void set_terminal_input(std::function<void(std::string_view id, std::string_view bytes)> input);
  // Asked when the window manager closes "main": true when closing would end
  // a program in a terminal. Then the page is asked instead (the event
  // "window-close-requested"), and it closes the window through window_close
  // once the user agrees; without a page listening, the window closes.
  void set_close_guard(std::function<bool()> busy);
  // The guard's question for a window-manager close: true when the page was
  // asked (and the window stays), false when the window may close now.
  bool ask_page_before_close();
  // Creates the window "main", hidden, and loads the page.
  void create_main_window(const AppContext& ctx);
  // Runs the event loop; returns the exit code asked for by `exit`.
  int run();

  // AppHandle
  EventSink& events() override { return *this; }
  Runtime& runtime() override { return runtime_; }
  std::shared_ptr<WindowHandle> window(const std::string& label) override;
  void exit(int code) override;
  void run_on_main(std::function<void()> fn) override;
  void pick_folder(const std::function<void(std::optional<std::string>)>& done) override;

  // EventSink: any thread.
  void emit(std::string_view event, const Json& payload) override;
  void emit_output(std::string_view event, std::string_view id, std::string bytes) override;
  void wait_for_output_room(std::string_view id, size_t next_bytes,
                            const std::function<bool()>& give_up) override;

  struct Impl;

 private:
  Runtime& runtime_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvik::shell
