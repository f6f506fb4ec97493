/*
 * Hosts the program's pages in a WebKitGTK window and answers them over two custom URI schemes:
 * the application scheme serves embedded assets plus one streamed event channel, and the asset
 * scheme serves local image and video files with byte ranges. Page messages arrive through the
 * zorvik script handler and go to handle_message, which answers plugin commands itself and hands
 * everything else to the Dispatcher. Every answer, event and piece of terminal output is queued in
 * a shared EventOutbox, and a per-stream writer thread drains it into a socket that the page
 * reads. init must run before create_main_window, and run blocks in the GTK main loop until exit.
 */
#include "shell/gtk_shell.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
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
#include <thread>

#include "assets/asset_table.hpp"
#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge_script.hpp"
#include "shell/event_outbox.hpp"
#include "shell/policy.hpp"
#include "shell/window_icon.hpp"

namespace zorvik::shell {

namespace {

// Bytes of one 206 answer at most; players ask again for the rest.
constexpr uint64_t kMaxRangeChunk = 8u << 20;

// True when the calling thread owns the default main context, which is the thread running
// gtk_main.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// The function is boxed on the heap and runs once on the default context at default priority. A
// thrown exception is logged rather than propagated, and the destroy notify frees the box whether
// or not it ran.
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

// Moves the string to the heap so that the GBytes points at its buffer; the string is deleted when
// the last reference to the GBytes drops.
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

// The caller keeps its own reference to stream and must drop it afterwards. A length of -1 marks a
// body of unknown size.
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

// Shared state behind GtkShell. It is touched on the main thread, except for outbox, which the
// writer threads and resolvers on any thread reach.
struct GtkShell::Impl {
  GtkShell* self = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  int exit_code = 0;
  // Set by the first exit so that later exits neither change exit_code nor call gtk_main_quit
  // again.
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
    gpointer signal_data = nullptr;  // what the view's and messages' handlers get
    std::shared_ptr<GtkWindowHandle> handle;
  };
  // Keyed by label. GtkWindowHandle looks a window up again on every call, so a handle outliving
  // its window only returns false or nullopt.
  std::map<std::string, std::unique_ptr<Win>> windows;

  // What the page has not taken yet: events, replies and terminal output.
  // The main window's page reads it from its event stream.
  // Shared with the stream writers, which may outlive the shell.
  std::shared_ptr<EventOutbox> outbox_ptr = std::make_shared<EventOutbox>();
  EventOutbox& outbox = *outbox_ptr;
  // The ucm disconnect runs the destroy notify that deletes the Ctx behind signal_data, so the
  // view disconnect afterwards only compares that pointer and never reads it. The outbox is shut
  // down before any of this happens.
  ~Impl() {
    outbox.shut_down();
    // Nothing of the page may call into a shell that is gone.
    for (auto& [label, win] : windows) {
      if (win->ucm) g_signal_handlers_disconnect_by_data(win->ucm, win->signal_data);
      if (win->view) g_signal_handlers_disconnect_by_data(win->view, win->signal_data);
      if (win->offscreen) gtk_widget_destroy(win->offscreen);
      if (win->window) gtk_widget_destroy(win->window);
    }
  }
  // Starts the writer of a new event stream for `win`'s page; the stream's
  // read end is answered to the page's request.
  void open_event_stream(WebKitURISchemeRequest* req);

