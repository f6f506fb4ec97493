#pragma once
// The shell's inside, shared by its parts and by nothing else: the window
// (window.cpp), the URI schemes (schemes.cpp), the page bridge (bridge.cpp)
// and the plugin commands (plugins.cpp). Main thread only, except where a
// member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "app_window/caret_blink.hpp"
#include "app_window/event_outbox.hpp"
#include "app_window/gtk_shell.hpp"
#include "app_window/input_order.hpp"
#include "app_window/output_socket.hpp"
#include "app_window/policy.hpp"

namespace zorvik::shell {

// The window draws without accelerated compositing (start-up also sets
// WEBKIT_DISABLE_COMPOSITING_MODE). The page is told: a WebGL canvas then
// shows a new frame only when something else on the page repaints.
inline constexpr bool kAcceleratedCompositing = false;

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  int exit_code = 0;
  bool quitting = false;
  std::function<bool()> close_guard;  // see GtkShell::set_close_guard

  struct Win {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    // Until the window is first shown the view lives in an offscreen window:
    // a view in an unmapped window counts as hidden and gets no animation
    // frames, so the page could never paint and ask to be shown.
    GtkWidget* offscreen = nullptr;
    gpointer signal_data = nullptr;  // a SignalData, what the view's and messages' handlers get
    std::shared_ptr<WindowHandle> handle;
    // Holds a click behind the keys typed before it.
    std::unique_ptr<InputOrder> input_order;
  };
  // What the handlers of a window's view and user content manager get.
  struct SignalData {
    Impl* impl;
    Win* win;
  };
  std::map<std::string, std::unique_ptr<Win>> windows;

  // What the page has not taken yet: events, replies and terminal output.
  // The main window's page reads it from its event stream. Any thread.
  // Shared with the stream writers, which may outlive the shell.
  std::shared_ptr<EventOutbox> outbox_ptr = std::make_shared<EventOutbox>();
  EventOutbox& outbox = *outbox_ptr;
  // Terminal output to the page and keys from it, beside the event stream.
  OutputSocket output_socket{outbox_ptr, kAppOrigin};
  // Set once the display is open.
  std::unique_ptr<CaretBlink> caret_blink;

  ~Impl();

  // window.cpp: shows `win`, moving its view out of the offscreen window first.
  void reveal(Win* win);

  // schemes.cpp: the application scheme (with the event stream endpoint) and
  // the asset scheme, on `context`.
  void register_schemes();
  // Answers the page's request for its event stream with a never-ending
  // response that a bridge writer fills.
  void open_event_stream(WebKitURISchemeRequest* req);

  // bridge.cpp: the user content manager of a new window, with the bridge's
  // script and its message handler; sets `win->ucm` and `win->signal_data`.
  void attach_bridge(Win* win);
  // Once `win->view` exists: a new page in "main" starts with a clean outbox.
  void watch_page_loads(Win* win);
  // Starts the thread that moves the outbox's frames into `fd`, the write end
  // of a new event stream; takes `fd`. False when no thread could be started
  // (the descriptor is closed then).
  bool start_stream_writer(int fd);
  void handle_message(Win* win, const std::string& text, const std::string& binary_key = {},
                      std::shared_ptr<const std::string> binary = nullptr);

  // plugins.cpp
  void handle_plugin(Win* win, const std::string& cmd, const Json& args, Resolver resolve);
};

// plugins.cpp: the native file chooser; answers the chosen path (a list of
// them with "multiple"), or null when cancelled.
void open_file_dialog(GtkWindow* parent, const Json& options, Resolver resolve);

}  // namespace zorvik::shell
