#include "app_window/caret_blink.hpp"

namespace zorvik::shell {

CaretBlink::CaretBlink(GtkSettings* settings) : settings_(settings) {
  apply();
}

void CaretBlink::set_caret_unseen(bool unseen) {
  if (unseen == unseen_) return;
  unseen_ = unseen;
  apply();
}

void CaretBlink::apply() {
  if (!settings_) return;
  // WebKit hears of the change once, with the final values: a moment of the
  // desktop's "no blink" in between would set it drawing at every frame.
  g_object_freeze_notify(G_OBJECT(settings_));
  // Back to what the desktop says (its settings daemon or settings.ini, as it
  // stands now), then decide.
  gtk_settings_reset_property(settings_, "gtk-cursor-blink");
  gtk_settings_reset_property(settings_, "gtk-cursor-blink-time");
  gboolean desktop_blinks = TRUE;
  g_object_get(settings_, "gtk-cursor-blink", &desktop_blinks, nullptr);
  if (unseen_ || !desktop_blinks) {
    g_object_set(settings_, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kStillBlinkTimeMs,
                 nullptr);
  }
  g_object_thaw_notify(G_OBJECT(settings_));
}

}  // namespace zorvik::shell
