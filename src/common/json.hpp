#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace zorvik {

// Records keep their fields in declared order; generic maps use `GenericJson`
// (keys sorted).
using Json = nlohmann::ordered_json;
using GenericJson = nlohmann::json;

// Every dump replaces invalid UTF-8 instead of throwing: terminal output and
// file names are not guaranteed to be valid text.
inline std::string dump_json(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string dump_json(const GenericJson& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Strict parse: rejects repeated keys and nesting deeper than `max_depth`.
// Returns false and fills `error` on failure.
bool parse_json_strict(std::string_view text, Json& out, std::string& error, int max_depth = 128);

}  // namespace zorvik
