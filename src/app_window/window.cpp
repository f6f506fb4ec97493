// The window: creation (hidden, its view painting in an offscreen window
// until first shown), the reveal, and the WindowHandle that commands use.
#include <cstdlib>
#include <string>
#include <utility>

#include "app_window/policy.hpp"
#include "app_window/shell_impl.hpp"
#include "app_window/window_icon.hpp"
#include "common/env.hpp"

namespace zorvik::shell {

namespace {

// Holds only a label and looks the window up in impl_->windows on every call. A label that is not
// in the map makes each action return false or nullopt instead of reaching a widget.
class GtkWindowHandle final : public WindowHandle {
 public:
  GtkWindowHandle(GtkShell::Impl* impl, std::string label)
      : impl_(impl), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Null when the label is not in the map; every method except label() and show() goes through
  // this.
  GtkWindow* gtk() const {
    auto it = impl_->windows.find(label_);
    return it == impl_->windows.end() ? nullptr : GTK_WINDOW(it->second->window);
  }
  bool minimize() override {
    // The comma operator makes the iconify request and then yields true. True means the request
    // was made, not that the window manager has minimized the window.
    if (auto* w = gtk()) return gtk_window_iconify(w), true;
    return false;
  }
  std::optional<bool> is_maximized() override {
    if (auto* w = gtk()) return gtk_window_is_maximized(w) != FALSE;
    return std::nullopt;
  }
  bool maximize() override {
    if (auto* w = gtk()) return gtk_window_maximize(w), true;
    return false;
  }
  bool unmaximize() override {
    if (auto* w = gtk()) return gtk_window_unmaximize(w), true;
    return false;
  }
  bool close() override {
    if (auto* w = gtk()) return gtk_window_close(w), true;
    return false;
  }
  std::optional<bool> is_visible() override {
    if (auto* w = gtk()) return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
    return std::nullopt;
  }
  // Does not use gtk(): a plain widget show would leave the view inside the offscreen window, and
  // only reveal moves it.
  bool show() override {
    auto it = impl_->windows.find(label_);
    if (it == impl_->windows.end()) return false;
    impl_->reveal(it->second.get());
    return true;
  }
  bool unminimize() override {
    if (auto* w = gtk()) return gtk_window_deiconify(w), true;
    return false;
  }
  bool focus() override {
    if (auto* w = gtk()) return gtk_window_present(w), true;
    return false;
  }

