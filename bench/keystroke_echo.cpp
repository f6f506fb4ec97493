// Time from `mird_terminal_input` (one key, through the dispatcher on the
// calling thread, as the window's main thread calls it) to the
// "mird-terminal-output" event that carries the terminal's echo of it, with
// `cat` as the child. Prints the median and the 99th percentile.
//
//   keystroke_echo [keys]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "terminal/spawn.hpp"

using namespace zorvik;
using clock_type = std::chrono::steady_clock;

namespace {

class EchoSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (event != "mird-terminal-output") return;
    std::lock_guard lock(mutex);
    seen += payload["data"].get<std::string>();
    cv.notify_all();
  }
  // Waits until `c` shows up in the output; clears what was seen.
  bool wait_for(char c) {
    std::unique_lock lock(mutex);
    bool ok = cv.wait_for(lock, std::chrono::seconds(10),
                          [&] { return seen.find(c) != std::string::npos; });
    seen.clear();
    return ok;
  }
  void clear() {
    std::lock_guard lock(mutex);
    seen.clear();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::string seen;
};

class BenchApp final : public AppHandle {
 public:
  explicit BenchApp(Runtime& rt) : rt_(rt) {}
  EventSink& events() override { return sink; }
  Runtime& runtime() override { return rt_; }
  std::shared_ptr<WindowHandle> window(const std::string&) override { return nullptr; }
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  EchoSink sink;

 private:
  Runtime& rt_;
};

Outcome call(Dispatcher& d, const std::string& name, Json args) {
  Outcome out;
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.resolve = [&](Outcome o) { out = std::move(o); };
  d.dispatch(std::move(c));  // a main-thread command answers before returning
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 500;
  Runtime runtime(2, 2);
  ProgramState state(runtime.io());
  BenchApp app(runtime);
  Dispatcher dispatcher(app);
  register_program_commands(dispatcher, state);

  PtySpawnRequest r;
  r.session_id = "echo";
  r.sessions = state.sessions;
  r.program = "cat";
  r.cols = 120;
  r.rows = 24;
  if (auto err = spawn_pty_session(app, r)) {
    std::fprintf(stderr, "spawn failed: %s\n", err->c_str());
    return 1;
  }
  // Two series: keys paced like a fast typist (the emitter has been quiet
  // for longer than its 8 ms batch interval, so an echo goes out at once),
  // and keys sent back to back (each echo then rides the next batch).
  auto series = [&](int n, std::chrono::milliseconds gap) -> std::vector<double> {
    std::vector<double> micros;
    micros.reserve(n);
    for (int i = 0; i < n; ++i) {
      if (i % 64 == 63) {  // end the line so cat's line buffer never fills
        call(dispatcher, "mird_terminal_input", Json{{"sessionId", "echo"}, {"data", "\r"}});
        app.sink.wait_for('\n');
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.sink.clear();
      }
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      char key = static_cast<char>('a' + i % 26);
      auto t0 = clock_type::now();
      Outcome o = call(dispatcher, "mird_terminal_input",
                       Json{{"sessionId", "echo"}, {"data", std::string(1, key)}});
      if (!o.ok) {
        std::fprintf(stderr, "input failed: %s\n", o.error.c_str());
        std::exit(1);
      }
      if (!app.sink.wait_for(key)) {
        std::fprintf(stderr, "no echo of key %d\n", i);
        std::exit(1);
      }
      micros.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    return micros;
  };
  auto pct = [](const std::vector<double>& v, double p) {
    return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
  };
  auto paced = series(keys, std::chrono::milliseconds(30));
  auto rapid = series(keys, std::chrono::milliseconds(0));
  std::printf("keys per series:           %d (cat in a pseudo-terminal)\n", keys);
  std::printf("paced 30 ms apart: median  %.0f us, 99th percentile %.0f us\n", pct(paced, 0.5),
              pct(paced, 0.99));
  std::printf("back to back:      median  %.0f us, 99th percentile %.0f us\n", pct(rapid, 0.5),
              pct(rapid, 0.99));
  std::fflush(stdout);
  _exit(0);
}
