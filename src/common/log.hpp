#pragma once
#include <string>
#include <string_view>

namespace zorvik {

// One diagnostic line on standard error. Control characters in `text` are
// escaped so that a peer cannot forge log lines.
void log_line(std::string_view prefix, std::string_view text);

// Writes `text` exactly as given (used where the line's exact bytes matter).
void log_raw(std::string_view text);

std::string escape_control(std::string_view text);

}  // namespace zorvik
