#include "shell/gtk_shell.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "assets/asset_table.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge_script.hpp"
#include "shell/policy.hpp"
#include "shell/window_icon.hpp"

namespace zorvik::shell {

namespace {

// Bytes of one 206 answer at most; players ask again for the rest.
constexpr uint64_t kMaxRangeChunk = 8u << 20;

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

GBytes* bytes_from_string(std::string&& s) {
  auto* owned = new std::string(std::move(s));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

void finish_error(WebKitURISchemeRequest* req, int code, const char* message) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

void finish_response(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, int status,
                     const std::string& mime,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

}  // namespace

class GtkWindowHandle;

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  int exit_code = 0;
  bool quitting = false;

  struct Win {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    // Until the window is first shown the view lives in an offscreen window:
    // a view in an unmapped window counts as hidden and gets no animation
    // frames, so the page could never paint and ask to be shown.
    GtkWidget* offscreen = nullptr;
    std::multiset<std::string> listened;  // events the page listens for
    // Events for this page that it has not taken yet, and its waiting
    // "take" request, if any. The page pulls its events: each batch travels
    // as the reply to a request, never as script text, which the page's
    // engine would compile and keep.
    std::deque<std::pair<std::string, std::string>> pending;
    size_t pending_output = 0;
    std::function<void(std::string)> parked_take;
    std::shared_ptr<GtkWindowHandle> handle;
  };
  std::map<std::string, std::unique_ptr<Win>> windows;

  // Events wait here until the main thread flushes them, in emission order.
  std::mutex queue_mutex;
  std::deque<std::tuple<std::string, std::string, size_t>> queue;  // event, payload JSON, weight
  bool flush_scheduled = false;

  // Terminal output emitted but not yet taken by a page, in bytes (guarded by
  // queue_mutex). Output emitters wait while it is above kOutputHighWater; a
  // page takes more only while it has room to draw it.
  std::condition_variable flow_cv;
  size_t output_untaken = 0;
  void deliver_pending(Win* win);
  void drop_pending(Win* win) {
    {
      std::lock_guard lock(queue_mutex);
      output_untaken -= std::min(output_untaken, win->pending_output);
    }
    flow_cv.notify_all();
    win->pending.clear();
    win->pending_output = 0;
    if (auto take = std::move(win->parked_take)) take("{\"ok\":true,\"value\":[]}");
    win->parked_take = nullptr;
  }

  void flush_events();
  void reveal(Win* win);
  void handle_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_plugin(Win* win, const std::string& cmd, const Json& args, Resolver resolve);
};

class GtkWindowHandle final : public WindowHandle {
 public:
  GtkWindowHandle(GtkShell::Impl* impl, std::string label)
      : impl_(impl), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  GtkWindow* gtk() const {
    auto it = impl_->windows.find(label_);
    return it == impl_->windows.end() ? nullptr : GTK_WINDOW(it->second->window);
  }
  bool minimize() override {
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

// ---------------------------------------------------------------------------
// URI schemes

static void app_scheme_cb(WebKitURISchemeRequest* req, gpointer) {
  std::string path =
      webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  auto data = assets::read(path);
  if (!data) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  gint64 len = static_cast<gint64>(data->size());
  GBytes* bytes = bytes_from_string(std::move(*data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_response(req, stream, len, 200, assets::mime_type_for(path),
                  {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-cache"}});
  g_object_unref(stream);
}

static void asset_scheme_cb(WebKitURISchemeRequest* req, gpointer) {
  auto path = asset_uri_to_path(webkit_uri_scheme_request_get_uri(req));
  if (!path || !asset_extension_allowed(*path)) {
    finish_error(req, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  // The real file must be an image or video too, not a link dressed as one.
  char* real = realpath(path->c_str(), nullptr);
  std::string real_path = real ? real : "";
  free(real);
  if (real_path.empty() || !asset_extension_allowed(real_path)) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  int fd = ::open(real_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  std::optional<std::string_view> range_header;
  std::string range_value;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) {
      range_value = r;
      range_header = range_value;
    }
  }
  ByteRange range = parse_range(range_header, size);
  std::string mime = assets::mime_type_for(real_path);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
      {"Access-Control-Allow-Origin", "*"}};
  if (range.status == 416) {
    ::close(fd);
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    GInputStream* empty = g_memory_input_stream_new();
    finish_response(req, empty, 0, 416, mime, headers);
    g_object_unref(empty);
    return;
  }
  if (range.status == 200) {
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    headers.emplace_back("Content-Length", std::to_string(size));
    finish_response(req, stream, static_cast<gint64>(size), 200, mime, headers);
    g_object_unref(stream);
    return;
  }
  uint64_t end = range.end;
  if (end - range.start + 1 > kMaxRangeChunk) end = range.start + kMaxRangeChunk - 1;
  std::string buf(end - range.start + 1, '\0');
  ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(range.start));
  ::close(fd);
  if (got < 0) {
    finish_error(req, G_IO_ERROR_FAILED, "read failed");
    return;
  }
  buf.resize(static_cast<size_t>(got));
  end = range.start + buf.size() - (buf.empty() ? 0 : 1);
  headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(end) + "/" + std::to_string(size));
  headers.emplace_back("Content-Length", std::to_string(buf.size()));
  gint64 len = static_cast<gint64>(buf.size());
  GBytes* bytes = bytes_from_string(std::move(buf));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_response(req, stream, len, 206, mime, headers);
  g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// Page bridge

void GtkShell::Impl::reveal(Win* win) {
  if (win->offscreen) {
    GtkWidget* view = GTK_WIDGET(win->view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(win->offscreen), view);
    gtk_widget_set_size_request(view, -1, -1);
    gtk_container_add(GTK_CONTAINER(win->window), view);
    g_object_unref(view);
    gtk_widget_destroy(win->offscreen);
    win->offscreen = nullptr;
  }
  gtk_widget_show(win->window);
}

namespace {
constexpr size_t kOutputHighWater = 8u << 20;
constexpr const char* kOutputEvent = "mird-terminal-output";
// The data member's size is what a terminal output event weighs.
size_t output_weight(std::string_view event, const Json& payload) {
  if (event != kOutputEvent || !payload.is_object()) return 0;
  auto it = payload.find("data");
  return it != payload.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0;
}
}  // namespace

// Answers the page's waiting "take" with everything pending for it.
void GtkShell::Impl::deliver_pending(Win* win) {
  if (!win->parked_take || win->pending.empty()) return;
  std::string text = "{\"ok\":true,\"value\":[";
  bool first = true;
  for (const auto& [event, payload] : win->pending) {
    if (!first) text += ',';
    first = false;
    text += '[';
    text += dump_json(Json(event));
    text += ',';
    text += payload;
    text += ']';
  }
  text += "]}";
  win->pending.clear();
  size_t taken = win->pending_output;
  win->pending_output = 0;
  auto reply = std::move(win->parked_take);
  win->parked_take = nullptr;
  {
    std::lock_guard lock(queue_mutex);
    output_untaken -= std::min(output_untaken, taken);
  }
  flow_cv.notify_all();
  reply(std::move(text));
}

void GtkShell::Impl::flush_events() {
  std::deque<std::tuple<std::string, std::string, size_t>> batch;
  {
    std::lock_guard lock(queue_mutex);
    batch.swap(queue);
    flush_scheduled = false;
  }
  size_t dropped = 0;
  for (auto& [event, payload, weight] : batch) {
    bool wanted = false;
    for (auto& [label, win] : windows) {
      if (!win->view || !win->listened.count(event)) continue;
      // Output counts once, against the first page that shows it.
      win->pending_output += wanted ? 0 : weight;
      wanted = true;
      win->pending.emplace_back(event, payload);
    }
    if (!wanted) dropped += weight;
  }
  if (dropped) {
    std::lock_guard lock(queue_mutex);
    output_untaken -= std::min(output_untaken, dropped);
    flow_cv.notify_all();
  }
  for (auto& [label, win] : windows) deliver_pending(win.get());
}

void GtkShell::Impl::handle_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* jsctx = jsc_value_get_context(value);
  g_object_ref(jsctx);
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // Answers the request once, with a reply text; from any thread.
  auto send_text = [reply, jsctx, settled](std::string text) {
    if (settled->exchange(true)) return;
    auto deliver = [reply, jsctx, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(jsctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsctx);
    };
    if (on_main_thread())
      deliver();
    else
      invoke_on_main(std::move(deliver));
  };
  Resolver resolve = [send_text](Outcome outcome) {
    Json answer = outcome.ok ? Json{{"ok", true}, {"value", outcome.value}}
                             : Json{{"ok", false}, {"error", outcome.error}};
    send_text(dump_json(answer));
  };

  // Only the program's own pages, in its own windows, reach the native side.
  const char* uri = webkit_web_view_get_uri(win->view);
  if (!uri || !is_app_page(uri)) {
    resolve(Outcome::fail("commands are only answered for the application's own pages"));
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  Json msg;
  std::string err;
  if (!parse_json_strict(text, msg, err) || !msg.is_object() || !msg.contains("cmd") ||
      !msg["cmd"].is_string()) {
    resolve(Outcome::fail("malformed bridge message: " + err));
    return;
  }
  std::string cmd = msg["cmd"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();

  // The page's request for its next events: answered when there are some.
  if (cmd == "bridge:take") {
    if (win->parked_take) win->parked_take("{\"ok\":true,\"value\":[]}");
    win->parked_take = send_text;
    deliver_pending(win);
    return;
  }
  bool raw_payload = msg.contains("raw") && msg["raw"].is_boolean() && msg["raw"].get<bool>();

  if (cmd.rfind("plugin:", 0) == 0) {
    if (!capability_allows(win->label, cmd, uri)) {
      resolve(Outcome::fail(not_allowed_text(cmd)));
      return;
    }
    handle_plugin(win, cmd, args, resolve);
    return;
  }
  Call call;
  call.name = cmd;
  call.args = std::move(args);
  call.bytes_payload = raw_payload;
  call.window = win->handle;
  call.resolve = resolve;
  if (!dispatcher || !dispatcher->dispatch(std::move(call)))
    resolve(Outcome::fail(Dispatcher::not_found_text(cmd)));
}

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

}  // namespace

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
    if (cmd == "plugin:event|listen") {
      win->listened.insert(event);
    } else if (auto it = win->listened.find(event); it != win->listened.end()) {
      win->listened.erase(it);
    }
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

// ---------------------------------------------------------------------------

AppContext build_app_context() {
  AppContext ctx;
  ctx.identifier = ZORVIK_APP_ID;
  ctx.asset_count = assets::entries().size();
  if (!assets::find("/index.html")) throw std::runtime_error("the embedded page has no index.html");
  return ctx;
}

GtkShell::GtkShell(Runtime& runtime, AppState& state)
    : runtime_(runtime), state_(state), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

GtkShell::~GtkShell() = default;

void GtkShell::set_dispatcher(Dispatcher* d) {
  impl_->dispatcher = d;
}

bool GtkShell::init(int* argc, char*** argv, std::string& error) {
  if (!gtk_init_check(argc, argv)) {
    error = "cannot open the display";
    return false;
  }
  const char* automation = std::getenv("ZORVIK_AUTOMATION");
  impl_->automation = automation && std::string(automation) == "1";

  std::string data_home;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    data_home = x;
  else
    data_home = home_dir() + "/.local/share";
  std::string cache_home;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x)
    cache_home = x;
  else
    cache_home = home_dir() + "/.cache";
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

  webkit_web_context_register_uri_scheme(impl_->context, kAppScheme, app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(impl_->context, kAssetScheme, asset_scheme_cb, this,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAssetScheme);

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
  GdkScreen* screen = gtk_widget_get_screen(w->window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
  gtk_widget_set_app_paintable(w->window, TRUE);
  auto icon_png = window_icon_png();
  GInputStream* icon_in =
      g_memory_input_stream_new_from_data(icon_png.data(), icon_png.size(), nullptr);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(icon_in, nullptr, nullptr)) {
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }
  g_object_unref(icon_in);

  w->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  // Test drivers read the page's terminals through a probe that the page
  // installs only when told it runs under automation.
  if (impl_->automation) {
    WebKitUserScript* flag = webkit_user_script_new(
        "Object.defineProperty(window, '__ZORVIK_AUTOMATION__', { value: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(w->ucm, flag);
    webkit_user_script_unref(flag);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "zorvik", nullptr);
  struct Ctx {
    Impl* impl;
    Impl::Win* win;
  };
  auto* cb_ctx = new Ctx{impl_.get(), w};
  g_signal_connect_data(
      w->ucm, "script-message-with-reply-received::zorvik",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        c->impl->handle_message(c->win, value, reply);
        return TRUE;
      }),
      cb_ctx, [](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); }, GConnectFlags(0));

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", w->ucm,
      "is-controlled-by-automation", impl_->automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("ZORVIK_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* c = std::getenv("ZORVIK_CONSOLE"); c && std::string(c) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(w->view, &transparent);

  // The view stays on the application's pages and opens no windows.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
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
                       if (!uri || !is_app_page(uri)) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  // A new page starts with no listeners and no events waiting for it.
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* c = static_cast<Ctx*>(data);
                     c->win->listened.clear();
                     c->impl->drop_pending(c->win);
                   }),
                   cb_ctx);
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  w->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(w->offscreen), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(w->view));
  gtk_widget_show_all(w->offscreen);
  gtk_widget_realize(w->window);

