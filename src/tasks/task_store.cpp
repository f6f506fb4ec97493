#include "tasks/task_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// The task file's path, and the refusal of its folder when there is one: a
// folder that is not this user's alone (a link to a folder others can write
// to, one owned by someone else) holds no tasks, neither read nor written.
struct TasksLocation {
  std::string path;
  std::optional<std::string> refused;
};

TasksLocation tasks_location() {
  std::string home = home_dir();
  std::string dir = zorvik_dir_in(home.empty() ? std::string(".") : home);
  TasksLocation at{dir + "/tasks.json", ensure_private_dir(dir, true)};
  return at;
}

}  // namespace

std::string tasks_file_path() {
  return tasks_location().path;
}

TasksRead load_tasks() {
  const TasksLocation at = tasks_location();
  struct stat st;
  if (at.refused) {
    // A folder that could not be made (a read-only home) simply holds no
    // tasks yet; one that is there but not the user's own is refused.
    std::string dir = at.path.substr(0, at.path.rfind('/'));
    if (::lstat(dir.c_str(), &st) != 0) return TasksRead{std::string("[]"), {}};
    return TasksRead{std::nullopt, "Failed to read tasks: " + *at.refused};
  }
  const std::string& path = at.path;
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
  const TasksLocation at = tasks_location();
  if (at.refused) return "Failed to save tasks: " + *at.refused;
  const std::string& path = at.path;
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

void remove_stale_task_temp_files() {
  const TasksLocation at = tasks_location();
  if (at.refused) return;  // not the user's own folder: nothing of it is touched
  const std::string dir = at.path.substr(0, at.path.rfind('/'));
  // The names the store's own saves give their temporary files: the task
  // file's and the aside copy's, each with ".tmp-" and a random suffix.
  const std::string prefixes[] = {".tasks.json.tmp-", ".tasks.json.bad.tmp-"};
  // A save of another running instance takes milliseconds; a file this old
  // is left from a save that was killed.
  const auto stale_before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // readdir is safe here: the stream belongs to this call alone.
  while (dirent* e = ::readdir(d)) {  // NOLINT(concurrency-mt-unsafe)
    const std::string_view name = e->d_name;
    bool ours = false;
    for (const auto& p : prefixes)
      if (name.size() > p.size() && name.substr(0, p.size()) == p) ours = true;
    if (!ours) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::getuid())
      continue;
    if (std::chrono::system_clock::from_time_t(st.st_mtime) >= stale_before) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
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
