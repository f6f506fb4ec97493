/*
 * Parses JSON text into a value that keeps only what a JsonShape names, as a SAX handler fed by
 * nlohmann's parser. Each kept container pushes a Frame; a dropped one only raises skip_, so its
 * contents are ignored without being built. A finished value is delivered to its parent: objects
 * take it under the key just named, arrays pass it through the shape's keep filter and each
 * callback or store it up to max_kept. parse_json_shaped runs the parse and hands back the root or
 * the first error.
 */
#include "history/shaped_json.hpp"

namespace zorvik {

namespace {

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

  // Only members named in the shape get a pending shape; others leave it null and their value is
  // dropped. The duplicate check scans the members stored so far, so it applies to kept names
  // only.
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
    // Without an each callback an array stores at most max_kept elements: with max_kept 3, the
    // fourth element onward is dropped.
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
    // An element refused by keep is dropped without counting toward max_kept; with each, the
    // element goes to the callback and is never stored.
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
    // Depth counts every open container, dropped ones too, so nesting inside skipped content still
    // hits the limit.
    if (depth_ >= max_depth_) return fail("nesting too deep");
    ++depth_;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const JsonShape* shape = next_shape();
    if (!shape) {
      if (!stack_.empty()) stack_.back().pending = nullptr;
      // skip_ starts at 1 for the dropped container; nested opens raise it and closes lower it, so
      // reaching 0 means the dropped container itself has closed.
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
    // Only the first error is kept, so a later parse_error cannot replace the handler's own
    // message.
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

}  // namespace

bool parse_json_shaped(std::string_view text, const JsonShape& shape, Json& out, std::string& error,
                       int max_depth) {
  Json result;
  ShapedBuilder builder(result, shape, max_depth);
  bool ok = false;
  try {
    // The strict flag makes trailing text after the value an error; comments are not allowed.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         true, false);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!ok) {
    // The parser can stop without the handler recording a message, hence the generic text.
    error = builder.error().empty() ? "invalid JSON" : builder.error();
    return false;
  }
  // out is assigned only on success, so a failed parse leaves it as it was.
  out = std::move(result);
  return true;
}

}  // namespace zorvik
