#pragma once
// Shared by the terminal tests: a headless application whose event sink
// records every event, the real dispatcher and session map, a temporary HOME
// and a PATH that starts with the fake agent programs. Everything here lives
// as long as the test process, as the session threads expect of the sink.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "support/recording_sink.hpp"
#include "terminal/sessions.hpp"

namespace zorvik::test {

using namespace std::chrono_literals;

// Generous: a busy machine must not fail a test that would pass.
inline constexpr auto kWait = 60s;

using testing::RecordedEvent;
using testing::RecordingSink;
using Event = RecordedEvent;

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(Runtime& rt) : rt_(rt) {}
  EventSink& events() override { return sink; }
  Runtime& runtime() override { return rt_; }
  std::shared_ptr<WindowHandle> window(const std::string&) override { return nullptr; }
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  RecordingSink sink;

 private:
  Runtime& rt_;
};

inline std::string fake_agents_dir() {
  return std::string(ZORVIK_SOURCE_DIR) + "/tests/fake-agents";
}

// One per test process (each test runs in a process of its own under CTest).
struct World {
  std::string root;  // temporary folder holding home/ and work/
  std::string home;
  Runtime* runtime;
  ProgramState* state;
  HeadlessApp* app;
  Dispatcher* dispatcher;
  int counter = 0;

  static World& get() {
    static World* w = new World();  // never destroyed: session threads outlive tests
    return *w;
  }

  std::string fresh_dir(const std::string& label) {
    std::string d = root + "/work/" + label + "-" + std::to_string(++counter);
    std::filesystem::create_directories(d);
    return d;
  }

  // Calls a command through the dispatcher and waits for its answer.
  Outcome call(const std::string& name, Json args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Outcome> result;
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.resolve = [&](Outcome o) {
      std::lock_guard lock(m);
      result = std::move(o);
      cv.notify_all();
    };
    if (!dispatcher->dispatch(std::move(c))) return Outcome::fail("not found");
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kWait, [&] { return result.has_value(); }))
      return Outcome::fail("test: no answer in time");
    return *result;
  }

  bool has_session(const std::string& id) { return state->sessions->contains(id); }

 private:
  World() {
    char tmpl[] = "/tmp/zorvik-terminal-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(root + "/work");
    static std::string removed_at_exit = root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    setenv("HOME", home.c_str(), 1);
    // Pane registration files go below TMPDIR: keep them out of the shared /tmp.
    std::filesystem::create_directories(root + "/tmp");
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("PATH", (fake_agents_dir() + ":/usr/bin:/bin").c_str(), 1);
    // Claude Code refuses to skip permissions as root outside a sandbox, and
    // so does its stand-in; the tests may run as root.
    setenv("IS_SANDBOX", "1", 1);
    unsetenv("PROMPT_COMMAND");
    unsetenv("FAKE_AGENT_RECORD");
    unsetenv("FAKE_AGENT_RELEASE");
    runtime = new Runtime(2, 4);
    state = new ProgramState(runtime->io());
    app = new HeadlessApp(*runtime);
    dispatcher = new Dispatcher(*app);
    register_program_commands(*dispatcher, *state);
  }
};

inline Json start_args(const std::string& id, std::optional<std::string> tool,
                       std::optional<std::string> cwd = std::nullopt) {
  Json a = Json::object();
  a["sessionId"] = id;
  if (tool) a["tool"] = *tool;
  a["cols"] = 120;
  a["rows"] = 30;
  if (cwd) a["cwd"] = *cwd;
  return a;
}

inline std::optional<std::string> read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Polls until `pred` holds; false on time-out.
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds timeout = kWait) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// The JSON a fake agent wrote about itself.
inline std::optional<Json> wait_record(const std::string& path) {
  std::optional<Json> rec;
  eventually([&] {
    auto t = read_text(path);
    if (!t) return false;
    std::string err;
    Json j;
    if (!parse_json_strict(*t, j, err)) return false;
    rec = j;
    return true;
  });
  return rec;
}

inline bool log_has(const std::string& record_path, const std::string& line) {
  auto t = read_text(record_path + ".log");
  return t && (t->find(line + "\n") != std::string::npos);
}

inline bool process_alive(pid_t pid) {
  // A zombie still has /proc/<pid>, so read its state.
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' &&
         (*stat)[close + 2] != 'X';
}

inline size_t count_dir(const std::string& path) {
  size_t n = 0;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

inline size_t open_fd_count() {
  return count_dir("/proc/self/fd") - 1;  // the directory stream itself
}
inline size_t thread_count() {
  return count_dir("/proc/self/task");
}
// Children of this process, zombies included.
inline size_t child_count() {
  size_t n = 0;
  std::string me = std::to_string(getpid());
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      auto stat = read_text(std::string("/proc/") + e->d_name + "/stat");
      if (!stat) continue;
      size_t close = stat->rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat->substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == me) ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace zorvik::test
