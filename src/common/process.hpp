#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// Runs `argv[0]` (looked up on PATH) with the given arguments, standard input
// inherited and output discarded, and waits for it. The exit status when it
// ended normally; nothing when it could not start or was killed by a signal.
std::optional<int> run_quiet(const std::vector<std::string>& argv);

// Starts `argv[0]` (looked up on PATH) with the given arguments, standard
// input from /dev/null and the default signal dispositions and mask, and does
// not wait for it: a detached thread reaps it. Nothing when it started; the
// errno of the failure otherwise (a program that is missing or cannot be run
// counts as a failure to start).
std::optional<int> spawn_detached(const std::vector<std::string>& argv);

}  // namespace zorvik
