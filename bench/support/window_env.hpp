#pragma once
// The reference windows run WebKitGTK as the program sets it up: X11, no
// compositing, no DMA-BUF renderer (values already in the environment win).
#include <cstdlib>
#include <string>

inline void set_reference_window_env() {
  for (const char* v : {"GDK_BACKEND=x11", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                        "WEBKIT_DISABLE_DMABUF_RENDERER=1"}) {
    std::string kv(v);
    auto eq = kv.find('=');
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 0);
  }
}
