#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "core/command.hpp"

namespace zorvik {

// Largest conversation file the reader returns.
inline constexpr uint64_t kMaxNativeSessionBytes = 64ull << 20;

// The text of one conversation file of an agent, for the conversation reader.
// Only .jsonl/.json regular files inside the conversation folders that the
// history scan lists are served, never the agents' settings or credentials.
// Returns the text or the error text.
Outcome read_native_session(const std::string& file_path);

// The module's row: read_native_session.
void register_native_session_commands(CommandRegistry& r);

}  // namespace zorvik
