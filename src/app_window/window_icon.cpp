#include "app_window/window_icon.hpp"

// Bounds of the PNG file that the build places in the read-only data
// (window_icon.S, generated beside the asset table).
extern "C" const uint8_t zorvik_window_icon_png[];
extern "C" const uint8_t zorvik_window_icon_png_end[];

namespace zorvik::shell {

std::span<const uint8_t> window_icon_png() {
  return {zorvik_window_icon_png, zorvik_window_icon_png_end};
}

}  // namespace zorvik::shell
