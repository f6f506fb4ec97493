#include "app_window/input_order.hpp"

namespace zorvik::shell {

namespace {

// A key no keyboard sends: no key symbol, and a hardware code below the
// smallest X key code (8).
constexpr guint16 kMarkerKeycode = 0;
constexpr size_t kSentKeysKept = 128;

bool is_marker(const GdkEventKey* key) {
  return key->keyval == GDK_KEY_VoidSymbol && key->hardware_keycode == kMarkerKeycode;
}

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

void free_event(gpointer event) {
  gdk_event_free(static_cast<GdkEvent*>(event));
}

}  // namespace

InputOrder::InputOrder(GtkWidget* view) : view_(view) {
  handlers_[0] = g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
  handlers_[1] = g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), this);
  handlers_[2] = g_signal_connect(view, "button-press-event", G_CALLBACK(on_pointer), this);
  handlers_[3] = g_signal_connect(view, "button-release-event", G_CALLBACK(on_pointer), this);
  handlers_[4] = g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer), this);
  handlers_[5] = g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_gone), this);
}

InputOrder::~InputOrder() {
  for (gulong id : handlers_)
    if (id != 0) g_signal_handler_disconnect(view_, id);
  if (wait_source_ != 0) g_source_remove(wait_source_);
  if (drain_source_ != 0) g_source_remove(drain_source_);
  g_queue_clear_full(&held_, free_event);
}

bool InputOrder::returned_by_page(const GdkEventKey* key) {
  if (key->type != GDK_KEY_PRESS) return false;
  for (auto it = sent_.begin(); it != sent_.end(); ++it) {
    if (it->time == key->time && it->keycode == key->hardware_keycode && it->state == key->state) {
      sent_.erase(it);
      return true;
    }
  }
  return false;
}

void InputOrder::note_sent(const GdkEventKey* key) {
  ++keys_since_marker_;
  if (key->type != GDK_KEY_PRESS) return;
  if (sent_.size() >= kSentKeysKept) sent_.pop_front();
  sent_.push_back({key->time, key->hardware_keycode, key->state});
}

gboolean InputOrder::on_key(GtkWidget* /*view*/, GdkEventKey* key, gpointer self) {
  auto* s = static_cast<InputOrder*>(self);
  if (is_marker(key)) {
    // Going in, or back from the page: all keys before it are handled.
    // WebKit sees it either way, as it expects to see what it handed back;
    // what was held follows once it has, as WebKit would hand on a key
    // arriving meanwhile as it hands on the marker.
    if (!s->sending_marker_ && s->marker_out_) {
      s->marker_out_ = false;
      s->drain_soon();
    }
    return FALSE;
  }
  if (s->returned_by_page(key)) return FALSE;
  if (!s->replaying_ && !g_queue_is_empty(&s->held_)) {
    // Typed after a held press: it goes after that press.
    g_queue_push_tail(&s->held_, gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
    return TRUE;
  }
  s->note_sent(key);
  return FALSE;
}

gboolean InputOrder::on_pointer(GtkWidget* /*view*/, GdkEvent* event, gpointer self) {
  auto* s = static_cast<InputOrder*>(self);
  if (s->replaying_) return FALSE;
  if (!g_queue_is_empty(&s->held_)) {
    g_queue_push_tail(&s->held_, gdk_event_copy(event));
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS || s->keys_since_marker_ == 0) return FALSE;
  g_queue_push_tail(&s->held_, gdk_event_copy(event));
  s->send_marker();
  return TRUE;
}

void InputOrder::pointer_taken() {
  if (!release_out_) return;
  release_out_ = false;
  drain_soon();
}

void InputOrder::drain_soon() {
  if (drain_source_ != 0) return;
  drain_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* s = static_cast<InputOrder*>(self);
        s->drain_source_ = 0;
        s->drain(false);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

gboolean InputOrder::on_wait_over(gpointer self) {
  auto* s = static_cast<InputOrder*>(self);
  s->wait_source_ = 0;
  s->drain(true);
  return G_SOURCE_REMOVE;
}

void InputOrder::on_page_gone(GtkWidget* /*view*/, int /*reason*/, gpointer self) {
  static_cast<InputOrder*>(self)->drain(true);
}

void InputOrder::wait_for_page() {
  if (wait_source_ != 0) g_source_remove(wait_source_);
  wait_source_ = g_timeout_add(kPageWaitMs, on_wait_over, this);
}

void InputOrder::send_marker() {
  GdkWindow* window = gtk_widget_get_window(view_);
  if (!window) {
    drain(true);
    return;
  }
  GdkEvent* marker = gdk_event_new(GDK_KEY_PRESS);
  marker->key.window = GDK_WINDOW(g_object_ref(window));
  marker->key.send_event = TRUE;
  marker->key.time = GDK_CURRENT_TIME;
  marker->key.keyval = GDK_KEY_VoidSymbol;
  marker->key.hardware_keycode = kMarkerKeycode;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
    gdk_event_set_device(marker, keyboard);
  keys_since_marker_ = 0;
  marker_out_ = true;
  wait_for_page();
  sending_marker_ = true;
  gboolean taken = FALSE;
  g_signal_emit_by_name(view_, "key-press-event", marker, &taken);
  sending_marker_ = false;
  gdk_event_free(marker);
}

void InputOrder::drain(bool all) {
  if (all) {
    marker_out_ = false;
    release_out_ = false;
  }
  replaying_ = true;
  while (!g_queue_is_empty(&held_) && !marker_out_) {
    auto* event = static_cast<GdkEvent*>(g_queue_peek_head(&held_));
    // A key after a click the page has not taken yet, or a press after keys
    // it has not handled yet, waits.
    if (!all && is_key(event) && release_out_) break;
    if (!all && event->type == GDK_BUTTON_PRESS && keys_since_marker_ > 0) {
      send_marker();
      break;
    }
    g_queue_pop_head(&held_);
    if (event->type == GDK_BUTTON_RELEASE) release_out_ = true;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  replaying_ = false;
  if (g_queue_is_empty(&held_)) {
    // Nothing waits any more on what the page reports.
    release_out_ = false;
    if (!marker_out_ && wait_source_ != 0) {
      g_source_remove(wait_source_);
      wait_source_ = 0;
    }
  } else if (!marker_out_) {
    wait_for_page();
  }
}

}  // namespace zorvik::shell
