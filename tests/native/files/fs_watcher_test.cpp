// The directory watcher on a real inotify: which folders a change refreshes,
// how a batch merges, what it refuses, and that start and stop keep the
// order in which the page sent them.
#include "files/fs_watcher.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "files/fs_commands.hpp"
#include "support/file_util.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using testing::RecordedEvent;

// Keeps every batch the watcher hands over.
struct BatchLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<FsBatch> batches;
  FsWatcher::Handler handler() {
    return [this](const FsBatch& b) {
      std::lock_guard lock(mutex);
      batches.push_back(b);
      cv.notify_all();
    };
  }
  // Waits for a batch holding a change of `path`; all batches up to it.
  std::optional<std::vector<FsBatch>> wait_for(const std::string& path) {
    std::unique_lock lock(mutex);
    bool found = cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& b : batches)
        for (const auto& c : b.changes)
          if (c.path == path) return true;
      return false;
    });
    if (!found) return std::nullopt;
    return batches;
  }
};

std::set<std::string> refreshed(const std::vector<RecordedEvent>& events, size_t from = 0) {
  std::set<std::string> out;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].name == "fs-refresh") out.insert(events[i].payload.at("dirPath"));
  return out;
}

class FsWatcherTest : public ::testing::Test {
 protected:
  fs::path root, home, dir;
  std::optional<testing::ScopedEnv> home_env;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-watch-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    dir = home / "project";
    fs::create_directories(dir);
    home_env.emplace("HOME", home.c_str());
  }
  void TearDown() override {
    home_env.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(FsWatcherTest, RefusesFilesTheRootAndTheHomeDirectory) {
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(home, root / "home-link");
  auto refusal = [](const std::string& p, const char* why) {
    return "Refusing to watch " + p + " (" + why + "). Pick a specific project folder instead.";
  };
  const struct {
    std::string path, error;
  } cases[] = {
      {"/", refusal("/", "filesystem root")},
      {(dir / "../../../..").string(), refusal((dir / "../../../..").string(), "filesystem root")},
      {home.string(), refusal(home.string(), "user home directory")},
      {home.string() + "/", refusal(home.string() + "/", "user home directory")},
      {(dir / "..").string(), refusal((dir / "..").string(), "user home directory")},
      {(root / "home-link").string(),
       refusal((root / "home-link").string(), "user home directory")},
      {(dir / "file").string(), "Not a directory: " + (dir / "file").string()},
      {(dir / "missing").string(), "Not a directory: " + (dir / "missing").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(check_watchable(c.path).value_or("accepted"), c.error);
  EXPECT_EQ(check_watchable(dir.string()), std::nullopt);
}

TEST_F(FsWatcherTest, ABatchMergesRepeatedChangesOfOnePath) {
  BatchLog log;
  std::string error;
  // A long window so that every change below falls into one batch.
  auto w = FsWatcher::start(dir.string(), log.handler(), error, std::chrono::milliseconds(1500),
                            std::chrono::milliseconds(50));
  ASSERT_TRUE(w) << error;
  for (int i = 0; i < 5; ++i) std::ofstream(dir / "a.txt", std::ios::app) << i;
  std::ofstream(dir / "b.txt") << "b";
  auto batches = log.wait_for((dir / "b.txt").string());
  ASSERT_TRUE(batches);
  std::map<std::string, int> seen;
  for (const auto& b : *batches)
    for (const auto& c : b.changes) {
      ++seen[c.path];
      EXPECT_EQ(c.parent, dir.string());
    }
  EXPECT_EQ(seen[(dir / "a.txt").string()], 1);
  EXPECT_EQ(seen[(dir / "b.txt").string()], 1);

  // Those changes name one folder: one refresh for it.
  testing::RecordingSink sink;
  for (const auto& b : *batches) on_fs_events(sink, b);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "fs-refresh");
  EXPECT_EQ(dump_json(events[0].payload), R"({"dirPath":")" + dir.string() + R"("})");
}

TEST_F(FsWatcherTest, ReadingNeverCountsAsAChange) {
  std::ofstream(dir / "read-me") << "content";
  BatchLog log;
  std::string error;
  auto w = FsWatcher::start(dir.string(), log.handler(), error, std::chrono::milliseconds(100),
                            std::chrono::milliseconds(20));
  ASSERT_TRUE(w) << error;
  {
    std::ifstream in(dir / "read-me");
    std::string s;
    in >> s;
  }
  for (const auto& e : fs::directory_iterator(dir)) (void)e;
  // A marker after the reads: every batch up to it must hold the marker only.
  std::ofstream(dir / "marker") << "m";
  auto batches = log.wait_for((dir / "marker").string());
  ASSERT_TRUE(batches);
  for (const auto& b : *batches)
    for (const auto& c : b.changes) EXPECT_EQ(c.path, (dir / "marker").string());
}

// Through the commands and the real event sink, as the page sees it.
class FsWatcherCommandTest : public FsWatcherTest {
 protected:
  Runtime runtime{2, 2};
  testing::HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  FilesModule module = make_files_module();
  void SetUp() override {
    FsWatcherTest::SetUp();
    register_fs_commands(dispatcher, module);
  }
  std::string watched() {
    std::lock_guard lock(module.watcher->mutex);
    return module.watcher->watcher ? module.watcher->watcher->path() : "(none)";
  }
  // Dispatches without waiting; the waiter settles later.
  void send(const char* name, Json args, testing::CallWaiter& waiter) {
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.resolve = waiter.resolver();
    ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
  }
  Outcome call(const char* name, Json args = Json::object()) {
    testing::CallWaiter w;
    send(name, std::move(args), w);
    EXPECT_TRUE(w.wait());
    return Outcome{w.ok.value_or(false), w.value, w.error, nullptr};
  }
  bool wait_refresh(const fs::path& p, size_t from = 0) {
    return app.sink.wait_until(
        [&](const auto& evs) { return refreshed(evs, from).count(p.string()) > 0; });
  }
};

TEST_F(FsWatcherCommandTest, ChangesRefreshTheirFoldersAndNewFoldersAreWatched) {
  fs::create_directories(dir / "old-sub");
  auto started = call("start_fs_watcher", {{"path", dir.string()}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value.is_null());

  // A new folder refreshes itself and its parent.
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(wait_refresh(dir / "sub"));
  ASSERT_TRUE(wait_refresh(dir));

  // What appears inside it is seen: the new folder is watched too.
  size_t mark = app.sink.size();
  std::ofstream(dir / "sub" / "inner.txt") << "i";
  ASSERT_TRUE(wait_refresh(dir / "sub", mark));

  // Removing a folder refreshes the folder that held it.
  mark = app.sink.size();
  fs::remove(dir / "old-sub");
  ASSERT_TRUE(wait_refresh(dir, mark));
  EXPECT_EQ(refreshed(app.sink.events(), mark).count((dir / "old-sub").string()), 0u);

  // A rename inside a subfolder, and a folder moved within the tree keeps
  // being watched under its new name.
  mark = app.sink.size();
  fs::rename(dir / "sub" / "inner.txt", dir / "sub" / "renamed.txt");
  ASSERT_TRUE(wait_refresh(dir / "sub", mark));
  fs::rename(dir / "sub", dir / "moved");
  mark = app.sink.size();
  std::ofstream(dir / "moved" / "after-move") << "a";
  ASSERT_TRUE(wait_refresh(dir / "moved", mark));

  // Names keep their backslashes.
  fs::create_directories(dir / "back\\slash");
  ASSERT_TRUE(wait_refresh(dir / "back\\slash"));

  EXPECT_TRUE(call("stop_fs_watcher").ok);
}

TEST_F(FsWatcherCommandTest, StartAndStopKeepTheirOrderAndAFailedStartKeepsTheOldWatch) {
  // Stop answers null when nothing runs.
  auto stopped = call("stop_fs_watcher");
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());

  ASSERT_TRUE(call("start_fs_watcher", {{"path", dir.string()}}).ok);
  auto refused = call("start_fs_watcher", {{"path", "/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error,
            "Refusing to watch / (filesystem root). Pick a specific project folder instead.");
  size_t mark = app.sink.size();
  std::ofstream(dir / "still-watched") << "x";
  ASSERT_TRUE(wait_refresh(dir, mark));

  // Sent back to back without waiting: stop, start B, stop, start A. Only
  // A may be watched at the end.
  fs::path other = home / "other";
  fs::create_directories(other);
  testing::CallWaiter w1, w2, w3, w4;
  send("stop_fs_watcher", Json::object(), w1);
  send("start_fs_watcher", {{"path", other.string()}}, w2);
  send("stop_fs_watcher", Json::object(), w3);
  send("start_fs_watcher", {{"path", dir.string()}}, w4);
  for (auto* w : {&w1, &w2, &w3, &w4}) {
    ASSERT_TRUE(w->wait());
    EXPECT_TRUE(*w->ok) << w->error;
  }
  EXPECT_EQ(watched(), dir.string());
  mark = app.sink.size();
  std::ofstream(other / "unwatched") << "x";
  std::ofstream(dir / "watched") << "x";
  ASSERT_TRUE(wait_refresh(dir, mark));
  // The other folder's change came first; had its watcher survived, its
  // refresh would have come in the same batch or before.
  EXPECT_EQ(refreshed(app.sink.events(), mark).count(other.string()), 0u);
  ASSERT_TRUE(call("stop_fs_watcher").ok);
  EXPECT_EQ(watched(), "(none)");
}

// A tree with more folders than the system lets one user watch. The limit is
// the real one of a user namespace of its own (its inotify limit is set
// there, leaving the machine's alone): the watcher watches what fits, the
// folders nearest the top first, says once that the rest is not watched,
// and a second start of the same folder frees the first one's watches
// before it needs them.
TEST_F(FsWatcherTest, ATreeBeyondTheWatchLimitIsWatchedAsFarAsItFits) {
  constexpr int kLimit = 40;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      fs::create_directories(dir / ("a" + std::to_string(a)) / ("b" + std::to_string(b)));
  // The namespace needs a process with one thread: a child of this one.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER) != 0) _exit(77);
    {
      std::ofstream limit("/proc/sys/user/max_inotify_watches");
      limit << kLimit << std::flush;
      if (!limit) _exit(77);
    }
    const std::string limit_note = "are watched, the nearest first";
    {
      BatchLog log;
      std::string error;
      auto w = FsWatcher::start(dir.string(), log.handler(), error, std::chrono::milliseconds(50),
                                std::chrono::milliseconds(20));
      EXPECT_TRUE(w) << error;
      if (w) {
        EXPECT_EQ(w->watched_folders(), size_t{kLimit});
        // A folder created where there is no room is not watched either,
        // and that is not said a second time.
        fs::create_directories(dir / "a0" / "new");
        // The top folder and the ten below it are watched, the last of them too.
        std::ofstream(dir / "a9" / "marker") << "m";
        auto batches = log.wait_for((dir / "a9" / "marker").string());
        EXPECT_TRUE(batches);
        size_t notes = 0;
        for (const auto& b : batches.value_or(std::vector<FsBatch>{}))
          for (const auto& e : b.errors) {
            EXPECT_NE(e.find(limit_note), std::string::npos) << e;
            notes += e.find(limit_note) != std::string::npos;
          }
        EXPECT_EQ(notes, 1u);
      }
    }
    // Through the command, as the page starts it: twice on the same folder.
    // The runtime and the explorer's lane are made here, in the child.
    {
      Runtime runtime{2, 2};
      testing::HeadlessApp app{runtime};
      Dispatcher dispatcher{app};
      FilesModule module = make_files_module();
      register_fs_commands(dispatcher, module);
      auto call = [&](const char* name, Json args) {
        auto a = testing::call_and_wait(dispatcher, name, std::move(args));
        EXPECT_TRUE(a.handled);
        EXPECT_TRUE(a.answered);
        return std::pair(a.ok, a.error);
      };
      for (int round = 0; round < 2; ++round) {
        auto [ok, error] = call("start_fs_watcher", {{"path", dir.string()}});
        EXPECT_TRUE(ok) << "start " << round << ": " << error;
        std::lock_guard lock(module.watcher->mutex);
        EXPECT_TRUE(module.watcher->watcher);
        if (module.watcher->watcher) {
          EXPECT_EQ(module.watcher->watcher->watched_folders(), size_t{kLimit})
              << "start " << round;
        }
      }
      size_t mark = app.sink.size();
      std::ofstream(dir / "a5" / "seen") << "s";
      EXPECT_TRUE(app.sink.wait_until(
          [&](const auto& evs) { return refreshed(evs, mark).count((dir / "a5").string()) > 0; }));
      EXPECT_TRUE(call("stop_fs_watcher", Json::object()).first);
    }
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace with its own inotify limit";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

}  // namespace
}  // namespace zorvik
