#pragma once
// Handing an address to the desktop: the terminal's links, the update notice
// and the course card all end here.
#include <optional>
#include <string>

#include "core/command.hpp"

namespace zorvik {

// Nothing when `url` may be handed to the desktop, else why not. Only web and
// mail addresses pass: anything else (file:, javascript:, a desktop file, an
// option-like text) could run or open local things on the user's behalf.
std::optional<std::string> check_openable_url(const std::string& url);

// Starts `xdg-open` with `url` as its one argument and does not wait for it.
// Nothing once it has started, else the rejection text.
std::optional<std::string> open_url(const std::string& url);

// The module's row: open_url.
void register_open_url_command(CommandRegistry& r);

}  // namespace zorvik
