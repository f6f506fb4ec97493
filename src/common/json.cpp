#include "common/json.hpp"

#include <set>
#include <vector>

namespace zorvik {

bool parse_json_strict(std::string_view text, Json& out, std::string& error, int max_depth) {
  std::vector<std::set<std::string>> seen_keys;
  bool repeated = false;
  std::string repeated_key;
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen_keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen_keys.empty()) seen_keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen_keys.empty() && !seen_keys.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
          repeated_key = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    if (depth > max_depth) throw std::runtime_error("nesting too deep");
    return true;
  };
  try {
    out = Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (repeated) {
    error = "duplicate field `" + repeated_key + "`";
    return false;
  }
  return true;
}

}  // namespace zorvik
