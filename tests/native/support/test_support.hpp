#pragma once
// Shared pieces for native tests: a recording event sink and an application
// handle without windows.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "support/recording_sink.hpp"

namespace zorvik::testing {

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(Runtime& rt) : rt_(rt) {}
  EventSink& events() override { return sink; }
  Runtime& runtime() override { return rt_; }
  std::shared_ptr<WindowHandle> window(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  void exit(int code) override { exit_codes.push_back(code); }
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(main_mutex_);
    fn();
  }
  RecordingSink sink;
  std::map<std::string, std::shared_ptr<WindowHandle>> windows;
  std::vector<int> exit_codes;

 private:
  Runtime& rt_;
  std::mutex main_mutex_;
};

// Settles a call and lets the test wait for it.
struct CallWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> ok;
  Json value;
  std::string error;
  Resolver resolver() {
    return [this](Outcome o) {
      std::lock_guard lock(mutex);
      if (ok) return;
      ok = o.ok;
      value = o.json_value();
      error = o.error;
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return ok.has_value(); });
  }
};

// A command called through the dispatcher as the page calls it, and its answer.
struct Answer {
  bool handled = false;   // a row took the call
  bool answered = false;  // and settled it in time
  bool ok = false;
  Json value;
  std::string error;
};

inline Answer call_and_wait(Dispatcher& dispatcher, const std::string& name, Json args) {
  CallWaiter w;
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.resolve = w.resolver();
  Answer a;
  a.handled = dispatcher.dispatch(std::move(c));
  a.answered = w.wait();
  std::lock_guard lock(w.mutex);
  a.ok = w.ok.value_or(false);
  a.value = w.value;
  a.error = w.error;
  return a;
}

}  // namespace zorvik::testing
