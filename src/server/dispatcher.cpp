/*
 * Routes IPC calls by name through command_table. Each CommandSpec gives the argument keys, their
 * types and whether each is optional, whether the body runs on the main thread or as a task, and
 * which context bits to inject. dispatch finds the spec: a main-thread command runs at once, while
 * a task command has its Call moved into a shared_ptr and posted to the runtime. run_decoded
 * checks the arguments against their types into Args and builds the CallContext. It then calls the
 * body bound under that name by bind_sync or bind_task; a name with no bound body fails as not
 * available in this build.
 */
#include "server/dispatcher.hpp"

#include <sstream>

#include "common/log.hpp"
#include "runtime/runtime.hpp"

namespace zorvik {

namespace {

// One-letter shorthands keep the table rows short: T, U, B and L are argument types, M and K are
// where a body runs, and W, A and S are injection bits combined with |.
constexpr auto T = ArgType::Text;
constexpr auto U = ArgType::U16;
constexpr auto B = ArgType::Bytes;
constexpr auto L = ArgType::TextList;
constexpr auto M = Runs::MainThread;
constexpr auto K = Runs::Task;
constexpr unsigned W = kInjectWindow, A = kInjectApp, S = kInjectState;

// How the JSON reader names a value it did not expect.
std::string unexpected(const Json& v) {
  std::ostringstream os;
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      os << "integer `" << v.get<int64_t>() << "`";
      return os.str();
    case Json::value_t::number_unsigned:
      os << "integer `" << v.get<uint64_t>() << "`";
      return os.str();
    case Json::value_t::number_float:
      os << "floating point `" << v.dump() << "`";
      return os.str();
    case Json::value_t::string:
      return "string " + dump_json(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Accepts a JSON integer from 0 to `max`. Unsigned values are compared as uint64_t, so a huge
// value is never read as a negative int64_t. With max 65535, 70000 gives "invalid value: integer
// `70000`, expected u16", -1 also fails as a value, and 1.5 gives "invalid type: floating point
// `1.5`, expected u16".
std::optional<std::string> check_int(const Json& v, int64_t max, const char* expected) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(max))
      return "invalid value: " + unexpected(v) + ", expected " + expected;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > max) return "invalid value: " + unexpected(v) + ", expected " + expected;
    return std::nullopt;
  }
  return "invalid type: " + unexpected(v) + ", expected " + expected;
}

