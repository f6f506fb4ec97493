/*
 * Makes identifiers from getrandom. fill_random loops until the buffer is full, and to_hex writes
 * each byte as two lower-case digits, high nibble first. The UUID form sets its version and
 * variant bits before adding hyphens.
 */
#include "common/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zorvik {

namespace {

void fill_random(uint8_t* out, std::size_t n) {
  std::size_t off = 0;
  while (off < n) {
    // getrandom may return fewer bytes than asked, so the loop resumes at off. EINTR retries, and
    // any other failure throws.
    ssize_t got = ::getrandom(out + off, n - off, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source unavailable");
    }
    off += static_cast<std::size_t>(got);
  }
}

std::string to_hex(const uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<uint8_t> buf(bytes);
  fill_random(buf.data(), buf.size());
  return to_hex(buf.data(), buf.size());
}

std::string random_uuid_v4() {
  uint8_t b[16];
  fill_random(b, sizeof b);
  // The high nibble of byte 6 becomes 4, and the top two bits of byte 8 become 10, so that hex
  // digit is 8, 9, a or b.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = to_hex(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace zorvik
