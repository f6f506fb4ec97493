/*
 * Watches a folder tree with inotify and hands debounced batches of changed paths to a handler,
 * then turns each batch into one "fs-refresh" event per affected folder. start opens the inotify
 * descriptor and a wake eventfd, watches the tree breadth-first, then starts two threads that
 * share one Impl. The reader polls inotify, maps each event's descriptor to its folder and records
 * the path as pending. The debouncer wakes every tick and delivers the paths that have waited at
 * least the debounce time, with errors in their own batch first. The destructor sets stopping,
 * wakes both threads and joins them.
 */
#include "files/fs_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// Changes of contents, names and attributes only: opening, reading or
// closing a file unwritten must not count, or listing a folder would set off
// its own refresh.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_EXCL_UNLINK;

// Avoids a doubled slash when dir already ends in one: "/" and "tmp" give "/tmp", not "//tmp".
std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// realpath with a null buffer allocates the result, which is freed here. It answers nullopt when
// the path does not exist or cannot be resolved.
std::optional<std::string> canonical(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

}  // namespace

// Held through a shared_ptr so each thread's lambda keeps it alive, even after a thread is
// detached.
struct FsWatcher::Impl {
  std::string root;
  Handler handler;
  std::chrono::milliseconds debounce{};
  std::chrono::milliseconds tick{};
  int ifd = -1;
  int wake_fd = -1;

  mutable std::mutex watch_mutex;
  std::unordered_map<int, std::string> watches;  // descriptor -> folder

  std::mutex pending_mutex;
  std::condition_variable pending_cv;
  struct Pending {
    std::string parent;
    std::chrono::steady_clock::time_point first;
  };
  // A path is added to order and pending together and removed from both together, so each path in
  // order has exactly one pending entry.
  std::vector<std::string> order;  // paths in the order first seen
  std::unordered_map<std::string, Pending> pending;
  std::vector<std::string> errors;
  bool stopping = false;

  std::thread reader;
  std::thread debouncer;