std::optional<std::string> check_value(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return "invalid type: " + unexpected(v) + ", expected a string";
      return std::nullopt;
    case ArgType::U16:
      return check_int(v, 65535, "u16");
    case ArgType::Bytes:
      if (!v.is_array()) return "invalid type: " + unexpected(v) + ", expected a sequence";
      // Each element must be 0 to 255; the first bad element's error is returned.
      for (const auto& item : v)
        if (auto e = check_int(item, 255, "u8")) return e;
      return std::nullopt;
    case ArgType::TextList:
      if (!v.is_array()) return "invalid type: " + unexpected(v) + ", expected a sequence";
      // Each element must be a string; the first one that is not names itself in the error.
      for (const auto& item : v)
        if (!item.is_string()) return "invalid type: " + unexpected(item) + ", expected a string";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built once on first use. dispatch takes the first row whose name matches. Each row holds the
  // name, its arguments (a third field of true marks one optional), MainThread or Task, and the
  // injection bits. A row's name must match a bound body, or the call fails as unavailable.
  static const std::vector<CommandSpec> table = {
      {"pick_folder", {}, K, A},
      {"window_minimize", {}, M, W},
      {"window_maximize", {}, M, W},
      {"window_close", {}, M, W | A},
      {"show_main_window", {}, M, A},
      {"mird_terminal_start",
       {{"sessionId", T},
        {"tool", T, true},
        {"toolData", T, true},
        {"cols", U},
        {"rows", U},
        {"themeMode", T, true},
        {"locale", T, true},
        {"cwd", T, true}},
       K,
       A | S},
      {"mird_terminal_input", {{"sessionId", T}, {"data", T}}, M, S},
      {"mird_terminal_raw_write", {{"sessionId", T}, {"data", T}}, M, S},
      {"mird_terminal_kill", {{"sessionId", T}}, M, S},
      {"mird_terminal_resize", {{"sessionId", T}, {"cols", U}, {"rows", U}}, M, S},
      {"mird_terminal_resume",
       {{"sessionId", T},
        {"savedSessionId", T},
        {"tool", T},
        {"sessionToken", T},
        {"cols", U},
        {"rows", U},
        {"cwd", T}},
       M,
       A | S},
      {"get_native_history", {}, K, 0},
      // A task: a large conversation file is read and checked off the main thread.
      {"read_native_session", {{"filePath", T}}, K, 0},
      {"check_network_port", {{"host", T}, {"port", U}}, K, 0},
      {"check_tools_installed", {}, M, 0},
      {"start_fs_watcher", {{"path", T}}, M, A | S},
      {"stop_fs_watcher", {}, M, S},
      {"save_clipboard_image", {{"dataBase64", T}, {"extension", T}}, M, 0},
      {"list_drives", {}, M, 0},
      {"list_directory", {{"path", T}}, M, 0},
      {"show_in_folder", {{"path", T}}, M, 0},
      {"fs_delete", {{"path", T}}, M, 0},
      {"fs_rename", {{"path", T}, {"newName", T}}, M, 0},
      {"fs_paste", {{"action", T}, {"srcPath", T}, {"targetDir", T}}, M, 0},
      {"list_jsdos_bundles", {}, M, 0},
      {"read_jsdos_bundle", {{"path", T}}, M, 0},
      {"save_jsdos_bundle", {{"name", T}, {"data", B}}, M, 0},
      {"load_tasks", {}, M, 0},
      {"save_tasks", {{"data", T}}, M, A},
      {"save_password", {{"host", T}, {"username", T}, {"password", T}}, M, 0},
      {"load_password", {{"host", T}, {"username", T}}, M, 0},
      {"delete_password", {{"host", T}, {"username", T}}, M, 0},
      {"open_url", {{"url", T}}, M, 0},
      {"check_skill_installed", {{"name", T}}, M, 0},
      {"write_skill_file", {{"relPath", T}, {"bytes", B}}, M, 0},
      {"check_lumzid_report_exists", {}, M, 0},
      {"check_lumzid_report_mtime", {}, M, 0},
      {"enable_multi_agent_mode", {{"workspace", T}, {"tools", L}}, K, S},
      {"disable_multi_agent_mode", {{"workspace", T}}, M, 0},
      {"start_hyper_agent_server", {}, K, S},
      {"get_hyper_agent_endpoint", {}, K, S},
  };
  return table;
}

// A missing or non-string value reads as "", so an absent optional text cannot be told from an
// empty one; opt_text can.
std::string Args::text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// A missing value reads as 0. decode has already kept the value within 0 to 65535, so the cast
// does not truncate.
uint16_t Args::u16(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_number_integer()) return 0;
  return static_cast<uint16_t>(it->second.get<uint64_t>());
}

// Each element is narrowed to uint8_t; decode has already kept them within 0 to 255.
std::vector<uint8_t> Args::bytes(const std::string& key) const {
  std::vector<uint8_t> out;
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_array()) return out;
  out.reserve(it->second.size());
  for (const auto& b : it->second) out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  return out;
}

std::vector<std::string> Args::text_list(const std::string& key) const {
  std::vector<std::string> out;
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.is_array()) return out;
  // get<std::string> relies on decode having checked that every element is a string.
  for (const auto& s : it->second) out.push_back(s.get<std::string>());
  return out;
}

// An optional key sent as null is never set by decode, so has is false for it.
bool Args::has(const std::string& key) const {
  return values_.count(key) != 0;
}

