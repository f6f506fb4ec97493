#pragma once
// Reading a few fields out of JSON text whose size the program does not
// control (an agent's conversation files) without building the whole
// document: memory follows what is kept, not what the text holds, so a 60 MB
// line of small arrays parses in one pass and keeps next to nothing.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace zorvik {

// What to keep of a value. Of an object, the `members` named here (each with
// its own shape); of an array, its elements shaped by `element`; scalars as
// they are. Everything else is read past and dropped, so a container the
// shape names nothing of is kept empty (its kind still shows).
struct JsonShape {
  std::vector<std::pair<std::string, std::shared_ptr<const JsonShape>>> members;
  std::shared_ptr<const JsonShape> element;
  // Arrays: only elements `keep` accepts count, and at most `max_kept` are
  // kept; the elements after those are not even built.
  std::function<bool(const Json&)> keep;
  std::size_t max_kept = std::numeric_limits<std::size_t>::max();
  // Arrays: each complete element is handed here in order instead of being
  // kept, so a long list costs the memory of one element.
  std::function<void(const Json&)> each;
};

// Parses `text` as one JSON value as parse_json_strict does (nothing after
// it, nesting at most `max_depth`, repeated keys refused among the members
// kept) and answers the part of it that `shape` keeps.
bool parse_json_shaped(std::string_view text, const JsonShape& shape, Json& out, std::string& error,
                       int max_depth = 128);

}  // namespace zorvik
