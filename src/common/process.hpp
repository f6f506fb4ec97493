#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// Runs `argv[0]` (looked up on PATH) with the given arguments, standard input
// inherited and output discarded, and waits for it. The exit status when it
// ended normally; nothing when it could not start or was killed by a signal.
std::optional<int> run_quiet(const std::vector<std::string>& argv);

}  // namespace zorvik
