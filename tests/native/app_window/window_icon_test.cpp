// The window icon is part of the executable: its bytes are a PNG that decodes
// to the 32 x 32 RGBA image the window shows, with no file read at run time.
#include "app_window/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>

namespace zorvik::shell {
namespace {

TEST(WindowIcon, CompiledInBytesDecodeAsTheThirtyTwoPixelRgbaIcon) {
  auto png = window_icon_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  GError* err = nullptr;
  bool wrote = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err);
  bool closed = gdk_pixbuf_loader_close(loader, wrote ? &err : nullptr);
  ASSERT_TRUE(wrote && closed) << (err ? err->message : "");
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);
  // Not a blank square: some pixel is opaque and some is not.
  const guint8* px = gdk_pixbuf_read_pixels(icon);
  bool opaque = false, clear = false;
  for (size_t i = 3; i < 4096; i += 4) (px[i] == 255 ? opaque : clear) = true;
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(clear);
  g_object_unref(loader);
}

}  // namespace
}  // namespace zorvik::shell
