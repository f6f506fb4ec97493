#include "runtime/serial_lane.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"

namespace zorvik {

SerialLane::SerialLane(const char* name) : state_(std::make_shared<State>()) {
  state_->name = name;
  thread_ = std::thread([state = state_] { run(state); });
}

SerialLane::~SerialLane() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  // The last owner may be a job of this very lane; that thread cannot join
  // itself, and it keeps the state it needs alive on its own.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else if (thread_.joinable())
    thread_.join();
}

void SerialLane::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notify_one();
}

void SerialLane::run(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->jobs.empty()) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log_line(state->name, std::string("job failed: ") + e.what());
    } catch (...) {
      log_line(state->name, "job failed with an unknown exception");
    }
    // A job's captures (and what they own) go here, on this thread, before
    // the next one starts.
    job = nullptr;
  }
}

}  // namespace zorvik
