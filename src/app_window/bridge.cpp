// The page bridge: the bridge's script and message handler in each window,
// the messages from the page, the writer of the page's event stream, and
// the shell's event sink, all wired to the one outbox.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "app_window/bridge_script.hpp"
#include "app_window/policy.hpp"
#include "app_window/shell_impl.hpp"
#include "common/base64.hpp"
#include "common/env.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace zorvik::shell {

namespace {

// A message's text, and for the [text, key, Base64 bytes] form its binary argument.
std::string read_script_message(JSCValue* value, std::string& key,
                                std::shared_ptr<const std::string>& binary) {
  JSCValue* text_value = value;
  JSCValue* parts[3] = {nullptr, nullptr, nullptr};
  if (value && jsc_value_is_array(value)) {
    for (guint i = 0; i < 3; ++i) parts[i] = jsc_value_object_get_property_at_index(value, i);
    text_value = parts[0];
    if (parts[1] && jsc_value_is_string(parts[1])) {
      char* k = jsc_value_to_string(parts[1]);
      key = k ? k : "";
      g_free(k);
    }
    // Script messages carry no ArrayBuffer (it arrives as an empty object),
    // so the bytes come as Base64 text: a third more than the bytes, against
    // several characters per byte as a JSON array of numbers.
    if (parts[2] && jsc_value_is_string(parts[2])) {
      char* b64 = jsc_value_to_string(parts[2]);
      auto decoded = base64_decode(b64 ? std::string_view(b64) : std::string_view());
      g_free(b64);
      if (auto* bytes = std::get_if<std::vector<uint8_t>>(&decoded))
        binary = std::make_shared<const std::string>(bytes->begin(), bytes->end());
    }
  }
  char* raw = text_value ? jsc_value_to_string(text_value) : nullptr;
  std::string text = raw ? raw : "";
  g_free(raw);
  for (auto* p : parts)
    if (p) g_object_unref(p);
  return text;
}

}  // namespace

void GtkShell::Impl::attach_bridge(Win* win) {
  win->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win->ucm, script);
  webkit_user_script_unref(script);
  // The terminal chooses its renderer knowing whether the window composites.
  WebKitUserScript* compositing = webkit_user_script_new(
      kAcceleratedCompositing
          ? "Object.defineProperty(window, '__ZORVIK_COMPOSITING__', { value: true });"
          : "Object.defineProperty(window, '__ZORVIK_COMPOSITING__', { value: false });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(win->ucm, compositing);
  webkit_user_script_unref(compositing);
  // Test drivers read the page's terminals through a probe that the page
  // installs only when told it runs under automation.
  if (automation) {
    WebKitUserScript* flag = webkit_user_script_new(
        "Object.defineProperty(window, '__ZORVIK_AUTOMATION__', { value: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(win->ucm, flag);
    webkit_user_script_unref(flag);
    // The tests' local stand-in for the maker's web service, which a build
    // otherwise fixes; never honoured outside automation.
    if (auto url = env_nonempty("ZORVIK_TEST_SERVICE_URL")) {
      const std::string source =
          "Object.defineProperty(window, '__ZORVIK_TEST_SERVICE_URL__', { value: " +
          Json(*url).dump(-1, ' ', true, Json::error_handler_t::replace) + " });";
      WebKitUserScript* service =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(win->ucm, service);
      webkit_user_script_unref(service);
    }
  }
  webkit_user_content_manager_register_script_message_handler(win->ucm, "zorvik");
  auto* data = new SignalData{this, win};
  win->signal_data = data;
  // The message is read into a string here and nothing of the page's engine
  // is kept: answers go back on the event stream. A message with binary data
  // comes as [text, key, Base64 of the bytes].
  g_signal_connect_data(
      win->ucm, "script-message-received::zorvik",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer d) {
        auto* c = static_cast<SignalData*>(d);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        std::string key;
        std::shared_ptr<const std::string> binary;
        std::string text = read_script_message(value, key, binary);
        c->impl->handle_message(c->win, text, key, std::move(binary));
      }),
      data, [](gpointer d, GClosure*) { delete static_cast<SignalData*>(d); }, GConnectFlags(0));
}

