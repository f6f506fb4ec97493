// The URI schemes: the application scheme (the embedded page and the page's
// event stream) and the asset scheme (local images and videos, with ranges).
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "app_window/asset_file.hpp"
#include "app_window/policy.hpp"
#include "app_window/shell_impl.hpp"
#include "assets/asset_table.hpp"

namespace zorvik::shell {

namespace {

// Bytes of one 206 answer at most; players ask again for the rest.
constexpr uint64_t kMaxRangeChunk = 8u << 20;

// Moves the string to the heap and lends its buffer to GBytes without copying. The free function
// deletes that string when the last GBytes reference goes, so the data outlives this call and any
// stream reading it.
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

void finish_bytes(WebKitURISchemeRequest* req, std::string&& body, int status,
                  const std::string& mime,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // The length is taken before the move, because body is empty afterwards. The memory stream holds
  // its own reference to the bytes, which is why ours can be dropped at once.
  gint64 len = static_cast<gint64>(body.size());
  GBytes* bytes = bytes_from_string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_response(req, stream, len, status, mime, headers);
  g_object_unref(stream);
}

// Serves the embedded page. The event stream path goes to the shell, an empty or root path means
// "/index.html", and any other path is looked up in the built-in asset table, failing as not found
// when it is absent.
void app_scheme_cb(WebKitURISchemeRequest* req, gpointer impl) {
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = raw_path ? raw_path : "/";
  if (path == kEventStreamPath) {
    static_cast<GtkShell::Impl*>(impl)->open_event_stream(req);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  auto data = assets::read(path);
  if (!data) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  finish_bytes(req, std::move(*data), 200, assets::mime_type_for(path),
               {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-cache"}});
}

// open_asset_file does the opening; its 403 maps to permission denied and any other failure to not
// found. After that the Range header picks one of three answers: 416, the whole file, or one
// chunk.
void asset_scheme_cb(WebKitURISchemeRequest* req, gpointer) {
  AssetFile file = open_asset_file(webkit_uri_scheme_request_get_uri(req));
  if (file.status != 200) {
    finish_error(req, file.status == 403 ? G_IO_ERROR_PERMISSION_DENIED : G_IO_ERROR_NOT_FOUND,
                 file.error_text());
    return;
  }
  uint64_t size = file.size;
  std::optional<std::string_view> range_header;
  std::string range_value;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) {
      // The header text is copied into range_value, so the view given to parse_range points at a
      // string this function owns.
      range_value = r;
      range_header = range_value;
    }
  }
  ByteRange range = parse_range(range_header, size);
  std::string mime = assets::mime_type_for(file.real_path);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
      {"Access-Control-Allow-Origin", "*"}};
  if (range.status == 416) {
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    finish_bytes(req, std::string(), 416, mime, headers);
    return;
  }
  if (range.status == 200) {
    // Whole file: the Unix stream takes the descriptor out of file and closes it itself, and
    // WebKit reads it as it goes, so nothing is read here.
    GInputStream* stream = g_unix_input_stream_new(file.release(), TRUE);
    headers.emplace_back("Content-Length", std::to_string(size));
    finish_response(req, stream, static_cast<gint64>(size), 200, mime, headers);
    g_object_unref(stream);
    return;
  }
  uint64_t end = range.end;
  // Example: "bytes=0-" on a 100 MiB video is cut to 0..8388607 (8 MiB), and the player asks again
  // from 8388608.
  if (end - range.start + 1 > kMaxRangeChunk) end = range.start + kMaxRangeChunk - 1;
  std::string buf(end - range.start + 1, '\0');
  ssize_t got = ::pread(file.fd, buf.data(), buf.size(), static_cast<off_t>(range.start));
  if (got < 0) {
    finish_error(req, G_IO_ERROR_FAILED, "read failed");
    return;
  }
  buf.resize(static_cast<size_t>(got));
  // A short read near the end of the file shrinks the span: end is recomputed from the bytes
  // actually read, so Content-Range and Content-Length agree with the body.
  end = range.start + buf.size() - (buf.empty() ? 0 : 1);
  headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(end) + "/" + std::to_string(size));
  headers.emplace_back("Content-Length", std::to_string(buf.size()));
  finish_bytes(req, std::move(buf), 206, mime, headers);
}

}  // namespace

// The app scheme's callback gets this Impl as its data, which it needs to open the event stream;
// the asset callback needs none. Both schemes are then marked secure and CORS-enabled with the
// context's security manager.
void GtkShell::Impl::register_schemes() {
  webkit_web_context_register_uri_scheme(context, kAppScheme, app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, asset_scheme_cb, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAssetScheme);
}

// The page's event stream: a socket whose read end WebKit reads as the body
// of a never-ending response, and whose write end a bridge writer fills from
// the outbox. Only the main window's page has one. Nothing the page's engine
// owns is kept beyond the call that hands it over.
void GtkShell::Impl::open_event_stream(WebKitURISchemeRequest* req) {
  // A request from any view other than the main window's, or one made while there is no main
  // window, is refused as forbidden.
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
  // A 1 MiB send buffer (1 << 20) lets the writer queue that much before its writes wait on WebKit
  // reading. Shutting writes on fds[0] makes the pair one-way, from fds[1] to the page.
  int buf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  ::shutdown(fds[0], SHUT_WR);
  if (!start_stream_writer(fds[1])) {
    ::close(fds[0]);
    finish_error(req, G_IO_ERROR_FAILED, "cannot open the event stream");
    return;
  }
  GInputStream* stream_in = g_unix_input_stream_new(fds[0], TRUE);
  // A length of -1 leaves the body unbounded, so WebKit keeps reading as events arrive; "no-store"
  // keeps the response out of any cache.
  finish_response(req, stream_in, -1, 200, "application/octet-stream",
                  {{"Cache-Control", "no-store"}});
  g_object_unref(stream_in);
}

}  // namespace zorvik::shell
