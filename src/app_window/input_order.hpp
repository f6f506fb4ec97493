#pragma once
// Keeps pointer presses and keys in the order they were typed and clicked.
//
// WebKit hands keys to the page one at a time, each after the page has
// handled the one before, but mouse buttons through a queue of their own. A
// page slower than the typing thus saw a click before keys typed ahead of
// it: text typed into a field, then a click elsewhere, lost its last keys to
// whatever the click focused, and keys typed after the click could reach the
// page before it.
//
// So a press that follows keys is held here, with the pointer events and
// keys after it, until a marker key sent behind those keys comes back from
// the page (WebKit hands every key the page leaves alone back to the widget;
// the bridge script makes sure the page leaves the marker alone). Keys held
// behind a button release wait until the page reports that release taken.
// A page that never answers, or whose process ends, lets all held events go.
#include <gtk/gtk.h>

#include <cstdint>
#include <deque>

namespace zorvik::shell {

class InputOrder {
 public:
  // How long held events wait at most for the page: a page this far behind
  // is stuck rather than slow.
  static constexpr guint kPageWaitMs = 10000;

  explicit InputOrder(GtkWidget* view);
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;
  ~InputOrder();

  // The page has taken a button release. Main thread.
  void pointer_taken();

 private:
  struct SentKey {
    guint32 time;
    guint16 keycode;
    guint state;
  };

  static gboolean on_key(GtkWidget* view, GdkEventKey* key, gpointer self);
  static gboolean on_pointer(GtkWidget* view, GdkEvent* event, gpointer self);
  static gboolean on_wait_over(gpointer self);
  static void on_page_gone(GtkWidget* view, int reason, gpointer self);
  bool returned_by_page(const GdkEventKey* key);
  void note_sent(const GdkEventKey* key);
  void wait_for_page();
  void send_marker();
  // Hands on what is held, in order, up to the next event that must wait
  // for the page; everything when `all`.
  void drain(bool all);
  void drain_soon();

  GtkWidget* view_;
  // Keys gone to the page since the last marker was sent.
  unsigned keys_since_marker_ = 0;
  bool marker_out_ = false;
  // A button release gone to the page that it has not reported taken.
  bool release_out_ = false;
  bool replaying_ = false;
  bool sending_marker_ = false;
  guint wait_source_ = 0;
  guint drain_source_ = 0;
  // The held events, oldest first (copies, owned).
  GQueue held_ = G_QUEUE_INIT;
  // Key presses handed to the page lately: WebKit hands back those the page
  // left alone, which are then no new keys.
  std::deque<SentKey> sent_;
  gulong handlers_[6] = {0, 0, 0, 0, 0, 0};
};

}  // namespace zorvik::shell
