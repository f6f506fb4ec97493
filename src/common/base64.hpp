#pragma once
// Strict standard Base64 (RFC 4648, "+" and "/", canonical "=" padding).
// Our own because the usual decoders accept white space, missing padding
// and non-zero spare bits, and so take text that is not what was sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvik {

// The decoded bytes, or the reason the text is not canonical Base64
// ("Invalid symbol 32, offset 4.", "Invalid padding", "Invalid last symbol
// 66, offset 3.", "Invalid input length.").
std::variant<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

std::string base64_encode(const uint8_t* data, size_t size);

}  // namespace zorvik
