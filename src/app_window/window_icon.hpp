#pragma once
// The window icon, compiled into the executable so that a moved or installed
// program still has one.
#include <cstdint>
#include <span>

namespace zorvik::shell {

// The 32 x 32 RGBA icon as PNG file bytes.
std::span<const uint8_t> window_icon_png();

}  // namespace zorvik::shell
