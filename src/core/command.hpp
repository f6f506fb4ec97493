#pragma once
// The command contract every module uses: how a command is declared (its row:
// name, argument keys and types, thread kind, body), what its body receives
// and what it yields, and the registry a module hands its rows to.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/app_handle.hpp"

namespace zorvik {

class SerialLane;

enum class ArgType { Text, U16, Bytes, TextList };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
};

enum class Runs { MainThread, Task };

// Decoded arguments of one call. Accessors assume the key was declared with
// the matching type (the dispatcher has already checked it).
class Args {
 public:
  void set(const std::string& key, Json v) { values_[key] = std::move(v); }
  // A bytes argument that arrived as binary data rather than a JSON array.
  void set_binary(const std::string& key, std::shared_ptr<const std::string> v) {
    binary_[key] = std::move(v);
  }
  std::string text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  uint16_t u16(const std::string& key) const;
  std::vector<uint8_t> bytes(const std::string& key) const;
  // The same bytes as one string, without a copy per element.
  std::string bytes_text(const std::string& key) const;
  std::vector<std::string> text_list(const std::string& key) const;
  bool has(const std::string& key) const;

 private:
  std::map<std::string, Json> values_;
  std::map<std::string, std::shared_ptr<const std::string>> binary_;
};

// What a command yields: a JSON value (null when it has none) or an error text.
// NOLINTNEXTLINE(bugprone-exception-escape): moving a JSON value does not throw
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;
  // Set instead of `value` for a result of bytes: the page's bridge takes it
  // as binary data, everything else as the JSON array of its numbers.
  std::shared_ptr<const std::string> bytes;
  static Outcome of(Json v) { return Outcome{true, std::move(v), {}, nullptr}; }
  static Outcome null() { return Outcome{true, nullptr, {}, nullptr}; }
  static Outcome fail(std::string e) { return Outcome{false, nullptr, std::move(e), nullptr}; }
  static Outcome binary(std::string b) {
    return Outcome{true, nullptr, {}, std::make_shared<const std::string>(std::move(b))};
  }
  // The value as JSON: a bytes result as an array of numbers 0 to 255.
  Json json_value() const;
};

// What a body gets besides its arguments. A module's own state is not here:
// the module captures it when it declares its rows.
struct CallContext {
  std::shared_ptr<WindowHandle> window;  // the calling window, for rows that need one
  AppHandle* app = nullptr;
};

// Settles one call; may be called from any thread, exactly once.
using Resolver = std::function<void(Outcome)>;
// A main-thread body: runs inside the dispatcher and answers when it returns.
using SyncBody = std::function<Outcome(const Args&, const CallContext&)>;
// A task body: runs on a runtime thread and settles `resolve` when done. It
// must not block the runtime thread: blocking work goes to the blocking pool
// (Runtime::post_blocking) or into a coroutine.
using TaskBody = std::function<void(Args, CallContext, Resolver)>;

// One command as its module declares it. The constructors keep the thread
// kind and the body's kind together, so a row cannot claim one and bind the
// other. A row without a body is declared but not built yet.
struct CommandRow {
  std::string name;
  std::vector<ArgSpec> args;
  Runs runs = Runs::MainThread;
  bool needs_window = false;  // rejected when the caller has no window
  SyncBody sync;              // set only for Runs::MainThread
  TaskBody task;              // set only for Runs::Task
  // Set for task rows that run on one lane in the order the calls arrived.
  std::shared_ptr<SerialLane> lane;

  static CommandRow main_thread(std::string name, std::vector<ArgSpec> args, SyncBody body,
                                bool needs_window = false) {
    return CommandRow{std::move(name), std::move(args), Runs::MainThread, needs_window,
                      std::move(body), nullptr,         nullptr};
  }
  static CommandRow task_row(std::string name, std::vector<ArgSpec> args, TaskBody body) {
    return CommandRow{std::move(name), std::move(args), Runs::Task, false,
                      nullptr,         std::move(body), nullptr};
  }
  // A task whose calls run one after another on `lane`, in the order they
  // reached the dispatcher, each answering when its body returns: for work
  // that may be long yet must not overtake or be overtaken by its siblings.
  static CommandRow in_order(std::string name, std::vector<ArgSpec> args,
                             std::shared_ptr<SerialLane> lane, SyncBody body) {
    CommandRow row{std::move(name), std::move(args), Runs::Task, false, nullptr, nullptr, nullptr};
    row.task = [body = std::move(body)](Args a, CallContext c, Resolver resolve) {
      resolve(body(a, c));
    };
    row.lane = std::move(lane);
    return row;
  }
  // A row whose owner is not built yet: callers get `unavailable_text`.
  static CommandRow pending(std::string name, std::vector<ArgSpec> args, Runs runs,
                            bool needs_window = false) {
    return CommandRow{std::move(name), std::move(args), runs,   needs_window,
                      nullptr,         nullptr,         nullptr};
  }
  bool built() const { return runs == Runs::MainThread ? bool(sync) : bool(task); }
};

// Where modules register their rows. A second row under a name already
// registered is a programming error and throws std::logic_error.
struct CommandRegistry {
  virtual ~CommandRegistry() = default;
  virtual void add(CommandRow row) = 0;
};

// The text the page sees for a command whose owner is not built yet.
std::string unavailable_text(const std::string& name);

}  // namespace zorvik
