#pragma once
// The directory watcher behind the explorer's live refresh: a recursive
// inotify watch of one folder, a reader thread that turns the kernel's events
// into changed paths, and a debouncer thread that hands them on in batches.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/event_sink.hpp"

namespace zorvik {

inline constexpr std::chrono::milliseconds kFsWatchDebounce{200};
inline constexpr std::chrono::milliseconds kFsWatchTick{50};

// One changed path as the reader saw it.
struct FsChange {
  std::string path;
  // The folder whose listing the change touched (the event's own folder),
  // empty for an event on the watched folder itself.
  std::string parent;
};

// A batch: the changes, or the notifier's errors.
struct FsBatch {
  std::vector<FsChange> changes;
  std::vector<std::string> errors;
};

class FsWatcher {
 public:
  using Handler = std::function<void(const FsBatch&)>;

  // Watches `path` and everything below it; nothing on failure but the
  // rejection text in `error` ("create debouncer: {}" or "watch {}: {}").
  static std::unique_ptr<FsWatcher> start(const std::string& path, Handler handler,
                                          std::string& error,
                                          std::chrono::milliseconds debounce = kFsWatchDebounce,
                                          std::chrono::milliseconds tick = kFsWatchTick);
  // Stops both threads and the watch.
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  const std::string& path() const;
  // How many folders are watched now (for the benchmark).
  size_t watched_folders() const;

  struct Impl;

 private:
  explicit FsWatcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Turns one batch into "fs-refresh" events, one per distinct folder: a
// changed entry's own folder, and the entry itself when it is a folder now.
// Errors become "[fs-watcher] error: {}" lines on standard error.
void on_fs_events(EventSink& sink, const FsBatch& batch);

// The rejection of `start_fs_watcher` for `path`, or nothing when it may be
// watched: not a directory, the file-system root, the home directory (both
// compared in canonical form).
std::optional<std::string> check_watchable(const std::string& path);

}  // namespace zorvik
