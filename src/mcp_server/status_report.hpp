#pragma once
// The `zorvik-cli mcp-status` report: what the state manifest of the last
// running instance says, whether that instance still lives, and the age of
// each endpoint it recorded.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace zorvik {

// "59s", "1m0s", "2h1m".
std::string format_age(uint64_t seconds);

// Prints the report for the manifest at `manifest_path` to `out` and returns
// the exit status: 0, also for a missing or invalid manifest; 1 when the
// manifest exists but cannot be read as text ("Error: " and why on `err`).
// `now` replaces the clock (seconds since the Unix epoch) in tests.
int print_mcp_status(std::ostream& out, std::ostream& err, const std::string& manifest_path,
                     std::optional<uint64_t> now = std::nullopt);

// The same for the manifest at `mcp_state_path()`.
int print_mcp_status(std::ostream& out, std::ostream& err);

}  // namespace zorvik
