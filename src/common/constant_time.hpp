#pragma once
#include <cstddef>
#include <string_view>

namespace zorvik {

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guessed token was right.
inline bool constant_time_equals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace zorvik
