#pragma once
// The command dispatcher: every page request arrives here as a name and one
// JSON object of arguments, is matched against the rows the modules
// registered, decoded, and run either on the main thread or as a task of the
// runtime.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/app_handle.hpp"
#include "core/command.hpp"

namespace zorvik {

struct Call {
  std::string name;
  Json args = Json::object();
  bool bytes_payload = false;  // the page sent raw bytes, not an object
  // Bytes arguments the page sent as binary data, by key (in place of a
  // JSON array of numbers under that key).
  std::map<std::string, std::shared_ptr<const std::string>> binary_args;
  std::shared_ptr<WindowHandle> window;  // null when the caller has no window
  Resolver resolve;
};

class Dispatcher final : public CommandRegistry {
 public:
  explicit Dispatcher(AppHandle& app) : app_(app) {}

  // Registers one row; throws std::logic_error on a second row of one name
  // or a body that does not match the row's thread kind.
  void add(CommandRow row) override;

  // True when the name is registered (the call will be settled); false when
  // it is not, and the caller rejects it with `not_found_text`.
  bool dispatch(Call call);

  // The registered rows, in registration order.
  const std::vector<std::shared_ptr<const CommandRow>>& rows() const { return rows_; }

  static std::string not_found_text(const std::string& name) {
    return "Command " + name + " not found";
  }

  AppHandle& app() { return app_; }

 private:
  // Decodes `call.args` against `row`; an error text on failure.
  std::optional<std::string> decode(const CommandRow& row, const Call& call, Args& out) const;
  void run_decoded(const CommandRow& row, Call& call);

  AppHandle& app_;
  std::vector<std::shared_ptr<const CommandRow>> rows_;
  std::map<std::string, std::shared_ptr<const CommandRow>> by_name_;
};

}  // namespace zorvik
