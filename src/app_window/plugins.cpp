// The plugin commands the page calls (app, event, clipboard, dialog and
// window), the native file chooser and the shell's own commands.
#include <filesystem>
#include <memory>

#include "app_window/shell_impl.hpp"

namespace zorvik::shell {

namespace {

struct DialogRequest {
  Resolver resolve;
  bool multiple = false;
  bool directory = false;
};

void start_move_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const Json& options, Resolver resolve) {
  bool directory = options.value("directory", false);
  bool multiple = options.value("multiple", false);
  std::string title = options.contains("title") && options["title"].is_string()
                          ? options["title"].get<std::string>()
                          : std::string();
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    std::string dp = options["defaultPath"].get<std::string>();
    if (std::filesystem::is_directory(dp))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), dp.c_str());
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string())
            gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
    }
  }
  auto* request = new DialogRequest{std::move(resolve), multiple, directory};
  g_signal_connect(dlg, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogRequest> req(static_cast<DialogRequest*>(data));
                     Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       for (GSList* l = files; l; l = l->next) {
                         list.push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       if (req->multiple)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     req->resolve(Outcome::of(result));
                     g_object_unref(d);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

void GtkShell::Impl::handle_plugin(Win* win, const std::string& cmd, const Json& args,
                                   Resolver resolve) {
  GtkWindow* gw = GTK_WINDOW(win->window);
  if (cmd == "plugin:app|version") return resolve(Outcome::of(ZORVIK_VERSION));
  if (cmd == "plugin:app|name") return resolve(Outcome::of("Zorvik CLI"));
  if (cmd == "plugin:app|identifier") return resolve(Outcome::of(ZORVIK_APP_ID));
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    if (!args.contains("event") || !args["event"].is_string())
      return resolve(Outcome::fail("event name missing"));
    std::string event = args["event"].get<std::string>();
    if (cmd == "plugin:event|listen")
      outbox.listen(event);
    else
      outbox.unlisten(event);
    return resolve(Outcome::null());
  }
  if (cmd == "plugin:clipboard-manager|write_text") {
    std::string text =
        args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
    return resolve(Outcome::null());
  }
  if (cmd == "plugin:clipboard-manager|read_text") {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* boxed = new Resolver(std::move(resolve));
    gtk_clipboard_request_text(
        cb,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Resolver> r(static_cast<Resolver*>(data));
          if (text)
            (*r)(Outcome::of(text));
          else
            (*r)(
                Outcome::fail("The clipboard contents were not available in the requested format"));
        },
        boxed);
    return;
  }
  if (cmd == "plugin:dialog|open") {
    Json options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    return open_file_dialog(gw, options, std::move(resolve));
  }
  if (cmd == "plugin:window|start_dragging") {
    start_move_drag(gw);
    return resolve(Outcome::null());
  }
  if (cmd == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(gw))
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
    return resolve(Outcome::null());
  }
  if (cmd == "plugin:window|is_maximized")
    return resolve(Outcome::of(gtk_window_is_maximized(gw) != FALSE));
  if (cmd == "plugin:window|is_visible")
    return resolve(Outcome::of(gtk_widget_get_visible(win->window) != FALSE));
  if (cmd == "plugin:window|minimize") return gtk_window_iconify(gw), resolve(Outcome::null());
  if (cmd == "plugin:window|maximize") return gtk_window_maximize(gw), resolve(Outcome::null());
  if (cmd == "plugin:window|unmaximize") return gtk_window_unmaximize(gw), resolve(Outcome::null());
  if (cmd == "plugin:window|show") return reveal(win), resolve(Outcome::null());
  if (cmd == "plugin:window|set_focus") return gtk_window_present(gw), resolve(Outcome::null());
  resolve(Outcome::fail("plugin command " + cmd + " is not supported by this shell"));
}

void GtkShell::pick_folder(const std::function<void(std::optional<std::string>)>& done) {
  open_file_dialog(nullptr, Json{{"directory", true}}, [done](const Outcome& o) {
    if (o.ok && o.value.is_string())
      done(o.value.get<std::string>());
    else
      done(std::nullopt);
  });
}

}  // namespace zorvik::shell
