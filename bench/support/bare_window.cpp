// The reference for bench/startup: a bare WebKitGTK window started the way
// zorvik-cli starts its own (same environment defaults, created hidden, shown
// when its page asks after the first paint), with a small page and nothing
// else. The benchmark times both in the same rounds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "window_env.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body style="background:#1e1e1e;color:#ddd;font-family:sans-serif">
<p>bare window</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.shown.postMessage(1)));
</script>
</body></html>)";

// As in zorvik-cli, the view paints in an offscreen window until the page
// asks to be shown (a view in an unmapped window gets no animation frames),
// then moves into the real one.
struct Windows {
  GtkWidget* window;
  GtkWidget* offscreen;
  GtkWidget* view;
};

void on_shown(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* w = static_cast<Windows*>(data);
  if (w->offscreen) {
    g_object_ref(w->view);
    gtk_container_remove(GTK_CONTAINER(w->offscreen), w->view);
    gtk_widget_set_size_request(w->view, -1, -1);
    gtk_container_add(GTK_CONTAINER(w->window), w->view);
    g_object_unref(w->view);
    gtk_widget_destroy(w->offscreen);
    w->offscreen = nullptr;
  }
  gtk_widget_show(w->window);
}

}  // namespace

int main(int argc, char** argv) {
  set_reference_window_env();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zorvik Bare Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1600, 900);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "shown");
  static Windows w{window, gtk_offscreen_window_new(),
                   webkit_web_view_new_with_user_content_manager(ucm)};
  g_signal_connect(ucm, "script-message-received::shown", G_CALLBACK(on_shown), &w);
  gtk_window_set_default_size(GTK_WINDOW(w.offscreen), 1600, 900);
  gtk_widget_set_size_request(w.view, 1600, 900);
  gtk_container_add(GTK_CONTAINER(w.offscreen), w.view);
  gtk_widget_show_all(w.offscreen);
  gtk_widget_realize(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(w.view), kPage, "about:blank");
  gtk_main();
  return 0;
}
