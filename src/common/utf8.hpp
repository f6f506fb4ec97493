#pragma once
// The UTF-8 helpers every module uses: validation, lossy decoding,
// whole-character boundaries and character-counted tails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvik::utf8 {

// `bytes` as valid UTF-8: every invalid or incomplete sequence becomes one
// U+FFFD per maximal ill-formed subpart (the usual lossy decoding).
std::string decode_lossy(std::string_view bytes);

// Appends code point `cp` encoded as UTF-8; one past U+10FFFF is left out.
void append(std::string& out, uint32_t cp);

// True when `bytes` is valid UTF-8 throughout.
bool is_valid(std::string_view bytes);

// Length of a trailing sequence that has begun a character but not finished
// it (0 to 3 bytes); those bytes belong to the next batch.
size_t incomplete_tail(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 `text`.
size_t count_chars(std::string_view text);

// Keeps only the last `max_chars` characters of valid UTF-8 `text`.
void keep_last_chars(std::string& text, size_t max_chars);

// The first character boundary at or after byte `pos` of valid UTF-8 `text`.
size_t boundary_at_or_after(std::string_view text, size_t pos);

// The first `max` bytes of valid UTF-8 `text`, not cutting a character.
std::string_view cut(std::string_view text, size_t max);

// `text` without trailing white space (Unicode White_Space).
std::string_view trim_end(std::string_view text);

// `text` without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view text);

// `text` without leading and trailing ASCII white space (space, \t, \n, \v,
// \f, \r) only: for what other programs print or send, where a no-break
// space at an end is part of the value.
std::string_view trim_ascii(std::string_view text);

// True when the UTF-8 text holds a white-space or control character
// (C0, DEL, C1 or Unicode White_Space), or is not valid UTF-8.
bool has_space_or_control(std::string_view text);

}  // namespace zorvik::utf8