void GtkShell::Impl::watch_page_loads(Win* win) {
  // A new page starts with no listeners and no events waiting for it, and
  // with nothing focused.
  g_signal_connect(win->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* c = static_cast<SignalData*>(d);
                     if (c->win->label != "main") return;
                     c->impl->outbox.reset();
                     if (c->impl->caret_blink) c->impl->caret_blink->set_caret_unseen(false);
                   }),
                   win->signal_data);
}

// One thread per stream moves frames from the outbox into the socket until
// the outbox ends the stream or the page lets go of it. It owns the outbox
// through a shared pointer, so a shell that is gone leaves it nothing dangling.
bool GtkShell::Impl::start_stream_writer(int fd) {
  uint64_t stream = outbox.attach_stream();
  try {
    std::thread([box = outbox_ptr, fd, stream] {
      try {
        std::string chunk;
        bool open = true;
        while (open) {
          chunk.clear();
          if (!box->take(stream, chunk, 1u << 20)) break;
          size_t off = 0;
          while (off < chunk.size()) {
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
      } catch (const std::exception& e) {
        log_line("[shell]", std::string("event stream writer failed: ") + e.what());
      }
      ::close(fd);
    }).detach();
  } catch (const std::exception&) {
    ::close(fd);
    return false;
  }
  return true;
}

// One message from the page: {"id": n, "cmd": name, "args": {...}}. The
// answer travels back on the event stream as a reply frame with the same id;
// a message without an id is not answered.
void GtkShell::Impl::handle_message(Win* win, const std::string& text,
                                    const std::string& binary_key,
                                    std::shared_ptr<const std::string> binary) {
  Json msg;
  std::string err;
  bool parsed = parse_json_strict(text, msg, err) && msg.is_object();
  std::optional<uint64_t> id;
  if (parsed && msg.contains("id") && msg["id"].is_number_unsigned())
    id = msg["id"].get<uint64_t>();
  auto settled = std::make_shared<std::atomic<bool>>(false);
  EventOutbox* box = &outbox;
  // Answers the request once; from any thread.
  Resolver resolve = [box, id, settled](const Outcome& outcome) {
    if (!id || settled->exchange(true)) return;
    if (outcome.ok && outcome.bytes)
      box->post_binary_reply(*id, *outcome.bytes);
    else if (outcome.ok)
      box->post_reply(*id, true, outcome.value);
    else
      box->post_reply(*id, false, outcome.error);
  };

  // Only the program's own pages, in its own windows, reach the native side.
  const char* uri = webkit_web_view_get_uri(win->view);
  if (!uri || !is_app_page(uri)) {
    resolve(Outcome::fail("commands are only answered for the application's own pages"));
    return;
  }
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
  // Where the page's terminal socket is; its address carries this run's token.
  if (cmd == "bridge:output_socket") {
    std::string url = output_socket.url();
    if (url.empty())
      resolve(Outcome::fail("terminal socket unavailable"));
    else
      resolve(Outcome::of(url));
    return;
  }
  // The page has taken a button release: keys held behind it may follow.
  if (cmd == "bridge:pointer_up") {
    if (win->input_order) win->input_order->pointer_taken();
    return;
  }
  // Whether the focused field's caret is one no one sees (a terminal's key
  // catcher): while it is, carets are kept from blinking (caret_blink.hpp).
  if (cmd == "bridge:caret_unseen") {
    if (caret_blink && args.contains("unseen") && args["unseen"].is_boolean())
      caret_blink->set_caret_unseen(args["unseen"].get<bool>());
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
  if (binary && !binary_key.empty()) call.binary_args[binary_key] = std::move(binary);
  call.window = win->handle;
  call.resolve = resolve;
  if (!dispatcher || !dispatcher->dispatch(std::move(call)))
    resolve(Outcome::fail(Dispatcher::not_found_text(cmd)));
}

// EventSink: any thread; nothing here waits for the main thread.

void GtkShell::wait_for_output_room(std::string_view id, size_t next_bytes,
                                    const std::function<bool()>& give_up) {
  impl_->outbox.wait_for_room(id, next_bytes, give_up);
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  impl_->outbox.post_event(event, payload);
}

// Terminal output is the one stream the page takes as bytes; the outbox knows
// its event by name.
void GtkShell::emit_output(std::string_view /*event*/, std::string_view id, std::string bytes) {
  impl_->outbox.post_output(id, bytes);
}

}  // namespace zorvik::shell
