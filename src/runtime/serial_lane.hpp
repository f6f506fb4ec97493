#pragma once
// A worker thread that runs jobs one after another in the order they were
// handed over. Commands whose order matters to the page (a listing after a
// paste, a watcher stopped before the next one starts) and whose work may be
// long (a recursive copy) run here: off the main thread, yet never reordered.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik {

class SerialLane {
 public:
  explicit SerialLane(const char* name);
  // Runs what is queued, then ends the thread.
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  // Queues `job`; callable from any thread. A job's exception is logged.
  void post(std::function<void()> job);

 private:
  // Shared with the thread, which may outlive the lane when the lane's last
  // owner was one of its own jobs.
  struct State {
    const char* name;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zorvik
