/*
 * Matches page calls to registered rows and runs them. add() checks each row and stores one shared
 * const copy twice: in order for rows() and by name for lookup. dispatch() runs main-thread rows
 * inline, and posts task rows to their lane or the runtime, where decoding then happens.
 * run_decoded settles the resolver itself for decode errors, a missing window, an unbuilt row or
 * an exception; otherwise it hands the resolver to the body. The Args accessors read what decode
 * stored, and binary data takes precedence over JSON arrays.
 */
#include "core/dispatcher.hpp"

#include <stdexcept>

#include "common/json_args.hpp"
#include "common/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/serial_lane.hpp"

namespace zorvik {

namespace {

// Returns the first problem found; in lists each element is checked, so one bad element rejects
// the whole argument.
std::optional<std::string> check_value(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return json_args::check_text(v);
    case ArgType::U16:
      return json_args::check_unsigned(v, 65535, "u16");
    case ArgType::Bytes:
      if (auto e = json_args::check_sequence(v)) return e;
      for (const auto& item : v)
        if (auto e = json_args::check_unsigned(item, 255, "u8")) return e;
      return std::nullopt;
    case ArgType::TextList:
      if (auto e = json_args::check_sequence(v)) return e;
      for (const auto& item : v)
        if (auto e = json_args::check_text(item)) return e;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string Args::text(const std::string& key) const {
  auto it = values_.find(key);
  // A missing or non-string value yields an empty string rather than throwing.
  if (it == values_.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

uint16_t Args::u16(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_number_integer()) return 0;
  return static_cast<uint16_t>(it->second.get<uint64_t>());
}

std::vector<uint8_t> Args::bytes(const std::string& key) const {
  std::vector<uint8_t> out;
  auto b = binary_.find(key);
  // A binary entry wins over a JSON array stored under the same key.
  if (b != binary_.end() && b->second)
    return std::vector<uint8_t>(b->second->begin(), b->second->end());
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_array()) return out;
  out.reserve(it->second.size());
  for (const auto& b : it->second) out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  return out;
}

std::string Args::bytes_text(const std::string& key) const {
  auto b = binary_.find(key);
  // A binary entry that holds null gives an empty string and does not fall back to JSON.
  if (b != binary_.end()) return b->second ? *b->second : std::string();
  std::string out;
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_array()) return out;
  out.reserve(it->second.size());
  for (const auto& v : it->second) out.push_back(static_cast<char>(v.get<uint64_t>()));
  return out;
}

Json Outcome::json_value() const {
  if (!bytes) return value;
  Json arr = Json::array();
  // Fills the array in place after one reserve, rather than building a Json value per element and
  // growing repeatedly.
  auto& a = arr.get_ref<Json::array_t&>();
  a.reserve(bytes->size());
  for (unsigned char c : *bytes) a.emplace_back(static_cast<unsigned>(c));
  return arr;
}

std::vector<std::string> Args::text_list(const std::string& key) const {
  std::vector<std::string> out;
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_array()) return out;
  for (const auto& s : it->second) out.push_back(s.get<std::string>());
  return out;
}

bool Args::has(const std::string& key) const {
  return values_.count(key) != 0;
}

std::string unavailable_text(const std::string& name) {
  return "Command " + name + " is not available in this build";
}

void Dispatcher::add(CommandRow row) {
  if (row.name.empty()) throw std::logic_error("a command row needs a name");
  // built() looks only at the body matching runs, so a body of the other kind would never run;
  // such a row is refused here.
  if ((row.runs == Runs::MainThread && row.task) || (row.runs == Runs::Task && row.sync))
    throw std::logic_error("command " + row.name + " has a body of the other thread kind");
  if (by_name_.count(row.name)) throw std::logic_error("command " + row.name + " registered twice");
  auto shared = std::make_shared<const CommandRow>(std::move(row));
  // The map and the vector share one const row, and posted tasks that capture it keep it alive.
  by_name_[shared->name] = shared;
  rows_.push_back(std::move(shared));
}

std::optional<std::string> Dispatcher::decode(const CommandRow& spec, const Call& call,
                                              Args& out) const {
  auto invalid = [&](const char* key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + spec.name + "`: " + why;
  };
  for (const auto& arg : spec.args) {
    // A bytes payload cannot supply keys, so any declared argument fails; a row with no arguments
    // accepts it.
    if (call.bytes_payload) {
      return invalid(arg.key, "command " + std::string(spec.name) + " expected a value for key " +
                                  arg.key + " but the IPC call used a bytes payload");
    }
    if (arg.type == ArgType::Bytes) {
      auto bin = call.binary_args.find(arg.key);
      // A binary entry for a bytes key replaces the JSON lookup.
      if (bin != call.binary_args.end() && bin->second) {
        out.set_binary(arg.key, bin->second);
        continue;
      }
    }
    const Json* v = nullptr;
    if (call.args.is_object()) {
      auto it = call.args.find(arg.key);
      if (it != call.args.end()) v = &*it;
    }
    // An optional key sent as JSON null is treated as absent.
    if (!v || (arg.optional && v->is_null())) {
      if (arg.optional) continue;
      return invalid(arg.key,
                     "command " + std::string(spec.name) + " missing required key " + arg.key);
    }
    if (auto err = check_value(*v, arg.type)) return invalid(arg.key, *err);
    out.set(arg.key, *v);
  }
  return std::nullopt;
}

void Dispatcher::run_decoded(const CommandRow& spec, Call& call) {
  Args args;
  if (auto err = decode(spec, call, args)) {
    call.resolve(Outcome::fail(*err));
    return;
  }
  CallContext ctx;
  if (spec.needs_window) {
    if (!call.window) {
      call.resolve(Outcome::fail("the calling window is not available"));
      return;
    }
    ctx.window = call.window;
  }
  ctx.app = &app_;
  try {
    // Checked after decoding and the window check, so argument errors are reported first.
    if (!spec.built()) {
      call.resolve(Outcome::fail(unavailable_text(spec.name)));
      return;
    }
    if (spec.runs == Runs::MainThread)
      call.resolve(spec.sync(args, ctx));
    else
      spec.task(std::move(args), std::move(ctx), call.resolve);
  } catch (const std::exception& e) {
    // An exception thrown while the body runs on this thread is logged and answered as a failed
    // outcome.
    log_line("[dispatcher]", spec.name + " failed: " + e.what());
    call.resolve(Outcome::fail(spec.name + " failed: " + e.what()));
  }
}

bool Dispatcher::dispatch(Call call) {
  auto it = by_name_.find(call.name);
  if (it == by_name_.end()) return false;
  // Taking a copy of the shared pointer keeps the row alive inside the posted function.
  std::shared_ptr<const CommandRow> row = it->second;
  if (row->runs == Runs::MainThread) {
    run_decoded(*row, call);
  } else if (row->lane && row->built()) {
    // Queued here, on the dispatching thread, so the lane sees the calls in
    // the order they arrived.
    auto shared = std::make_shared<Call>(std::move(call));
    // Only built rows use the lane; an unbuilt lane row takes the plain runtime path and fails
    // there with unavailable_text.
    row->lane->post([this, row, shared] { run_decoded(*row, *shared); });
  } else {
    // Handled at once; decoding and the body happen inside the task.
    auto shared = std::make_shared<Call>(std::move(call));
    // The call moves into a shared_ptr so the posted lambda can hold it by copy; it is decoded on
    // the runtime thread.
    app_.runtime().post([this, row, shared] { run_decoded(*row, *shared); });
  }
  return true;
}

}  // namespace zorvik
