// zorvik-invoke NAME 'JSON' [--events MS]
// Calls one command through the real dispatcher, without a window, and prints
// its result (or "ERR: text") and then every event it caused within MS
// milliseconds, one per line as "EVENT name payload".
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"

namespace {

// Writes each event as one "EVENT name payload" line and flushes it at once; the mutex keeps lines
// emitted from different threads from interleaving, and after close() every further event is
// dropped.
class PrintingSink final : public zorvik::EventSink {
 public:
  void emit(std::string_view event, const zorvik::Json& payload) override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    std::string line = "EVENT " + std::string(event) + " " + zorvik::dump_json(payload) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // Called once the event window ends, so events raised while the process is ending print nothing
  // after the result.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// An application handle with no window: window() returns null, exit() ends the process at once,
// and run_on_main() runs the function on the caller's own thread.
class HeadlessApp final : public zorvik::AppHandle {
 public:
  explicit HeadlessApp(zorvik::Runtime& rt) : rt_(rt) {}
  zorvik::EventSink& events() override { return sink; }
  zorvik::Runtime& runtime() override { return rt_; }
  std::shared_ptr<zorvik::WindowHandle> window(const std::string&) override { return nullptr; }
  // _exit runs no destructors or atexit handlers, so stdout is flushed first or buffered output
  // would be lost.
  void exit(int code) override {
    std::fflush(stdout);
    _exit(code);
  }
  // Runs fn synchronously; the mutex keeps two such calls from different threads from overlapping.
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(main_mutex_);
    fn();
  }
  PrintingSink sink;

 private:
  zorvik::Runtime& rt_;
  std::mutex main_mutex_;
};

}  // namespace

static int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zorvik-invoke NAME ['JSON'] [--events MS]\n");
    return 2;
  }
  std::string name = argv[1];
  std::string json_text = "{}";
  int events_ms = 0;
  // "--events MS" consumes the next argument; any other argument replaces the JSON text, so the
  // last one wins. A trailing "--events" with no value is taken as JSON and fails to parse, and a
  // non-numeric MS gives 0, which disables the wait.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      events_ms = std::atoi(argv[++i]);
    } else {
      json_text = argv[i];
    }
  }
  zorvik::Json args;
  std::string err;
  if (!zorvik::parse_json_strict(json_text, args, err)) {
    std::fprintf(stderr, "zorvik-invoke: arguments are not JSON: %s\n", err.c_str());
    return 2;
  }

  zorvik::Runtime runtime;
  zorvik::ProgramState state(runtime.io());
  HeadlessApp app(runtime);
  zorvik::Dispatcher dispatcher(app);
  zorvik::register_program_commands(dispatcher, state);

  std::mutex m;
  std::condition_variable cv;
  std::optional<zorvik::Outcome> outcome;
  zorvik::Call call;
  call.name = name;
  call.args = args;
  // May run on another thread; only the first outcome is kept, and each call wakes the main thread
  // waiting below.
  call.resolve = [&](zorvik::Outcome o) {
    std::lock_guard lock(m);
    if (!outcome) outcome = std::move(o);
    cv.notify_all();
  };
  // False means no command of that name is registered; the process then ends with the dispatcher's
  // not-found text instead of waiting for an outcome.
  bool handled = dispatcher.dispatch(std::move(call));
  if (!handled) {
    std::printf("ERR: %s\n", zorvik::Dispatcher::not_found_text(name).c_str());
    std::fflush(stdout);
    _exit(1);
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return outcome.has_value(); });
  }
  {
    std::lock_guard lock(m);
    if (outcome->ok)
      std::printf("%s\n", zorvik::dump_json(outcome->json_value()).c_str());
    else
      std::printf("ERR: %s\n", outcome->error.c_str());
    std::fflush(stdout);
  }
  // Events printed during this sleep are the ones shown; with MS 0 the sink closes right after the
  // result.
  if (events_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(events_ms));
  app.sink.close();
  std::fflush(stdout);
  // _exit skips the destructors of the runtime, dispatcher and state that other threads may still
  // be using; the code is 0 for a result and 1 for an error.
  _exit(outcome->ok ? 0 : 1);
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvik-invoke: %s\n", e.what());
    return 1;
  }
}
