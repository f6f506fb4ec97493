#include "tasks/task_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

std::string tasks_file_path() {
  std::string home = home_dir();
  std::string dir = (home.empty() ? std::string(".") : home) + "/.zorvik-cli";
  (void)ensure_private_dir(dir, true);
  return dir + "/tasks.json";
}

TasksRead load_tasks() {
  const std::string path = tasks_file_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return TasksRead{std::string("[]"), {}};
  FileRead read = read_regular_file(path);
  if (!read.text) return TasksRead{std::nullopt, "Failed to read tasks: " + read.error};
  if (!utf8::is_valid(*read.text))
    return TasksRead{std::nullopt, "Failed to read tasks: stream did not contain valid UTF-8"};
  return TasksRead{std::move(read.text), {}};
}

std::optional<std::string> save_tasks(const std::string& data, EventSink* sink) {
  Json parsed;
  std::string error;
  if (!parse_json_strict(data, parsed, error, 128))
    return "Invalid task data (not valid JSON): " + error;
  const std::string path = tasks_file_path();
  // A file the board could not have read (cut short, or not a list) is kept
  // aside before it is replaced, so no save ever wipes tasks silently.
  if (auto old = read_regular_file(path); old.text) {
    Json existing;
    std::string ignored;
    if (!parse_json_strict(*old.text, existing, ignored, 128) || !existing.is_array())
      if (auto err = atomic_write_file(path + ".bad", *old.text, 0600))
        return "Failed to save tasks: could not keep the unreadable file aside: " + *err;
  }
  // A new file is the user's alone; an existing one keeps its mode.
  if (auto err = atomic_write_file(path, data, 0600)) return "Failed to save tasks: " + *err;
  if (sink) {
    try {
      sink->emit("tasks-changed", Json(data));
    } catch (...) {
    }
  }
  return std::nullopt;
}

void register_task_commands(CommandRegistry& r) {
  r.add(CommandRow::main_thread("load_tasks", {}, [](const Args&, const CallContext&) {
    auto read = load_tasks();
    if (!read.text) return Outcome::fail(read.error);
    return Outcome::of(Json(*read.text));
  }));
  r.add(CommandRow::main_thread(
      "save_tasks", {{"data", ArgType::Text}}, [](const Args& args, const CallContext& ctx) {
        if (auto err = save_tasks(args.text("data"), ctx.app ? &ctx.app->events() : nullptr))
          return Outcome::fail(*err);
        return Outcome::null();
      }));
}

}  // namespace zorvik
