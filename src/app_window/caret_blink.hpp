#pragma once
// How the page's text carets blink.
//
// WebKit blinks the caret of the focused text field through the page's
// rendering: each time the caret turns on or off, the whole page goes through
// a frame, in the web process and in this one, for as long as the window is
// active. Two cases cost without showing anything:
//   - the focused field's caret is one no one sees: a terminal's key catcher
//     is an invisible field (the terminal draws its own cursor), yet its
//     blinking was the whole cost of an idle grid of terminals, about 1 % of
//     a core;
//   - the desktop turns caret blinking off: WebKit then keeps the caret on
//     by asking for a new frame at every frame, 60 a second, for 4-25 % of a
//     core with nothing on the screen changing.
// So while an unseen caret has the focus, and always where the desktop asks
// for a still caret, WebKit is given a blink so slow that a caret never turns
// off. Elsewhere the desktop's own blink applies.
#include <gtk/gtk.h>

namespace zorvik::shell {

class CaretBlink {
 public:
  // The blink handed to WebKit for a still caret: the longest GTK allows
  // (half of it on: more than 12 days).
  static constexpr int kStillBlinkTimeMs = G_MAXINT;

  // Works on `settings` (the display's); applies the desktop's choice at once.
  explicit CaretBlink(GtkSettings* settings);
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // Whether the focused field's caret is one no one sees. Main thread only.
  void set_caret_unseen(bool unseen);

 private:
  void apply();

  GtkSettings* settings_;
  bool unseen_ = false;
};

}  // namespace zorvik::shell
