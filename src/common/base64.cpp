/*
 * A strict Base64 decoder and encoder. Decoding checks the whole text before writing any byte:
 * every symbol ahead of the padding must be in the alphabet, there may be at most two "=", the
 * length must be a multiple of four, the padding must fit the last group, and the unused low bits
 * must be zero. Only then are groups of four symbols turned into three bytes, and a trailing two
 * or three symbols into one or two bytes. Failures come back as the string alternative of the
 * variant. The encoder always pads its output.
 */
#include "common/base64.hpp"

namespace zorvik {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for "=" and for every byte outside the alphabet; the decoder treats any negative value
// as a rejection.
int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(unsigned char c, size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::variant<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  const size_t n = text.size();
  // Padding: at most two "=", only at the very end of a whole last quantum.
  size_t pad = 0;
  while (pad < n && pad < 3 && text[n - 1 - pad] == '=') ++pad;
  const size_t body = n - pad;
  for (size_t i = 0; i < body; ++i) {
    if (value_of(static_cast<unsigned char>(text[i])) < 0) {
      // An "=" that is not part of the trailing run, as in "ab=c", is padding in the wrong place.
      if (text[i] == '=') return std::string("Invalid padding");
      return invalid_symbol(static_cast<unsigned char>(text[i]), i);
    }
  }
  if (pad > 2) return std::string("Invalid padding");
  // "abc" gives "Invalid input length.", while "ab=" gives "Invalid padding".
  if (n % 4 != 0) {
    if (pad > 0) return std::string("Invalid padding");
    return std::string("Invalid input length.");
  }
  // A quantum with padding holds 2 or 3 symbols; "x===" was refused above.
  const size_t tail = body % 4;
  if ((pad == 1 && tail != 3) || (pad == 2 && tail != 2)) return std::string("Invalid padding");
  out.reserve(body / 4 * 3 + 2);
  size_t i = 0;
  for (; i + 4 <= body; i += 4) {
    uint32_t v = (value_of(text[i]) << 18) | (value_of(text[i + 1]) << 12) |
                 (value_of(text[i + 2]) << 6) | value_of(text[i + 3]);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  if (tail == 2) {
    int a = value_of(text[i]), b = value_of(text[i + 1]);
    // Two symbols carry 12 bits for one byte, so the second symbol's low 4 bits must be zero.
    // "QQ==" decodes to the single byte 65, while "QR==" is refused at offset 1.
    if (b & 0x0f)
      return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 1])) +
             ", offset " + std::to_string(i + 1) + ".";
    out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
  } else if (tail == 3) {
    int a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]);
    // Three symbols carry 18 bits for two bytes, so the low 2 bits of the third symbol must be
    // zero.
    if (c & 0x03)
      return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 2])) +
             ", offset " + std::to_string(i + 2) + ".";
    out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
    out.push_back(static_cast<uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
  }
  return out;
}

// Byte 65 alone gives v = 65 << 16, whose top two 6-bit fields are 16 and 16, so the output is
// "QQ==". Empty input gives "".
std::string base64_encode(const uint8_t* data, size_t size) {
  std::string out;
  // The exact output length: 4 bytes become (6 / 3) * 4 = 8 symbols.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = data[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace zorvik
