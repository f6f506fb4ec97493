#pragma once
#include <optional>
#include <string>

namespace zorvik {

// Raises the soft limit on open descriptors to the hard limit. Terminals,
// watchers, web-view pipes and every loopback connection share one table, so
// the small default soft limit (often 1024) runs out long before the kernel's
// would. Returns an error text when the limit could not be read or set.
std::optional<std::string> raise_open_file_limit();

// Under a limit on file sizes (ulimit -f), a write past it sends SIGXFSZ,
// whose default ends the process: the whole window would die for one save,
// and the save's temporary file would stay behind. Ignored, the write fails
// with EFBIG and the save reports it like a full disk. Children get the
// default back (see SpawnAttr).
void ignore_file_size_signal();

}  // namespace zorvik