  ~Impl() {
    if (ifd >= 0) ::close(ifd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Set once the system's limit on watches was reached, so that it is said
  // once however many folders go unwatched.
  bool limited = false;

  // Watches `dir` and every folder below it, nearest folders first, so that
  // when the system's limit on watches runs out it is the deep folders, not
  // the ones on screen, that go unwatched. Folders that vanish or cannot be
  // read on the way are passed over. Only a failure to watch `dir` itself
  // when it is the top is answered; links are never followed below the top.
  std::optional<std::string> add_tree(const std::string& dir, bool top) {
    std::deque<std::string> queue{dir};
    while (!queue.empty()) {
      std::string current = std::move(queue.front());
      queue.pop_front();
      // Only the starting folder of the first scan may be a link. Subtrees added from events pass
      // top as false, so every folder in them gets IN_DONT_FOLLOW.
      const bool is_top = top && current == dir;
      int wd = ::inotify_add_watch(ifd, current.c_str(), kMask | (is_top ? 0 : IN_DONT_FOLLOW));
      if (wd < 0) {
        int e = errno;
        if (is_top) return os_error_text(e);
        // Running out of watches ends the whole scan and drops the rest of the queue, since every
        // further add would fail the same way.
        if (e == ENOSPC || e == ENOMEM) {
          note_limit(e);
          return std::nullopt;
        }
        continue;
      }
      {
        std::lock_guard lock(watch_mutex);
        // Recorded before listing, so events from inside the folder find it from now on. If the
        // same folder is watched again, inotify returns the same descriptor and the entry is
        // overwritten.
        watches[wd] = current;
      }
      int fd =
          ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_top ? 0 : O_NOFOLLOW));
      if (fd < 0) continue;
      DIR* d = ::fdopendir(fd);
      if (!d) {
        ::close(fd);
        continue;
      }
      // readdir is safe here: the stream belongs to this scan alone.
      while (dirent* ent = ::readdir(d)) {  // NOLINT(concurrency-mt-unsafe)
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        bool is_dir = ent->d_type == DT_DIR;
        // Some file systems leave d_type unset. fstatat with AT_SYMLINK_NOFOLLOW then tells, so a
        // link to a folder is never queued.
        if (ent->d_type == DT_UNKNOWN) {
          struct stat st;
          is_dir = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode);
        }
        if (is_dir) queue.push_back(join(current, ent->d_name));
      }
      ::closedir(d);
    }
    return std::nullopt;
  }

  // limited is read and set without a lock. Its only caller, add_tree, runs from start before the
  // threads exist and afterwards only on the reader.
  void note_limit(int err) {
    if (limited) return;
    limited = true;
    size_t count;
    {
      std::lock_guard lock(watch_mutex);
      count = watches.size();
    }
    note_error("only " + std::to_string(count) + " folders of " + root +
               " are watched, the nearest first: " + os_error_message(err) +
               " (the system's limit on watches, fs.inotify.max_user_watches, is reached). "
               "Changes in the folders beyond are not seen.");
  }

  // Forgets the watches of `dir` and below (a folder moved away).
  void drop_tree(const std::string& dir) {
    std::lock_guard lock(watch_mutex);
    // Matching with a trailing slash keeps "/a/bc" when "/a/b" is dropped.
    const std::string prefix = dir + "/";
    for (auto it = watches.begin(); it != watches.end();) {
      if (it->second == dir || it->second.rfind(prefix, 0) == 0) {
        ::inotify_rm_watch(ifd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void note(const std::string& path, const std::string& parent) {
    std::lock_guard lock(pending_mutex);
    // try_emplace keeps the first time seen, so later events for the same path never postpone its
    // delivery. A parent learnt later fills in one that was empty.
    auto [it, fresh] = pending.try_emplace(path, Pending{parent, std::chrono::steady_clock::now()});
    if (fresh)
      order.push_back(path);
    else if (it->second.parent.empty())
      it->second.parent = parent;
  }

  void note_error(std::string text) {
    std::lock_guard lock(pending_mutex);
    errors.push_back(std::move(text));
  }

  void handle(const inotify_event* ev) {
    // Events were lost, so the whole root is reported as changed, with no parent.
    if (ev->mask & IN_Q_OVERFLOW) {
      note_error("event queue overflowed; changes may have been missed");
      note(root, "");
      return;
    }
    std::string dir;
    {
      std::lock_guard lock(watch_mutex);
      auto it = watches.find(ev->wd);
      if (it == watches.end()) return;
      dir = it->second;
      // IN_IGNORED means the kernel removed the watch, for example when the folder was deleted.
      // Erasing the entry lets a reused descriptor map afresh. Watches that drop_tree already
      // erased are not found and return earlier.
      if (ev->mask & IN_IGNORED) {
        watches.erase(it);
        return;
      }
    }
    // An event on the watched folder itself carries no name, so the folder is the changed path.
    if (ev->len == 0 || ev->name[0] == '\0') {
      note(dir, "");
      return;
    }
    std::string path = join(dir, ev->name);
    if (ev->mask & IN_ISDIR) {
      // inotify does not watch recursively. A folder moved away loses its watches, and one created
      // or moved in is watched along with everything below it.
      if (ev->mask & IN_MOVED_FROM) drop_tree(path);
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) add_tree(path, false);
    }
    note(path, dir);
  }

  void read_loop() {
    // The buffer is aligned so events can be read in place. Each event is a header followed by len
    // bytes of padded name.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{ifd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        note_error(os_error_text(errno));
        return;
      }
      // Any activity on wake_fd ends the reader; the destructor writes to it.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(ifd, buf, sizeof buf);
      if (n < 0) {
        // The descriptor is non-blocking, so a read after poll may find nothing and answer EAGAIN.
        if (errno == EINTR || errno == EAGAIN) continue;
        note_error(os_error_text(errno));
        return;
      }
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void debounce_loop() {
    std::unique_lock lock(pending_mutex);
    while (!stopping) {
      // The wait ends early only when stopping is set. With a debounce of 200 ms and a tick of 50
      // ms, a path first seen at t=0 goes out at the first tick at or after 200 ms, so by about
      // 250 ms.
      pending_cv.wait_for(lock, tick, [&] { return stopping; });
      if (stopping) return;
      FsBatch batch;
      std::vector<std::string> errs;
      errs.swap(errors);
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::string> rest;
      for (auto& path : order) {
        auto it = pending.find(path);
        if (now - it->second.first >= debounce) {
          batch.changes.push_back({path, it->second.parent});
          pending.erase(it);
        } else {
          rest.push_back(std::move(path));
        }
      }
      order.swap(rest);
      if (batch.changes.empty() && errs.empty()) continue;
      // The lock is released while the handler runs, so the reader can keep noting paths. A
      // handler that destroys the watcher would otherwise deadlock when the destructor takes
      // pending_mutex.
      lock.unlock();
      try {
        if (!errs.empty()) handler(FsBatch{{}, std::move(errs)});
        if (!batch.changes.empty()) handler(batch);
      } catch (const std::exception& e) {
        log_line("[fs-watcher]", std::string("error: ") + e.what());
      } catch (...) {
        log_line("[fs-watcher]", "error: unknown");
      }
      lock.lock();
    }
  }
};

std::unique_ptr<FsWatcher> FsWatcher::start(const std::string& path, Handler handler,
                                            std::string& error, std::chrono::milliseconds debounce,
                                            std::chrono::milliseconds tick) {
  auto impl = std::make_shared<Impl>();
  impl->root = path;
  impl->handler = std::move(handler);
  impl->debounce = debounce;
  impl->tick = tick;
  // Non-blocking, so a read that finds nothing returns at once instead of stalling the reader.
  impl->ifd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl->ifd < 0) {
    error = "create debouncer: " + os_error_text(errno);
    return nullptr;
  }
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    error = "create debouncer: " + os_error_text(errno);
    return nullptr;
  }
  // On any failure here impl goes out of scope and ~Impl closes both descriptors.
  if (auto err = impl->add_tree(path, true)) {
    error = "watch " + path + ": " + *err;
    return nullptr;
  }
  impl->reader = std::thread([impl] {
    try {
      impl->read_loop();
    } catch (...) {
      log_line("[fs-watcher]", "error: the reader ended unexpectedly");
    }
  });
  impl->debouncer = std::thread([impl] {
    try {
      impl->debounce_loop();
    } catch (...) {
      log_line("[fs-watcher]", "error: the debouncer ended unexpectedly");
    }
  });
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(impl)));
}

