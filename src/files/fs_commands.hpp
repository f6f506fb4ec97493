#pragma once
// The explorer's commands: drives, listings, file operations and the
// directory watcher. They run one after another on a lane of their own, so a
// long copy never holds the window while the page's calls keep their order.
#include <memory>
#include <mutex>

#include "core/command.hpp"
#include "files/fs_watcher.hpp"

namespace zorvik {

class SerialLane;

// The one directory watcher of the process. The mutex is taken only to swap
// or clear the held watcher, never while one is being built.
struct FsWatcherSlot {
  std::mutex mutex;
  std::unique_ptr<FsWatcher> watcher;
};

struct FilesModule {
  std::shared_ptr<SerialLane> lane;
  std::shared_ptr<FsWatcherSlot> watcher;
};

// A module with its own lane and an empty watcher slot.
FilesModule make_files_module();

// The module's rows: start_fs_watcher, stop_fs_watcher, list_drives,
// list_directory, show_in_folder, fs_delete, fs_rename, fs_paste.
void register_fs_commands(CommandRegistry& r, const FilesModule& module);

}  // namespace zorvik
