#pragma once
// The one escape-sequence pattern, shared by the terminal's activity tail and
// the MCP reading tools: a control sequence, an operating-system command ended
// on the same line by BEL or ESC-backslash, or ESC and any one other character.
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace zorvik {

inline constexpr std::string_view escape_sequence_pattern =
    R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\].*?(?:\x07|\x1b\\)|\x1b.)";

// Compiles `escape_sequence_pattern` (UTF-8 mode: "." is one Unicode scalar
// value and never a line feed). The compiled program is immutable and may be
// used from several threads at once.
std::shared_ptr<const re2::RE2> compile_escape_sequence_pattern();

// Every non-overlapping match of `pattern` removed, scanned left to right.
// `text` is expected to be valid UTF-8.
std::string strip_escape_sequences(const re2::RE2& pattern, std::string_view text);

}  // namespace zorvik
