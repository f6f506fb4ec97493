// The directory watcher: how long a new file takes to become an "fs-refresh"
// event, and what watching a tree of many folders costs (time to start, the
// process's memory), each beside a plain inotify loop on the same tree in the
// same run (no debouncer: the floor the kernel allows).
//
//   fs_watch [number of folders, default 10000]
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/fs_watcher.hpp"

using namespace zorvik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Counts refresh events of one folder and wakes the waiter.
struct CountingSink final : EventSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::string wanted;
  bool seen = false;
  void emit(std::string_view, const Json& payload) override {
    std::lock_guard lock(mutex);
    if (payload.value("dirPath", "") == wanted) {
      seen = true;
      cv.notify_all();
    }
  }
};

// The baseline: one inotify descriptor, a watch per folder, nothing else.
struct PlainWatch {
  int fd = inotify_init1(IN_CLOEXEC);
  size_t watches = 0;
  void add_tree(const std::string& dir) {
    std::vector<std::string> stack{dir};
    while (!stack.empty()) {
      std::string d = stack.back();
      stack.pop_back();
      if (inotify_add_watch(fd, d.c_str(), IN_CREATE | IN_DELETE | IN_MOVE | IN_MODIFY) >= 0)
        ++watches;
      if (DIR* dp = opendir(d.c_str())) {
        while (dirent* e = readdir(dp))
          if (e->d_type == DT_DIR && strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            stack.push_back(d + "/" + e->d_name);
        closedir(dp);
      }
    }
  }
  ~PlainWatch() { close(fd); }
};

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/tmp/zorvik-bench-watch-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const int per = 100;
  for (int i = 0; i < folders; ++i)
    fs::create_directories(root / ("d" + std::to_string(i / per)) /
                           ("s" + std::to_string(i % per)));
  std::printf("tree: %d folders below %s\n", folders, root.c_str());

  // Cost of watching the whole tree.
  long rss0 = rss_kib();
  auto t0 = Clock::now();
  {
    PlainWatch plain;
    plain.add_tree(root.string());
    std::printf("plain inotify loop: start %.1f ms, %zu watches, +%ld KiB resident\n", ms_since(t0),
                plain.watches, rss_kib() - rss0);
  }
  CountingSink sink;
  rss0 = rss_kib();
  t0 = Clock::now();
  std::string error;
  auto watcher = FsWatcher::start(
      root.string(), [&](const FsBatch& b) { on_fs_events(sink, b); }, error);
  if (!watcher) {
    std::printf("watcher failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("fs watcher:         start %.1f ms, %zu watches, +%ld KiB resident\n", ms_since(t0),
              watcher->watched_folders(), rss_kib() - rss0);

  // Creation to event, with the debouncer (200 ms window, 50 ms tick).
  std::vector<double> ours, plain_lat;
  const fs::path deep = root / "d7" / "s42";
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(sink.mutex);
      sink.wanted = deep.string();
      sink.seen = false;
    }
    t0 = Clock::now();
    std::ofstream(deep / ("f" + std::to_string(i))) << "x";
    std::unique_lock lock(sink.mutex);
    if (sink.cv.wait_for(lock, std::chrono::seconds(5), [&] { return sink.seen; }))
      ours.push_back(ms_since(t0));
  }
  watcher.reset();
  {
    PlainWatch plain;
    plain.add_tree(deep.string());
    alignas(inotify_event) char buf[4096];
    for (int i = 0; i < 10; ++i) {
      t0 = Clock::now();
      std::ofstream(deep / ("g" + std::to_string(i))) << "x";
      if (read(plain.fd, buf, sizeof buf) > 0) plain_lat.push_back(ms_since(t0));
    }
  }
  std::printf("creation to event (median of %zu): fs watcher %.1f ms, plain inotify %.3f ms\n",
              ours.size(), median(ours), median(plain_lat));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
