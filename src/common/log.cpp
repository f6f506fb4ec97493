/*
 * Writes diagnostic text to standard error under one process-wide mutex. `log_line` escapes
 * control bytes in the text (not the prefix) and passes the whole line to `log_raw` in a single
 * call, so lines from different threads do not interleave.
 */
#include "common/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace zorvik {

namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A newline becomes "\x0a", so one call always makes one line; bytes from 0x80 up pass
    // unchanged.
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_raw(std::string_view text) {
  std::lock_guard lock(log_mutex());
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
    // `write` may take only part of the text, so the loop resends the rest; an error or a zero
    // return drops what is left.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void log_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 2);
  line += prefix;
  line += ' ';
  line += escape_control(text);
  line += '\n';
  log_raw(line);
}

}  // namespace zorvik
