#pragma once
#include <cstddef>
#include <string>

namespace zorvik {

// `bytes` bytes from the kernel's random source as lower-case hex. Used for
// the loopback servers' tokens and the MCP session ids, which must not be
// guessable.
std::string random_hex(std::size_t bytes);

// A random version-4 UUID in its hyphenated lower-case form.
std::string random_uuid_v4();

}  // namespace zorvik
