#pragma once
// The task board's store: one JSON text in the per-user folder, kept opaque
// (the board owns the shape of a task), replaced whole on every save.
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/event_sink.hpp"

namespace zorvik {

// "~/.zorvik-cli/tasks.json" ("." standing in for an unknown home); creates
// the folder when missing. A folder that is not the user's own (see
// `ensure_private_dir`) is refused by both commands.
std::string tasks_file_path();

// The file's text, "[]" when there is none, or the rejection text.
struct TasksRead {
  std::optional<std::string> text;
  std::string error;
};
TasksRead load_tasks();

// Stores `data` byte for byte when it is one JSON value, through a temporary
// file renamed over the old one, then announces it as "tasks-changed".
// Nothing on success, else the rejection text (and the old file is whole).
std::optional<std::string> save_tasks(const std::string& data, EventSink* sink);

// Removes the temporary files that saves killed midway left in the task
// file's folder (only the store's own names, only regular files of this
// user, only ones older than a running save could be). Run at start-up.
void remove_stale_task_temp_files();

// The module's rows: load_tasks, save_tasks.
void register_task_commands(CommandRegistry& r);

}  // namespace zorvik
