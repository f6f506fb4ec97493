// The public shell: GTK and the web context at start-up, the event loop, the
// window registry and the hand-over to the main thread. The window, the
// schemes, the bridge and the plugin commands live in files of their own.
#include "app_window/gtk_shell.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "app_window/shell_impl.hpp"
#include "assets/asset_table.hpp"
#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "runtime/runtime.hpp"

namespace zorvik::shell {

namespace {

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void invoke_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (const std::exception& e) {
          log_line("[shell]", std::string("main-thread task failed: ") + e.what());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  ctx.identifier = ZORVIK_APP_ID;
  ctx.asset_count = assets::entries().size();
  if (!assets::find("/index.html")) throw std::runtime_error("the embedded page has no index.html");
  return ctx;
}

GtkShell::GtkShell(Runtime& runtime) : runtime_(runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

GtkShell::~GtkShell() = default;

void GtkShell::set_dispatcher(Dispatcher* d) {
  impl_->dispatcher = d;
}

void GtkShell::set_terminal_input(
    std::function<void(std::string_view id, std::string_view bytes)> input) {
  impl_->output_socket.set_input(std::move(input));
}

bool GtkShell::init(int* argc, char*** argv, std::string& error) {
  if (!gtk_init_check(argc, argv)) {
    error = "cannot open the display";
    return false;
  }
  impl_->automation = env_value("ZORVIK_AUTOMATION") == "1";
  impl_->caret_blink = std::make_unique<CaretBlink>(gtk_settings_get_default());

  std::string data_home = env_nonempty("XDG_DATA_HOME").value_or(home_dir() + "/.local/share");
  std::string cache_home = env_nonempty("XDG_CACHE_HOME").value_or(home_dir() + "/.cache");
  std::string data_dir = data_home + "/zorvik-cli";
  std::string cache_dir = cache_home + "/zorvik-cli";
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  std::filesystem::create_directories(cache_dir, ec);
  ::chmod(data_dir.c_str(), 0700);

  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);

  impl_->register_schemes();
  // Without the socket, terminal output and keys take the event stream and
  // the command path: slower under a flood, but nothing is lost.
  std::string socket_error;
  if (!impl_->output_socket.start(socket_error)) log_line("[shell]", socket_error);

  if (impl_->automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(
        impl_->context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "zorvik-cli");
          webkit_application_info_set_version(info, 1, 8, 1);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             auto* im = static_cast<Impl*>(d);
                             auto it = im->windows.find("main");
                             return it == im->windows.end() ? nullptr : it->second->view;
                           }),
                           impl);
        }),
        impl_.get());
  }
  return true;
}

int GtkShell::run() {
  gtk_main();
  return impl_->exit_code;
}

std::shared_ptr<WindowHandle> GtkShell::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return nullptr;
  return it->second->handle;
}

void GtkShell::exit(int code) {
  auto quit = [this, code] {
    if (impl_->quitting) return;
    impl_->quitting = true;
    impl_->exit_code = code;
    // The windows go as soon as the program is asked to end: what ends the
    // terminals' programs after the loop may take seconds, and a window
    // left standing meanwhile (its close question still drawn) looks hung.
    for (auto& [label, win] : impl_->windows)
      if (win->window) gtk_widget_hide(win->window);
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    gtk_main_quit();
  };
  if (on_main_thread())
    quit();
  else
    invoke_on_main(quit);
}

void GtkShell::run_on_main(std::function<void()> fn) {
  if (on_main_thread())
    fn();
  else
    invoke_on_main(std::move(fn));
}

}  // namespace zorvik::shell
