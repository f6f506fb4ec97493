// The plugin commands the page calls (app, event, clipboard, dialog and
// window), the native file chooser and the shell's own commands.
#include <filesystem>
#include <memory>

#include "app_window/shell_impl.hpp"
#include "common/base64.hpp"
#include "pasted_images/pasted_images.hpp"

namespace zorvik::shell {

namespace {

struct DialogRequest {
  Resolver resolve;
  bool multiple = false;
  bool directory = false;
  Json options;
  GtkWindow* parent = nullptr;  // referenced until the chooser is shown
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

// The clipboard's image as Base64 PNG, or null when it offers no image, or
// offers text as well (that paste is the page's own). An owner that offers
// PNG gives its bytes unchanged; any other image the toolkit can read is
// encoded as PNG. Every request runs in the main loop, none blocks it.
//
// The PNG becomes a file of at most kMaxImageBytes: a larger one is refused
// here, as soon as its size is known and before it is encoded for the page,
// with the words the save would use. Sent on, it would be a string of a
// third more again, which the page would hold, hand back and only then see
// refused, unresponsive all the while.
void retrieve(GdkAtom target, void (*done)(GtkSelectionData*, Resolver*, int), Resolver* r,
              int attempt = 0);

void png_received(GtkSelectionData* data, Resolver* boxed, int attempt) {
  gint length = 0;
  const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  // A request that got no answer at all (the owner was busy serving someone
  // else, as a simple owner serves one requestor at a time, and let ours go)
  // is asked once more: the owner did offer a PNG.
  if (length < 0 && attempt < 1)
    return retrieve(gdk_atom_intern_static_string("image/png"), png_received, boxed, attempt + 1);
  std::unique_ptr<Resolver> r(boxed);
  if (!bytes || length <= 0) {
    (*r)(Outcome::null());
    return;
  }
  const auto size = static_cast<size_t>(length);
  if (size > kMaxImageBytes) {
    (*r)(Outcome::fail(image_too_large_text(size)));
    return;
  }
  (*r)(Outcome::of(base64_encode(bytes, size)));
}

// One request for the clipboard's `target`, through a widget of its own. The
// toolkit lets a widget run one request at a time and fails any other at
// once; the clipboard's shared widget is the one the web view reads through
// for its own paste, which for a large image takes a while, and a request
// made on it meanwhile came back empty.
using Received = void (*)(GtkSelectionData*, Resolver*, int attempt);
struct Retrieval {
  Received done;
  Resolver* resolver;
  int attempt;
};

void on_received(GtkWidget* widget, GtkSelectionData* data, guint, gpointer user) {
  std::unique_ptr<Retrieval> job(static_cast<Retrieval*>(user));
  g_signal_handlers_disconnect_by_data(widget, user);
  job->done(data, job->resolver, job->attempt);
  // Not destroyed inside its own signal.
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      widget);
}

void retrieve(GdkAtom target, Received done, Resolver* r, int attempt) {
  GtkWidget* widget = gtk_invisible_new();
  auto* job = new Retrieval{done, r, attempt};
  g_signal_connect(widget, "selection-received", G_CALLBACK(on_received), job);
  if (!gtk_selection_convert(widget, GDK_SELECTION_CLIPBOARD, target, GDK_CURRENT_TIME)) {
    g_signal_handlers_disconnect_by_data(widget, job);
    delete job;
    gtk_widget_destroy(widget);
    done(nullptr, r, attempt);
  }
}

// The PNG encoding of an image the toolkit decoded, stopped as soon as it
// passes the limit (a larger picture would only cost more time to encode).
// `produced` counts the bytes encoded when it stopped: at least that many.
struct PngOut {
  std::string bytes;
  size_t produced = 0;
  bool too_large = false;
};

gboolean append_png(const gchar* buf, gsize count, GError** error, gpointer user) {
  auto* out = static_cast<PngOut*>(user);
  out->produced += count;
  if (out->produced > kMaxImageBytes) {
    out->too_large = true;
    out->bytes.clear();
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "image too large");
    return FALSE;
  }
  out->bytes.append(buf, count);
  return TRUE;
}

void read_any_image(GtkClipboard* cb, Resolver* boxed) {
  gtk_clipboard_request_image(
      cb,
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer user) {
        std::unique_ptr<Resolver> r(static_cast<Resolver*>(user));
        if (!pixbuf) {
          (*r)(Outcome::null());
          return;
        }
        PngOut png;
        GError* error = nullptr;
        const bool saved =
            gdk_pixbuf_save_to_callback(pixbuf, append_png, &png, "png", &error, nullptr);
        if (error) g_error_free(error);
        if (png.too_large) {
          (*r)(Outcome::fail(image_too_large_text(png.produced)));
          return;
        }
        if (!saved) {
          (*r)(Outcome::null());
          return;
        }
        (*r)(Outcome::of(
            base64_encode(reinterpret_cast<const uint8_t*>(png.bytes.data()), png.bytes.size())));
      },
      boxed);
}