  void reveal(Win* win);
  void handle_message(Win* win, const std::string& text);
  void handle_plugin(Win* win, const std::string& cmd, const Json& args, Resolver resolve);
};

// WindowHandle for one labelled window. It stores a raw Impl pointer and the label, not widget
// pointers, so each call notices a window that has gone.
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
    // The comma operator runs the GTK call and then returns true; the same form is used by the
    // methods below.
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
  // Goes through reveal rather than gtk_widget_show, because the view may still sit in its
  // offscreen window.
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

static void app_scheme_cb(WebKitURISchemeRequest* req, gpointer impl) {
  // A request without a path is treated as the root.
  std::string path =
      webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
  // The event stream is matched before the asset lookup, so no embedded asset can shadow it.
  if (path == kEventStreamPath) {
    static_cast<GtkShell::Impl*>(impl)->open_event_stream(req);
    return;
  }
  // Both "" and "/" serve the embedded index.html.
  if (path.empty() || path == "/") path = "/index.html";
  auto data = assets::read(path);
  if (!data) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // The length is read before the string is moved away.
  gint64 len = static_cast<gint64>(data->size());
  GBytes* bytes = bytes_from_string(std::move(*data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so this one can be dropped now.
  g_bytes_unref(bytes);
  finish_response(req, stream, len, 200, assets::mime_type_for(path),
                  {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-cache"}});
  g_object_unref(stream);
}

// Serves local files named by an asset URI. A path whose extension is not allowed is refused as
// forbidden, and a path whose resolved target is not allowed is reported as not found. With a
// Range header the answer is 206 and covers at most kMaxRangeChunk bytes.
static void asset_scheme_cb(WebKitURISchemeRequest* req, gpointer) {
  auto path = asset_uri_to_path(webkit_uri_scheme_request_get_uri(req));
  if (!path || !asset_extension_allowed(*path)) {
    finish_error(req, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  // The real file must be an image or video too, not a link dressed as one.
  char* real = realpath(path->c_str(), nullptr);
  // realpath follows symlinks, so a link named clip.mp4 that points at a text file fails the
  // second extension check. An empty result means realpath failed.
  std::string real_path = real ? real : "";
  free(real);
  if (real_path.empty() || !asset_extension_allowed(real_path)) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  int fd = ::open(real_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Only regular files are served; a directory or device that passed the extension check gets not
  // found.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // range_value owns the header copy, so the string_view in range_header stays valid for the
  // parse_range call.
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
    // TRUE passes ownership of fd to the stream, which closes it; this branch therefore does not
    // close fd.
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    headers.emplace_back("Content-Length", std::to_string(size));
    finish_response(req, stream, static_cast<gint64>(size), 200, mime, headers);
    g_object_unref(stream);
    return;
  }
  uint64_t end = range.end;
  // The range is clamped to 8 MiB. For example, start 0 and end 20000000 becomes end 8388607, a
  // body of 8388608 bytes.
  if (end - range.start + 1 > kMaxRangeChunk) end = range.start + kMaxRangeChunk - 1;
  std::string buf(end - range.start + 1, '\0');
  // pread may return fewer bytes than asked, for instance when the file shrank, so the buffer and
  // end are trimmed to what was actually read.
  ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(range.start));
  ::close(fd);
  if (got < 0) {
    finish_error(req, G_IO_ERROR_FAILED, "read failed");
    return;
  }
  buf.resize(static_cast<size_t>(got));
  // Recomputed from the bytes actually read: 100 bytes read from start 500 gives end 599. An empty
  // read makes end equal start.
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
  // The extra reference keeps the view alive while it has no parent. Clearing the size request
  // lets the real window size the view freely instead of pinning it to the initial size.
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

// The page's event stream: a socket whose read end WebKit reads as the body
// of a never-ending response, and whose write end one thread per stream
// fills from the outbox. Nothing the page's engine owns is kept beyond the
// call that hands it over.
void GtkShell::Impl::open_event_stream(WebKitURISchemeRequest* req) {
  // Only the view of the window labelled "main" may open a stream; any other view or request is
  // refused.
  auto main = windows.find("main");
  if (main == windows.end() || webkit_uri_scheme_request_get_web_view(req) != main->second->view) {
    finish_error(req, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    finish_error(req, G_IO_ERROR_FAILED, "cannot open the event stream");
    return;
  }
  // The write end gets a 1 MiB send buffer. shutdown makes the read end one-way, because the page
  // never writes into the stream.
  int buf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  ::shutdown(fds[0], SHUT_WR);
  // The id returned here keys this writer's reads from the outbox.
  uint64_t stream = outbox.attach_stream();
  try {
    // The thread captures the shared_ptr, so the outbox stays alive even if the shell is destroyed
    // first. It takes up to 1 MiB per take and stops when take returns false or a send fails.
    std::thread([box = outbox_ptr, fd = fds[1], stream] {
      std::string chunk;
      bool open = true;
      while (open) {
        chunk.clear();
        if (!box->take(stream, chunk, 1u << 20)) break;
        size_t off = 0;
        while (off < chunk.size()) {
          // MSG_NOSIGNAL turns a write to a closed page socket into an error return instead of
          // SIGPIPE.
          ssize_t n = ::send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
          if (n > 0) {
            off += static_cast<size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            open = false;  // the page let go of its stream
            break;
          }
        }
      }
      ::close(fd);
    }).detach();
  } catch (const std::exception& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    finish_error(req, G_IO_ERROR_FAILED, "cannot open the event stream");
    return;
  }
  // TRUE hands fds[0] to the stream, and WebKit reads from it for as long as the page keeps the
  // response open.
  GInputStream* stream_in = g_unix_input_stream_new(fds[0], TRUE);
  finish_response(req, stream_in, -1, 200, "application/octet-stream",
                  {{"Cache-Control", "no-store"}});
  g_object_unref(stream_in);
}

// One message from the page: {"id": n, "cmd": name, "args": {...}}. The
// answer travels back on the event stream as a reply frame with the same id;
// a message without an id is not answered.
void GtkShell::Impl::handle_message(Win* win, const std::string& text) {
  Json msg;
  std::string err;
  bool parsed = parse_json_strict(text, msg, err) && msg.is_object();
  std::optional<uint64_t> id;
  if (parsed && msg.contains("id") && msg["id"].is_number_unsigned())
    id = msg["id"].get<uint64_t>();
  // Shared by every copy of the resolver, so only the first call posts a reply; later calls and
  // id-less messages are dropped.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  EventOutbox* box = &outbox;
  // Answers the request once; from any thread.
  Resolver resolve = [box, id, settled](Outcome outcome) {
    if (!id || settled->exchange(true)) return;
    if (outcome.ok)
      box->post_reply(*id, true, outcome.value);
    else
      box->post_reply(*id, false, outcome.error);
  };

  // Only the program's own pages, in its own windows, reach the native side.
  const char* uri = webkit_web_view_get_uri(win->view);
  // Checks the URI the view shows now, so a page that navigated away from the application scheme
  // gets a failure instead of a command.
  if (!uri || !is_app_page(uri)) {
    resolve(Outcome::fail("commands are only answered for the application's own pages"));
    return;
  }
  // err is empty when the JSON parsed but lacked a string cmd, which leaves the failure text
  // ending at the colon.
  if (!parsed || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    resolve(Outcome::fail("malformed bridge message: " + err));
    return;
  }
  std::string cmd = msg["cmd"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();

  // The page reports terminal output drawn:
  // [[session id, bytes, microseconds spent drawing them], ...].
  if (cmd == "bridge:drawn") {
    if (args.contains("drawn") && args["drawn"].is_array())
      for (const auto& entry : args["drawn"])
        if (entry.is_array() && entry.size() == 3 && entry[0].is_string() &&
            entry[1].is_number_unsigned() && entry[2].is_number_unsigned())
          outbox.drawn(entry[0].get_ref<const std::string&>(), entry[1].get<size_t>(),
                       std::chrono::microseconds(entry[2].get<int64_t>()));
    return;
  }
  bool raw_payload = msg.contains("raw") && msg["raw"].is_boolean() && msg["raw"].get<bool>();

  // Every "plugin:" command passes capability_allows for this window label and URI before
  // handle_plugin sees it.
  if (cmd.rfind("plugin:", 0) == 0) {
    if (!capability_allows(win->label, cmd, uri)) {
      resolve(Outcome::fail(not_allowed_text(cmd)));
      return;
    }
    handle_plugin(win, cmd, args, resolve);
    return;
  }
  // The resolver is copied into the Call, and the settled flag still limits the answer to one. A
  // missing dispatcher, or a dispatch that returns false, answers "not found".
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

// Carried from open_file_dialog into the response callback, which owns and frees it.
struct DialogRequest {
  Resolver resolve;
  bool multiple = false;
  bool directory = false;
};

// Starts a window-manager move from the pointer's current root position, using button 1 as the
// page's mousedown handler requires. Without a pointer device nothing happens.
void start_move_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

// Options: directory picks folders, multiple allows several picks, title, defaultPath and filters.
// A cancelled dialog resolves null; otherwise the result is a path, or an array of paths when
// multiple is set.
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
    // A defaultPath that is not an existing directory is ignored, and the chooser keeps its own
    // starting folder.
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
  // Ownership passes to the response callback, which deletes the request through the unique_ptr.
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
                       // Single selection returns the first path; an accepted but empty selection
                       // stays null.
                       if (req->multiple)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     req->resolve(Outcome::of(result));
                     // Drops the reference that gtk_file_chooser_native_new returned, after the
                     // answer has been sent.
                     g_object_unref(d);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

}  // namespace

// Answers plugin commands on the main thread against this window's GtkWindow. Each branch resolves
// exactly once, either directly or later from a callback, and unknown commands fail with a message
// naming the command.
void GtkShell::Impl::handle_plugin(Win* win, const std::string& cmd, const Json& args,
                                   Resolver resolve) {
  GtkWindow* gw = GTK_WINDOW(win->window);
  if (cmd == "plugin:app|version") return resolve(Outcome::of(ZORVIK_VERSION));
  if (cmd == "plugin:app|name") return resolve(Outcome::of("Zorvik CLI"));
  if (cmd == "plugin:app|identifier") return resolve(Outcome::of(ZORVIK_APP_ID));
  // The outbox tracks which events the page wants, and listen and unlisten change that for the
  // given name.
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
    // gtk_clipboard_store asks a clipboard manager to keep the text after this program exits.
    gtk_clipboard_store(cb);
    return resolve(Outcome::null());
  }
  if (cmd == "plugin:clipboard-manager|read_text") {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The boxed resolver travels through the GTK callback, which deletes it after answering.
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
    // Options may be nested under "options" or sent flat as the args themselves.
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

GtkShell::GtkShell(Runtime& runtime) : runtime_(runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

GtkShell::~GtkShell() = default;

void GtkShell::set_dispatcher(Dispatcher* d) {
  impl_->dispatcher = d;
}

// Must run once before create_main_window. It opens the display, creates the data and cache
// directories under the XDG locations or their home-directory defaults, and builds a web context
// whose schemes are registered as secure and CORS-enabled.
bool GtkShell::init(int* argc, char*** argv, std::string& error) {
  if (!gtk_init_check(argc, argv)) {
    error = "cannot open the display";
    return false;
  }
  const char* automation = std::getenv("ZORVIK_AUTOMATION");
  // Only the exact value "1" turns automation on.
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
  // Creation errors are ignored, and WebKit is given the paths regardless.
  std::filesystem::create_directories(data_dir, ec);
  std::filesystem::create_directories(cache_dir, ec);
  ::chmod(data_dir.c_str(), 0700);

  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);

  // The application scheme gets Impl because app_scheme_cb calls open_event_stream on it;
  // asset_scheme_cb ignores its data pointer.
  webkit_web_context_register_uri_scheme(impl_->context, kAppScheme, app_scheme_cb, impl_.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(impl_->context, kAssetScheme, asset_scheme_cb, this,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAssetScheme);

  // Under automation each new session is handed the main window's existing view instead of a new
  // one, or null if there is no main window yet.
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

// Builds the main window: a borderless, transparent toplevel whose view starts in an offscreen
// window until reveal moves it over. The bridge script is installed, the page's messages are wired
// to handle_message, and navigation is restricted to the application's pages. The page loads only
// after the window has been stored under its label.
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
  // Undecorated, so moving and maximising go through the bridge's drag regions and the
  // plugin:window commands.
  gtk_window_set_decorated(gw, FALSE);
  GdkScreen* screen = gtk_widget_get_screen(w->window);
  // An RGBA visual, where the screen offers one, together with the transparent view background
  // lets the page draw a see-through window.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
  gtk_widget_set_app_paintable(w->window, TRUE);
  // icon_png stays in scope until after icon_in is unreffed. A PNG that fails to decode leaves the
  // window without an icon.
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
  // The name matches window.webkit.messageHandlers.zorvik, which the bridge script looks for.
  webkit_user_content_manager_register_script_message_handler(w->ucm, "zorvik");
  struct Ctx {
    Impl* impl;
    Impl::Win* win;
  };
  // One Ctx is shared by the message handler and load-changed. It is freed only by the destroy
  // notify of the message-handler connection.
  auto* cb_ctx = new Ctx{impl_.get(), w};
  w->signal_data = cb_ctx;
  // The message is read into a string here and nothing of the page's engine
  // is kept: answers go back on the event stream.
  g_signal_connect_data(
      w->ucm, "script-message-received::zorvik",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* c = static_cast<Ctx*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* raw = value ? jsc_value_to_string(value) : nullptr;
        std::string text = raw ? raw : "";
        g_free(raw);
        c->impl->handle_message(c->win, text);
      }),
      cb_ctx, [](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); }, GConnectFlags(0));

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", w->ucm,
      "is-controlled-by-automation", impl_->automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("ZORVIK_DEVTOOLS") != nullptr);
  // Page code gets no direct clipboard access; it goes through the clipboard-manager plugin
  // commands.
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
                     // Requests for new windows are dropped, and navigations are allowed only to
                     // URIs that is_app_page accepts.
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
                     // FALSE leaves every other decision to WebKit's default handling.
                     return FALSE;
                   }),
                   nullptr);
  // A new page starts with no listeners and no events waiting for it.
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Fires when a new page commits, so events queued for the previous page of
                     // "main" are cleared.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* c = static_cast<Ctx*>(data);
                     if (c->win->label == "main") c->impl->outbox.reset();
                   }),
                   cb_ctx);
  // Returning null refuses to create a new view for window.open or similar requests.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  // The offscreen window and the view's size request both use the target size, so the page lays
  // out at its final size before it is shown.
  w->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(w->offscreen), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(ctx.width),
                              static_cast<int>(ctx.height));
  gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(w->view));
  // The view is mapped offscreen while the real window is only realized, so the page can paint
  // without the window appearing.
  gtk_widget_show_all(w->offscreen);
  gtk_widget_realize(w->window);

  // A window-manager close of "main" ends the program like window_close.
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // Returning TRUE stops GTK's default destroy; exit(0) ends the main loop
                     // instead.
                     static_cast<GtkShell*>(data)->exit(0);
                     return TRUE;
                   }),
                   this);

  // Stored before the load starts, so open_event_stream, automation and window lookups can find
  // "main".
  impl_->windows[w->label] = std::move(win);
  webkit_web_view_load_uri(w->view, ctx.main_url.c_str());
}