  // A window-manager close of "main" ends the program like window_close.
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkShell*>(data)->exit(0);
                     return TRUE;
                   }),
                   this);

  impl_->windows[w->label] = std::move(win);
  webkit_web_view_load_uri(w->view, ctx.main_url.c_str());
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

void GtkShell::wait_for_output_room(const std::function<bool()>& give_up) {
  Impl* impl = impl_.get();
  std::unique_lock lock(impl->queue_mutex);
  // A page that stops taking must not hold a session for ever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (impl->output_untaken > kOutputHighWater && std::chrono::steady_clock::now() < deadline) {
    impl->flow_cv.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    bool stop = give_up();
    lock.lock();
    if (stop) break;
  }
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  bool schedule = false;
  size_t weight = output_weight(event, payload);
  std::string text = dump_json(payload);
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->output_untaken += weight;
    impl_->queue.emplace_back(std::string(event), std::move(text), weight);
    if (!impl_->flush_scheduled) {
      impl_->flush_scheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    Impl* impl = impl_.get();
    invoke_on_main([impl] { impl->flush_events(); });
  }
}

void register_shell_commands(Dispatcher& d, GtkShell& shell) {
  d.bind_task("pick_folder", [&shell](Args, CallContext, Resolver resolve) {
    shell.run_on_main([resolve] {
      open_file_dialog(nullptr, Json{{"directory", true}}, [resolve](Outcome o) {
        if (o.ok && o.value.is_string())
          resolve(o);
        else
          resolve(Outcome::fail("cancelled"));
      });
    });
  });
}

}  // namespace zorvik::shell
