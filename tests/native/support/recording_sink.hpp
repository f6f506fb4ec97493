#pragma once
// The one event sink the native tests record with. Waiting has a deadline only
// so that a broken build cannot hang the run; no test measures speed with it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "core/event_sink.hpp"
#include "terminal/events.hpp"

namespace zorvik::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  // Generous: a busy machine must not fail a test that would pass.
  static constexpr std::chrono::seconds kDefaultWait{60};

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(RecordedEvent{std::string(event), payload});
    if (event == kEventTerminalOutput) given_while_held_ = held_;
    cv_.notify_all();
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Waits until `pred` holds for the events so far; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                  std::chrono::seconds timeout = kDefaultWait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  // Waits until at least `count` events arrived; false on time-out.
  bool wait_count(size_t count, std::chrono::seconds timeout = kDefaultWait) {
    return wait_until([&](const std::vector<RecordedEvent>& evs) { return evs.size() >= count; },
                      timeout);
  }
  // Waits for an event `name` of session `id` after index `from` that
  // satisfies `pred`; its index, or nothing on time-out.
  std::optional<size_t> wait_event(const std::string& name, const std::string& id, size_t from = 0,
                                   std::function<bool(const Json&)> pred = nullptr) {
    std::optional<size_t> found;
    wait_until([&](const std::vector<RecordedEvent>& evs) {
      for (size_t i = from; i < evs.size(); ++i) {
        if (evs[i].name == name && evs[i].payload.value("id", "") == id &&
            (!pred || pred(evs[i].payload))) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // A page that stops drawing: once held, it takes one more batch of terminal
  // output, and then output waits for room as it waits for a page that is
  // behind, until released.
  void hold_output(bool hold) {
    std::lock_guard lock(mutex_);
    held_ = hold;
    given_while_held_ = false;
    cv_.notify_all();
  }
  // How many output emitters wait for room now.
  size_t waiting_for_room() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void wait_for_output_room(std::string_view, size_t,
                            const std::function<bool()>& give_up) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    while (held_ && given_while_held_) {
      cv_.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      bool stop = give_up();
      lock.lock();
      if (stop) break;
    }
    --waiting_;
  }

  // Concatenated terminal output of `id` from index `from` on.
  std::string output_of(const std::string& id, size_t from = 0) {
    std::lock_guard lock(mutex_);
    return output_in(events_, id, from);
  }
  // Waits until the output of `id` since `from` contains `needle`. Each
  // wake-up looks only at the events that came since the last one, keeping
  // just enough of the output before them for a needle that straddles two
  // batches: a flood of many megabytes is not gathered again per event.
  bool wait_output(const std::string& id, const std::string& needle, size_t from = 0) {
    size_t next = from;
    std::string carry;
    return wait_until([&](const std::vector<RecordedEvent>& evs) {
      for (; next < evs.size(); ++next) {
        if (evs[next].name != kEventTerminalOutput || evs[next].payload["id"] != id) continue;
        const auto& data = evs[next].payload["data"].get_ref<const std::string&>();
        carry += data;
        if (carry.find(needle) != std::string::npos) return true;
        const size_t keep = needle.empty() ? 0 : needle.size() - 1;
        if (carry.size() > keep) carry.erase(0, carry.size() - keep);
      }
      return false;
    });
  }

 private:
  static std::string output_in(const std::vector<RecordedEvent>& evs, const std::string& id,
                               size_t from) {
    std::string s;
    for (size_t i = from; i < evs.size(); ++i)
      if (evs[i].name == kEventTerminalOutput && evs[i].payload["id"] == id)
        s += evs[i].payload["data"].get<std::string>();
    return s;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  bool held_ = false;
  bool given_while_held_ = false;
  size_t waiting_ = 0;
};

}  // namespace zorvik::testing
