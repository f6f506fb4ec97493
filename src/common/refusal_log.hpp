#pragma once
// Log lines about what a local peer sent and was refused, kept to a bounded
// rate: any account on the machine can connect to a loopback server, and a
// line per refused attempt would let it fill the log (and the disk under it).
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zorvik {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one finished line (without its line feed).
  using Sink = std::function<void(std::string_view)>;

  // Within each `interval` (counted from a cause's first refusal in it) the
  // first `burst` lines of each cause are written as they come; the rest are
  // only counted, and summed up in one line once the interval is over.
  RefusalLog(std::size_t burst, Clock::duration interval, Sink sink);

  // One refusal of `cause`, with `line` to write if the cause's share of the
  // interval is not spent. True when this refusal is the first one held back
  // in its interval: a summary is then owed, and the caller should call
  // flush() once `interval` has passed.
  bool refused(std::string_view cause, std::string_view line, Clock::time_point now = Clock::now());

  // Closes every interval that is over, writing for each that held lines
  // back: "<N> refused (<cause>) in the last <X> s".
  void flush(Clock::time_point now = Clock::now());

  Clock::duration interval() const { return interval_; }

 private:
  struct Window {
    Clock::time_point start;
    std::size_t written = 0;
    std::size_t held = 0;
  };
  void close_ended(Clock::time_point now);  // caller holds mutex_

  const std::size_t burst_;
  const Clock::duration interval_;
  const Sink sink_;
  std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace zorvik
