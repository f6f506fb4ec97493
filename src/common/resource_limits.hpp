#pragma once
#include <optional>
#include <string>

namespace zorvik {

// Raises the soft limit on open descriptors to the hard limit. Terminals,
// watchers, web-view pipes and every loopback connection share one table, so
// the small default soft limit (often 1024) runs out long before the kernel's
// would. Returns an error text when the limit could not be read or set.
std::optional<std::string> raise_open_file_limit();

}  // namespace zorvik