void targets_received(GtkSelectionData* data, Resolver* r, int attempt) {
  // Unanswered (see png_received): asked once more.
  if ((!data || gtk_selection_data_get_length(data) < 0) && attempt < 1)
    return retrieve(gdk_atom_intern_static_string("TARGETS"), targets_received, r, attempt + 1);
  GdkAtom* atoms = nullptr;
  gint n = 0;
  if (!data || !gtk_selection_data_get_targets(data, &atoms, &n)) n = 0;
  const bool image =
      n > 0 && !gtk_targets_include_text(atoms, n) && gtk_targets_include_image(atoms, n, FALSE);
  bool png = false;
  const GdkAtom png_atom = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; image && i < n; ++i) png = png || atoms[i] == png_atom;
  g_free(atoms);
  if (!image) {
    std::unique_ptr<Resolver> owned(r);
    (*owned)(Outcome::null());
  } else if (png) {
    retrieve(png_atom, png_received, r);
  } else {
    read_any_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), r);
  }
}

void read_clipboard_image(Resolver resolve) {
  retrieve(gdk_atom_intern_static_string("TARGETS"), targets_received,
           new Resolver(std::move(resolve)));
}

}  // namespace

namespace {

// One file dialog at a time: from its request until the chooser is gone.
// Two choosers stacked over one window, or one shown while the last one is
// still being torn down, left a chooser that drew nothing and took no key.
bool dialog_in_use = false;

bool pointer_button_down(GtkWindow* parent) {
  GdkDisplay* display =
      parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_display_get_default_screen(display)),
                       nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                  GDK_BUTTON5_MASK)) != 0;
}

// The chooser's title: the page's, else one saying what it asks for (GTK
// would otherwise title it with the program's name).
std::string dialog_title(const Json& options, bool directory) {
  if (options.contains("title") && options["title"].is_string()) {
    std::string title = options["title"].get<std::string>();
    if (!title.empty()) return title;
  }
  return directory ? "Choose a folder" : "Choose a file";
}

// The folder a chooser opens on: the page's "defaultPath" when it is a
// folder, else the home folder. Left to itself GTK opens on its "Recent"
// list, which is no folder at all and is empty on a fresh desktop.
std::string dialog_start_folder(const Json& options) {
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    std::string dp = options["defaultPath"].get<std::string>();
    std::error_code ec;
    if (!dp.empty() && std::filesystem::is_directory(dp, ec)) return dp;
  }
  const char* home = g_get_home_dir();
  return home && *home ? home : "/";
}

void show_file_dialog(DialogRequest* request) {
  const Json& options = request->options;
  std::string title = dialog_title(options, request->directory);
  // The chooser is drawn by GTK in this process: it takes the page's light or
  // dark look, rather than the desktop theme's, when the page says which.
  if (options.contains("dark") && options["dark"].is_boolean()) {
    GtkSettings* settings =
        request->parent ? gtk_settings_get_for_screen(gtk_window_get_screen(request->parent))
                        : gtk_settings_get_default();
    if (settings)
      g_object_set(settings, "gtk-application-prefer-dark-theme",
                   options["dark"].get<bool>() ? TRUE : FALSE, nullptr);
  }
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.c_str(), request->parent,
      request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), request->multiple);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), dialog_start_folder(options).c_str());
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
                     // The chooser is still handling the key or click that answered it:
                     // it goes once that is done, and only then may the next one open.
                     g_idle_add(
                         [](gpointer dialog) {
                           g_object_unref(dialog);
                           dialog_in_use = false;
                           return G_SOURCE_REMOVE;
                         },
                         d);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const Json& options, Resolver resolve) {
  if (dialog_in_use) return resolve(Outcome::fail("a file dialog is already open"));
  dialog_in_use = true;
  auto* request = new DialogRequest{std::move(resolve), options.value("multiple", false),
                                    options.value("directory", false), options, parent};
  if (parent) g_object_ref(parent);
  // A chooser shown while the press that asked for it is still held gets its
  // grab taken by the window under the pointer: it opens once the buttons
  // are up, from the main loop rather than inside the page's message.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* req = static_cast<DialogRequest*>(data);
        if (pointer_button_down(req->parent)) return G_SOURCE_CONTINUE;
        GtkWindow* parent = req->parent;
        if (parent && !gtk_widget_get_visible(GTK_WIDGET(parent))) req->parent = nullptr;
        show_file_dialog(req);
        if (parent) g_object_unref(parent);
        return G_SOURCE_REMOVE;
      },
      request);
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
  if (cmd == "plugin:clipboard-manager|read_image") return read_clipboard_image(std::move(resolve));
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