 private:
  GtkShell::Impl* impl_;
  std::string label_;
};

}  // namespace

// Order matters here: input_order is dropped before the widgets it was built on, and each window's
// handlers are disconnected before the widgets are destroyed.
GtkShell::Impl::~Impl() {
  outbox.shut_down();
  // Nothing of the page may call into a shell that is gone.
  for (auto& [label, win] : windows) {
    win->input_order.reset();
    // attach_bridge and the view's handlers are given signal_data as user data, so disconnecting
    // by that pointer removes every one of them.
    if (win->ucm) g_signal_handlers_disconnect_by_data(win->ucm, win->signal_data);
    if (win->view) g_signal_handlers_disconnect_by_data(win->view, win->signal_data);
    // For a window that was never revealed, the view still sits in the offscreen window and is
    // destroyed with it.
    if (win->offscreen) gtk_widget_destroy(win->offscreen);
    if (win->window) gtk_widget_destroy(win->window);
  }
}

void GtkShell::Impl::reveal(Win* win) {
  if (win->offscreen) {
    GtkWidget* view = GTK_WIDGET(win->view);
    // Removing the view from its container drops that container's reference, so this reference
    // keeps the view alive until the new window holds it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(win->offscreen), view);
    // Clears the fixed size set at creation so the view follows the real window's size.
    gtk_widget_set_size_request(view, -1, -1);
    gtk_container_add(GTK_CONTAINER(win->window), view);
    g_object_unref(view);
    gtk_widget_destroy(win->offscreen);
    // Nulled so a later reveal only shows the window and the destructor does not destroy the
    // offscreen window again.
    win->offscreen = nullptr;
  }
  gtk_widget_show(win->window);
}

void GtkShell::set_close_guard(std::function<bool()> busy) {
  impl_->close_guard = std::move(busy);
}

bool GtkShell::ask_page_before_close() {
  // The listener check comes first so the guard is never run when no page would receive the event.
  if (!impl_->close_guard || !impl_->outbox.listened(kCloseRequestedEvent)) return false;
  if (!impl_->close_guard()) return false;
  // Returning true tells the caller to leave the window open; the page decides what happens next.
  impl_->outbox.post_event(kCloseRequestedEvent, nullptr);
  return true;
}

// The order of steps is required: the content manager must exist before the view takes it, the
// load watch needs the view, and the window is stored in impl_->windows before the first load
// starts.
void GtkShell::create_main_window(const AppContext& ctx) {
  auto win = std::make_unique<Impl::Win>();
  Impl::Win* w = win.get();
  w->label = ctx.main_label;
  w->handle = std::make_shared<GtkWindowHandle>(impl_.get(), ctx.main_label);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, ctx.product_name.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(ctx.width), static_cast<int>(ctx.height));
  GdkGeometry hints{};
  hints.min_width = ctx.min_width;
  hints.min_height = ctx.min_height;
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, FALSE);
  // The window is opaque: the page paints an opaque background in every
  // theme, and a see-through window made each repaint (a spinner's character)
  // blend the whole view into the window.
  gtk_widget_set_app_paintable(w->window, TRUE);
  // The PNG is read from memory with no free function, since the bytes live in the executable. If
  // decoding fails, the window simply has no icon and nothing is reported.
  auto icon_png = window_icon_png();
  GInputStream* icon_in = g_memory_input_stream_new_from_data(
      icon_png.data(), static_cast<gssize>(icon_png.size()), nullptr);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(icon_in, nullptr, nullptr)) {
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }
  g_object_unref(icon_in);

  // Sets w->ucm, which g_object_new below passes to the view as a construct-time property.
  impl_->attach_bridge(w);

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", w->ucm,
      "is-controlled-by-automation", impl_->automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  // Enabled whenever the variable is set, even to an empty value. ZORVIK_CONSOLE below instead
  // needs exactly "1".
  webkit_settings_set_enable_developer_extras(settings, env_value("ZORVIK_DEVTOOLS").has_value());
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, kAcceleratedCompositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (env_value("ZORVIK_CONSOLE") == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // What shows before the page's first paint: the dark theme's background.
  GdkRGBA background{0x1a / 255.0, 0x19 / 255.0, 0x17 / 255.0, 1};
  webkit_web_view_set_background_color(w->view, &background);

  // The view stays on the application's pages and opens no windows.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // New-window requests are always refused, whatever their target.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitNavigationAction* action =
                           webkit_navigation_policy_decision_get_navigation_action(nav);
                       WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                       const char* uri = webkit_uri_request_get_uri(req);
                       // A navigation with no URI is refused too.
                       if (!uri || !is_app_page(uri)) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     // FALSE leaves every other decision, responses included, to WebKit's default
                     // handling.
                     return FALSE;
                   }),
                   nullptr);
  impl_->watch_page_loads(w);
  w->input_order = std::make_unique<InputOrder>(GTK_WIDGET(w->view));
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     // Returning no view means window.open and similar requests produce nothing.
                     return nullptr;
                   }),
                   nullptr);

  // The offscreen window and a fixed size request on the view give the page the window's intended
  // size to lay out at before the first reveal.
  w->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(w->offscreen), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(w->view));
  gtk_widget_show_all(w->offscreen);
  // The main window gets its native resources here but stays hidden until reveal.
  gtk_widget_realize(w->window);

  // A window-manager close of "main" ends the program like window_close,
  // unless a terminal runs a program: then the page asks the user first.
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(data);
                     if (!shell->ask_page_before_close()) shell->exit(0);
                     // Always TRUE, so GTK never destroys the window by itself; it closes only
                     // through exit or after the page has been asked.
                     return TRUE;
                   }),
                   this);

  // The map now owns the Win; `w` stays valid because the unique_ptr's target does not move.
  impl_->windows[w->label] = std::move(win);
  webkit_web_view_load_uri(w->view, ctx.main_url.c_str());
}

}  // namespace zorvik::shell
