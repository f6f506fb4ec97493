/*
 * Validates, repairs, trims and measures UTF-8 held in byte strings. sequence_at is the one strict
 * checker: it rejects overlong forms, surrogates and values past U+10FFFF, and on failure it
 * reports the length of the ill-formed subpart. The scanning functions skip ASCII runs eight bytes
 * at a time and call sequence_at only at non-ASCII bytes. Functions that require valid input find
 * character boundaries only by testing for continuation bytes (10xxxxxx) and never decode.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zorvik::utf8 {

namespace {

// Used as a C string, so += appends the three bytes before the terminating NUL.
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length
// of the maximal ill-formed subpart to replace.
size_t sequence_at(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  // Defaults to 1: a stray continuation byte, or a lead of C0, C1 or F5 to FF, is replaced as a
  // single byte.
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // Only the second byte's range narrows. E0 needs A0 or more (no overlong forms), ED caps at 9F
    // (no surrogates), F0 needs 90 or more, and F4 caps at 8F so nothing exceeds U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      // Bytes i to i+k-1 were a valid prefix and become one replacement. For example, E2 82
      // followed by 'A' gives bad = 2, and 'A' is read next.
      bad = k;
      return 0;
    }
    uint8_t x = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      bad = k;
      return 0;
    }
  }
  return need;
}

// len must come from a successful sequence_at. The masks drop the marker bits and each
// continuation byte adds six bits: C3 A9 gives (3<<6)|0x29 = 0xE9.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_control(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The end of the run of ASCII bytes starting at `i`, eight bytes at a time
// where it can (terminal output is mostly ASCII).
size_t ascii_run_end(std::string_view s, size_t i) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    uint64_t word;
    // memcpy reads the eight bytes without needing aligned storage.
    std::memcpy(&word, s.data() + i, 8);
    // A high bit anywhere in the word ends the fast loop; the byte loop below then finds the exact
    // stop.
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the longest valid prefix of `s`.
size_t valid_prefix(std::string_view s) {
  size_t i = 0;
  for (;;) {
    i = ascii_run_end(s, i);
    if (i >= s.size()) return s.size();
    size_t bad;
    size_t n = sequence_at(s, i, bad);
    // Stops at the first bad sequence, so is_valid just compares the result against the size.
    if (!n) return i;
    i += n;
  }
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t j = ascii_run_end(bytes, i);
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= bytes.size()) break;
    size_t bad;
    size_t n = sequence_at(bytes, i, bad);
    if (n) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      out += kReplacement;
      // Skipping only the ill-formed subpart keeps any valid bytes that follow a truncated
      // sequence.
      i += bad;
    }
  }
  return out;
}

void append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid(std::string_view bytes) {
  return valid_prefix(bytes) == bytes.size();
}

size_t incomplete_tail(std::string_view bytes) {
  // Look back over at most three continuation bytes for a lead byte whose
  // sequence runs past the end with only valid bytes so far.
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    uint8_t c = static_cast<uint8_t>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation: keep looking
    // A lead byte outside C2 to F4 can never start a valid sequence, so nothing is held back.
    if (c < 0xC2 || c > 0xF4) return 0;
    size_t bad;
    size_t whole = sequence_at(bytes, n - back, bad);
    if (whole) return 0;           // complete character at the end
    // bad equals back only when the sequence ran past the end. For example, F0 9F 98 at the end
    // gives back 3 and bad 3, so those three bytes wait for the next batch.
    if (bad == back) return back;  // ran out of bytes, nothing invalid yet
    return 0;                      // invalid: decoding replaces it now
  }
  return 0;
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void keep_last_chars(std::string& text, size_t max_chars) {
  size_t chars = 0;
  size_t i = text.size();
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // With max_chars 0, or with fewer characters than max_chars, this never matches and the text
      // is left whole.
      if (++chars == max_chars) {
        if (i > 0) text.erase(0, i);
        return;
      }
    }
  }
}

size_t boundary_at_or_after(std::string_view text, size_t pos) {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  // A pos past the end is clamped to the size.
  return pos < text.size() ? pos : text.size();
}

std::string_view cut(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad;
    size_t len = sequence_at(text, start, bad);
    // The last character counts only if it forms one sequence ending exactly at end, so an invalid
    // tail stops the trimming.
    if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  size_t start = 0;
  while (start < text.size()) {
    size_t bad;
    size_t len = sequence_at(text, start, bad);
    if (len == 0 || !is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  return text.substr(start);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t b = text.find_first_not_of(kSpace);
  // Empty or all-space input gives an empty view.
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(kSpace) - b + 1);
}

bool has_space_or_control(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t bad;
    size_t n = sequence_at(text, i, bad);
    // Invalid bytes count as a hit.
    if (!n) return true;
    uint32_t cp = decode_at(text, i, n);
    if (is_white_space(cp) || is_control(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace zorvik::utf8
