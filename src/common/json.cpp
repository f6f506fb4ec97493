#include "common/json.hpp"

#include <set>
#include <vector>

#include "common/json_shape.hpp"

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

// Builds only what a JsonShape keeps; see parse_json_shaped.
class ShapedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  ShapedBuilder(Json& root, const JsonShape& shape, int max_depth)
      : root_(root), shape_(shape), max_depth_(max_depth) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) { return scalar(v); }
  bool string(string_t& v) { return scalar(std::move(v)); }
  bool binary(binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skip_ > 0) return true;
    Frame& f = stack_.back();
    f.pending = nullptr;
    for (const auto& [name, shape] : f.shape->members) {
      if (name != k) continue;
      for (const auto& member : f.value.get_ref<const Json::object_t&>())
        if (member.first == k) return fail("duplicate field `" + k + "`");
      f.pending = shape.get();
      f.key = std::move(k);
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(ex.what());
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    const JsonShape* shape = nullptr;
    std::size_t kept = 0;
    const JsonShape* pending = nullptr;  // objects: the shape of the member just named
    std::string key;
  };

  // The shape the next value is kept with, or null when it is dropped.
  const JsonShape* next_shape() {
    if (stack_.empty()) return &shape_;
    Frame& f = stack_.back();
    if (f.value.is_object()) return f.pending;
    const JsonShape& s = *f.shape;
    if (!s.element || (!s.each && f.kept >= s.max_kept)) return nullptr;
    return s.element.get();
  }

  bool deliver(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_object()) {
      // The ordered map is a list of members; repeats were refused in key().
      f.value.get_ref<Json::object_t&>().emplace_back(std::move(f.key), std::move(v));
      f.pending = nullptr;
      return true;
    }
    const JsonShape& s = *f.shape;
    if (s.keep && !s.keep(v)) return true;
    if (s.each) {
      s.each(v);
      return true;
    }
    f.value.get_ref<Json::array_t&>().push_back(std::move(v));
    ++f.kept;
    return true;
  }

  bool scalar(Json v) {
    if (skip_ > 0) return true;
    if (!next_shape()) {
      if (!stack_.empty()) stack_.back().pending = nullptr;
      return true;
    }
    return deliver(std::move(v));
  }

  bool open(Json container) {
    if (depth_ >= max_depth_) return fail("nesting too deep");
    ++depth_;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const JsonShape* shape = next_shape();
    if (!shape) {
      if (!stack_.empty()) stack_.back().pending = nullptr;
      skip_ = 1;
      return true;
    }
    stack_.push_back(Frame{std::move(container), shape, 0, nullptr, {}});
    return true;
  }

  bool close() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return deliver(std::move(done));
  }

  bool fail(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }

  Json& root_;
  const JsonShape& shape_;
  int max_depth_;
  int depth_ = 0;  // containers open, kept or not
  int skip_ = 0;   // containers open inside one that is dropped, itself included
  std::vector<Frame> stack_;
  std::string error_;
};

// Runs the parser over `text` with `builder` and answers its verdict, the
// error text of the builder (or the parser's own) on failure.
template <class Builder>
bool run_builder(std::string_view text, Builder& builder, std::string& error) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         true, false);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!ok) error = builder.error().empty() ? "invalid JSON" : builder.error();
  return ok;
}

}  // namespace

bool parse_json_strict(std::string_view text, Json& out, std::string& error, int max_depth) {
  Json result;
  StrictBuilder builder(result, max_depth);
  if (!run_builder(text, builder, error)) return false;
  out = std::move(result);
  return true;
}

bool parse_json_shaped(std::string_view text, const JsonShape& shape, Json& out, std::string& error,
                       int max_depth) {
  Json result;
  ShapedBuilder builder(result, shape, max_depth);
  if (!run_builder(text, builder, error)) return false;
  out = std::move(result);
  return true;
}

}  // namespace zorvik