std::string unavailable_text(const std::string& name) {
  return "Command " + name + " is not available in this build";
}

// Binding a name again replaces the earlier body; bind_task does the same.
void Dispatcher::bind_sync(const std::string& name, SyncBody body) {
  sync_[name] = std::move(body);
}

void Dispatcher::bind_task(const std::string& name, TaskBody body) {
  task_[name] = std::move(body);
}

// Walks the spec's arguments in order and stops at the first error, such as "invalid args `port`
// for command `check_network_port`: invalid value: integer `70000`, expected u16". Keys that the
// spec does not list are ignored, and arguments that are not an object count as all missing.
std::optional<std::string> Dispatcher::decode(const CommandSpec& spec, const Call& call,
                                              Args& out) const {
  auto invalid = [&](const char* key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `" + spec.name + "`: " + why;
  };
  for (const auto& arg : spec.args) {
    // A bytes payload fails at the first declared argument, so only commands without arguments
    // accept one.
    if (call.bytes_payload) {
      return invalid(arg.key, "command " + std::string(spec.name) + " expected a value for key " +
                                  arg.key + " but the IPC call used a bytes payload");
    }
    const Json* v = nullptr;
    if (call.args.is_object()) {
      auto it = call.args.find(arg.key);
      if (it != call.args.end()) v = &*it;
    }
    // An optional key sent as null is treated as absent; a required key sent as null goes on to
    // the type check and fails there.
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

void Dispatcher::run_decoded(const CommandSpec& spec, Call& call) {
  Args args;
  if (auto err = decode(spec, call, args)) {
    call.resolve(Outcome::fail(*err));
    return;
  }
  CallContext ctx;
  // Only commands with the window bit require a calling window; for the rest ctx.window keeps its
  // default.
  if (spec.inject & kInjectWindow) {
    if (!call.window) {
      call.resolve(Outcome::fail("the calling window is not available"));
      return;
    }
    ctx.window = call.window;
  }
  // App and state are set for every command, whatever its injection bits say.
  ctx.app = &app_;
  ctx.state = &state_;
  try {
    if (spec.runs == Runs::MainThread) {
      auto it = sync_.find(spec.name);
      if (it == sync_.end()) {
        call.resolve(Outcome::fail(unavailable_text(spec.name)));
        return;
      }
      // A main-thread body returns its Outcome, which settles the call here.
      call.resolve(it->second(args, ctx));
    } else {
      auto it = task_.find(spec.name);
      if (it == task_.end()) {
        call.resolve(Outcome::fail(unavailable_text(spec.name)));
        return;
      }
      // A task body receives the resolver and settles the call later; an exception thrown before
      // it returns is caught below.
      it->second(std::move(args), std::move(ctx), call.resolve);
    }
  } catch (const std::exception& e) {
    log_line("[dispatcher]", std::string(spec.name) + " failed: " + e.what());
    // The caller gets the same text as the log: the command name, "failed: " and the exception's
    // message.
    call.resolve(Outcome::fail(std::string(spec.name) + " failed: " + e.what()));
  }
}

// True once a table row matches, even though a task may settle later; false lets the caller handle
// names outside the table.
bool Dispatcher::dispatch(Call call) {
  const auto& table = command_table();
  for (const auto& spec : table) {
    if (call.name != spec.name) continue;
    if (spec.runs == Runs::MainThread) {
      run_decoded(spec, call);
    } else {
      // Handled at once; decoding and the body happen inside the task.
      auto shared = std::make_shared<Call>(std::move(call));
      // The table is a static constant, so this pointer stays valid inside the posted job.
      const CommandSpec* sp = &spec;
      // Captures `this`, so the dispatcher must outlive every task it posts.
      app_.runtime().post([this, sp, shared] { run_decoded(*sp, *shared); });
    }
    return true;
  }
  return false;
}

}  // namespace zorvik
