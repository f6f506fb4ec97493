#include "terminal/escape_sequences.hpp"

#include <re2/re2.h>

namespace zorvik {

std::shared_ptr<const re2::RE2> compile_escape_sequence_pattern() {
  re2::RE2::Options opts;  // UTF-8, leftmost-first, "." stops at a line feed
  opts.set_log_errors(false);
  return std::make_shared<const re2::RE2>(
      re2::StringPiece(escape_sequence_pattern.data(), escape_sequence_pattern.size()), opts);
}

std::string strip_escape_sequences(const re2::RE2& pattern, std::string_view text) {
  // Fast path: without an ESC nothing can match.
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out(text);
  re2::RE2::GlobalReplace(&out, pattern, "");
  return out;
}

}  // namespace zorvik