int GtkShell::run() {
  // Blocks until exit calls gtk_main_quit, then returns the code that exit stored.
  gtk_main();
  return impl_->exit_code;
}

std::shared_ptr<WindowHandle> GtkShell::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return nullptr;
  return it->second->handle;
}

// Runs on the main thread, hopping there if needed. The first call wins: exit(3) followed by
// exit(0) makes run return 3.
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

// Runs fn immediately on the main thread; from another thread it queues fn, which then runs later.
void GtkShell::run_on_main(std::function<void()> fn) {
  if (on_main_thread())
    fn();
  else
    invoke_on_main(std::move(fn));
}

// Blocks, inside the outbox, until the output of session id has room or give_up returns true.
void GtkShell::wait_for_output_room(std::string_view id, const std::function<bool()>& give_up) {
  impl_->outbox.wait_for_room(id, give_up);
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  impl_->outbox.post_event(event, payload);
}

void GtkShell::emit_output(std::string_view id, std::string bytes) {
  impl_->outbox.post_output(id, bytes);
}

// Opens a folder chooser with no parent window. A cancel or any non-string result reports nullopt
// to done.
void GtkShell::pick_folder(std::function<void(std::optional<std::string>)> done) {
  open_file_dialog(nullptr, Json{{"directory", true}}, [done](Outcome o) {
    if (o.ok && o.value.is_string())
      done(o.value.get<std::string>());
    else
      done(std::nullopt);
  });
}

}  // namespace zorvik::shell
