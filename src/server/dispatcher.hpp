#pragma once
// The command dispatcher: every page request arrives here as a name and one
// JSON object of arguments, is matched against the fixed command table,
// decoded, and run either on the main thread or as a task of the runtime.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "server/app_handle.hpp"
#include "server/app_state.hpp"

namespace zorvik {

enum class ArgType { Text, U16, Bytes, TextList };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
};

enum class Runs { MainThread, Task };

enum Inject : unsigned { kInjectWindow = 1, kInjectApp = 2, kInjectState = 4 };

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  Runs runs;
  unsigned inject;
};

// The 41 commands, in the order names are compared.
const std::vector<CommandSpec>& command_table();

// Decoded arguments of one call. Accessors assume the key was declared with
// the matching type (the dispatcher has already checked it).
class Args {
 public:
  void set(const std::string& key, Json v) { values_[key] = std::move(v); }
  std::string text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  uint16_t u16(const std::string& key) const;
  std::vector<uint8_t> bytes(const std::string& key) const;
  std::vector<std::string> text_list(const std::string& key) const;
  bool has(const std::string& key) const;

 private:
  std::map<std::string, Json> values_;
};

// What a command yields: a JSON value (null when it has none) or an error text.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;
  static Outcome of(Json v) { return Outcome{true, std::move(v), {}}; }
  static Outcome null() { return Outcome{true, nullptr, {}}; }
  static Outcome fail(std::string e) { return Outcome{false, nullptr, std::move(e)}; }
};

struct CallContext {
  std::shared_ptr<WindowHandle> window;  // the calling window, when injected
  AppHandle* app = nullptr;
  AppState* state = nullptr;
};

// Settles one call; may be called from any thread, exactly once.
using Resolver = std::function<void(Outcome)>;
// A main-thread body: runs inside the dispatcher and answers when it returns.
using SyncBody = std::function<Outcome(const Args&, const CallContext&)>;
// A task body: runs on a runtime thread and settles `resolve` when done. It
// must not block the runtime thread: blocking work goes to the blocking pool
// (Runtime::post_blocking) or into a coroutine.
using TaskBody = std::function<void(Args, CallContext, Resolver)>;

struct Call {
  std::string name;
  Json args = Json::object();
  bool bytes_payload = false;            // the page sent raw bytes, not an object
  std::shared_ptr<WindowHandle> window;  // null when the caller has no window
  Resolver resolve;
};

class Dispatcher {
 public:
  Dispatcher(AppHandle& app, AppState& state) : app_(app), state_(state) {}

  void bind_sync(const std::string& name, SyncBody body);
  void bind_task(const std::string& name, TaskBody body);

  // True when the name is in the table (the call will be settled); false when
  // it is not, and the caller rejects it with `not_found_text`.
  bool dispatch(Call call);

  static std::string not_found_text(const std::string& name) {
    return "Command " + name + " not found";
  }

  AppHandle& app() { return app_; }
  AppState& state() { return state_; }

 private:
  // Decodes `call.args` against `spec`; an error text on failure.
  std::optional<std::string> decode(const CommandSpec& spec, const Call& call, Args& out) const;
  void run_decoded(const CommandSpec& spec, Call& call);

  AppHandle& app_;
  AppState& state_;
  std::map<std::string, SyncBody> sync_;
  std::map<std::string, TaskBody> task_;
};

// Binds every command body that this build has. Defined in server/commands.cpp.
void register_all_commands(Dispatcher& d);

// The text the page sees for a command whose owner is not built yet.
std::string unavailable_text(const std::string& name);

}  // namespace zorvik
