/*
 * Gives argument checks one wording for their error texts. `describe` names a value by its kind
 * and, for scalars, its text; `invalid_type` puts that into "invalid type: …, expected …". Each
 * `check_*` returns nothing when the value fits, or that text when it does not. `check_unsigned`
 * also gives an "invalid value" text for an integer outside 0 to `max`.
 */
#include "common/json_args.hpp"

namespace zorvik::json_args {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Signed and unsigned storage both read as "integer", so 5 and -5 are named alike.
      return "integer `" + dump_json(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_json(v) + "`";
    case Json::value_t::string:
      // `dump_json` adds the quotes and escapes, so the string 80 reads as string "80".
      return "string " + dump_json(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached only by the kinds not listed above, such as binary or discarded values.
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::optional<std::string> check_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::nullopt;
}

std::optional<std::string> check_boolean(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return std::nullopt;
}

std::optional<std::string> check_sequence(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  return std::nullopt;
}

std::optional<std::string> check_unsigned(const Json& v, uint64_t max, std::string_view expected) {
  auto out_of_range = [&] {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
  };
  // For example, 70000 with a `max` of 65535 gives an "invalid value" text, not an "invalid type"
  // one.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return out_of_range();
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    // The sign is tested before the cast, so -1 is refused rather than wrapping to a huge unsigned
    // value.
    if (i < 0 || static_cast<uint64_t>(i) > max) return out_of_range();
    return std::nullopt;
  }
  // A float is refused even when it holds a whole number, such as 1.0.
  return invalid_type(v, expected);
}

}  // namespace zorvik::json_args