FsWatcher::FsWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stopping is set under the lock the debouncer checks it under, so the notify that follows cannot
// be missed.
FsWatcher::~FsWatcher() {
  {
    std::lock_guard lock(impl_->pending_mutex);
    impl_->stopping = true;
  }
  impl_->pending_cv.notify_all();
  uint64_t one = 1;
  // Any nonzero eventfd counter makes wake_fd readable for the reader's poll.
  [[maybe_unused]] ssize_t w = ::write(impl_->wake_fd, &one, sizeof one);
  for (std::thread* t : {&impl_->reader, &impl_->debouncer}) {
    if (!t->joinable()) continue;
    // A handler that drops its own watcher cannot join its own thread.
    if (t->get_id() == std::this_thread::get_id())
      t->detach();
    else
      t->join();
  }
}

const std::string& FsWatcher::path() const {
  return impl_->root;
}

// Counts the folders watched right now; the count drops as folders move away or are removed.
size_t FsWatcher::watched_folders() const {
  std::lock_guard lock(impl_->watch_mutex);
  return impl_->watches.size();
}

// Collects the folders to refresh, each once, in first-seen order. Names are decoded lossily to
// UTF-8 before duplicates are dropped, so two byte forms that decode alike refresh once.
void on_fs_events(EventSink& sink, const FsBatch& batch) {
  for (const auto& e : batch.errors) log_line("[fs-watcher]", "error: " + e);
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  auto add = [&](const std::string& dir) {
    std::string text = utf8::decode_lossy(dir);
    if (seen.insert(text).second) dirs.push_back(std::move(text));
  };
  for (const auto& change : batch.changes) {
    struct stat st;
    // stat runs at delivery time, so a path that has since vanished counts as not a folder.
    const bool is_dir = ::stat(change.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // The folder that holds a created, removed or renamed entry changed too:
    // a new folder must also show up in its parent's listing.
    if (!change.parent.empty()) add(change.parent);
    if (is_dir) {
      add(change.path);
    } else if (change.parent.empty()) {
      size_t slash = change.path.rfind('/');
      if (slash != std::string::npos) add(slash == 0 ? "/" : change.path.substr(0, slash));
    }
  }
  for (const auto& dir : dirs) {
    // A failed emit is swallowed so that the remaining folders are still sent.
    try {
      Json payload = Json::object();
      payload["dirPath"] = dir;
      sink.emit("fs-refresh", payload);
    } catch (...) {
    }
  }
}

std::optional<std::string> check_watchable(const std::string& path) {
  struct stat st;
  // c_str would cut a path at an embedded NUL, so stat would test a different path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return "Not a directory: " + path;
  auto refuse = [&](const char* why) {
    return "Refusing to watch " + path + " (" + why + "). Pick a specific project folder instead.";
  };
  // Canonical forms are compared, so "/home/u/." or a link to the home folder is refused as well.
  auto c = canonical(path);
  if (!c) return "Not a directory: " + path;
  if (*c == "/") return refuse("filesystem root");
  std::string home = home_dir();
  if (!home.empty())
    if (auto h = canonical(home); h && *h == *c) return refuse("user home directory");
  return std::nullopt;
}

}  // namespace zorvik
