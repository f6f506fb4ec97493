#pragma once
// The value checks behind the two argument decoders (the page's commands and
// the MCP pane tools), with the one wording of their error texts: "invalid
// type: <what came>, expected <what was wanted>", where a value of the right
// kind out of range is an "invalid value". Peers and tests read these texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace zorvik::json_args {

// How a value that was not expected is named: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"80\"", "sequence", "map".
std::string describe(const Json& v);

// "invalid type: <describe(v)>, expected <expected>".
std::string invalid_type(const Json& v, std::string_view expected);

// A string, or the text saying it is not.
std::optional<std::string> check_text(const Json& v);

// A boolean, or the text saying it is not.
std::optional<std::string> check_boolean(const Json& v);

// An array (its elements unchecked), or the text saying it is not.
std::optional<std::string> check_sequence(const Json& v);

// An integer from 0 to `max`, or the text saying it is not; `expected` names
// the wanted type ("u16", "u64") in that text.
std::optional<std::string> check_unsigned(const Json& v, uint64_t max, std::string_view expected);

}  // namespace zorvik::json_args
