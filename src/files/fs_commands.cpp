/*
 * Registers the explorer commands on the module's lane; each row reads its text arguments, calls
 * the matching file operation and turns the result into an outcome. The two watcher rows share the
 * module's slot: start swaps a new watcher in and stop takes the held one out. Both touch the slot
 * only under its mutex, and build or destroy watchers outside it. register_fs_commands needs a
 * module from make_files_module, since the rows keep the lane and slot it made.
 */
#include "files/fs_commands.hpp"

#include "files/fs_ops.hpp"
#include "runtime/serial_lane.hpp"

namespace zorvik {

namespace {

// An empty optional is success and gives a null outcome; a present text becomes the failure
// message.
Outcome from(const std::optional<std::string>& error) {
  return error ? Outcome::fail(*error) : Outcome::null();
}

}  // namespace

FilesModule make_files_module() {
  return FilesModule{std::make_shared<SerialLane>("[files]"), std::make_shared<FsWatcherSlot>()};
}

void register_fs_commands(CommandRegistry& r, const FilesModule& module) {
  constexpr auto T = ArgType::Text;
  auto lane = module.lane;
  // The watcher rows capture this shared pointer by value, so the slot lives as long as those rows
  // do.
  auto slot = module.watcher;

  r.add(CommandRow::in_order(
      "start_fs_watcher", {{"path", T}}, lane, [slot](const Args& args, const CallContext& ctx) {
        const std::string path = args.text("path");
        if (auto refused = check_watchable(path)) return Outcome::fail(*refused);
        EventSink* sink = &ctx.app->events();  // the application outlives every watcher
        auto handler = [sink](const FsBatch& batch) { on_fs_events(*sink, batch); };
        // The old watcher goes first: its watches count against the same
        // system limit as the new one's, and a large tree needs them all.
        std::unique_ptr<FsWatcher> old;
        {
          std::lock_guard lock(slot->mutex);
          old = std::move(slot->watcher);
        }
        // The path is taken before the old watcher is destroyed, so a failed start can rebuild a
        // watcher on it.
        const std::string old_path = old ? old->path() : std::string();
        old.reset();
        std::string error;
        auto watcher = FsWatcher::start(path, handler, error);
        if (!watcher) {
          // A failed start leaves the earlier folder watched, as it was.
          if (!old_path.empty()) {
            std::string ignored;
            // The retry's own error is dropped and the page sees the requested path's error; if
            // the retry fails too, the slot stays empty.
            if (auto again = FsWatcher::start(old_path, handler, ignored)) {
              std::lock_guard lock(slot->mutex);
              slot->watcher = std::move(again);
            }
          }
          return Outcome::fail(error);
        }
        {
          std::lock_guard lock(slot->mutex);
          slot->watcher = std::move(watcher);
        }
        return Outcome::null();
      }));
  // `old` goes out of scope at return, so the watcher is destroyed after the mutex is released;
  // with an empty slot nothing happens.
  r.add(CommandRow::in_order("stop_fs_watcher", {}, lane, [slot](const Args&, const CallContext&) {
    std::unique_ptr<FsWatcher> old;
    {
      std::lock_guard lock(slot->mutex);
      old = std::move(slot->watcher);
    }
    return Outcome::null();
  }));
  r.add(CommandRow::in_order("list_drives", {}, lane, [](const Args&, const CallContext&) {
    return Outcome::of(Json(list_drives()));
  }));
  r.add(CommandRow::in_order("list_directory", {{"path", T}}, lane,
                             [](const Args& args, const CallContext&) {
                               auto listed = list_directory(args.text("path"));
                               // An empty value means the listing failed, and its error text is
                               // passed on as the failure.
                               if (!listed.value) return Outcome::fail(listed.error);
                               return Outcome::of(Json(*listed.value));
                             }));
  r.add(CommandRow::in_order("show_in_folder", {{"path", T}}, lane,
                             [](const Args& args, const CallContext&) {
                               return from(show_in_folder(args.text("path")));
                             }));
  r.add(CommandRow::in_order(
      "fs_delete", {{"path", T}}, lane,
      [](const Args& args, const CallContext&) { return from(fs_delete(args.text("path"))); }));
  r.add(CommandRow::in_order("fs_rename", {{"path", T}, {"newName", T}}, lane,
                             [](const Args& args, const CallContext&) {
                               return from(fs_rename(args.text("path"), args.text("newName")));
                             }));
  r.add(CommandRow::in_order("fs_paste", {{"action", T}, {"srcPath", T}, {"targetDir", T}}, lane,
                             [](const Args& args, const CallContext&) {
                               return from(fs_paste(args.text("action"), args.text("srcPath"),
                                                    args.text("targetDir")));
                             }));
}

}  // namespace zorvik
