#include "common/json.hpp"

#include <set>
#include <vector>

namespace zorvik {

namespace {

// Builds an ordered document straight from the parser's events. Each object
// checks its keys for repeats (in place while it is small, then in a sorted
// set) and appends members at the end of its member list, so an object of n
// keys costs n log n, not the n² of the order-keeping type's own insert
// (which searches the list every time).
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Json& root, int max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (is_repeat(k)) return fail("duplicate field `" + k + "`");
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(ex.what());
  }

  const std::string& error() const { return error_; }

 private:
  Json* put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(v));
      return &top.get_ref<Json::array_t&>().back();
    }
    // The ordered map is a list of members; repeats were refused in key().
    auto& members = top.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  // A small object is searched in place (no allocation per key, and most
  // messages are small); from kScanLimit members on, a sorted set of the
  // keys takes over.
  static constexpr std::size_t kScanLimit = 16;

  bool is_repeat(const string_t& k) {
    const auto& members = stack_.back()->get_ref<const Json::object_t&>();
    auto& seen = keys_.back();
    if (members.size() < kScanLimit) {
      for (const auto& m : members)
        if (m.first == k) return true;
      return false;
    }
    if (seen.empty())
      for (const auto& m : members) seen.insert(m.first);
    return !seen.insert(k).second;
  }

  bool open(Json container) {
    if (static_cast<int>(stack_.size()) >= max_depth_) return fail("nesting too deep");
    Json* v = put(std::move(container));
    stack_.push_back(v);
    keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  bool fail(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }

  Json& root_;
  int max_depth_;
  std::vector<Json*> stack_;  // open containers; an ancestor never grows while a child is open
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

}  // namespace

bool parse_json_strict(std::string_view text, Json& out, std::string& error, int max_depth) {
  Json result;
  StrictBuilder builder(result, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         true, false);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!ok) {
    error = builder.error().empty() ? "invalid JSON" : builder.error();
    return false;
  }
  out = std::move(result);
  return true;
}

}  // namespace zorvik
