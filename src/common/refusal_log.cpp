/*
 * Rate-limits refusal log lines per cause. refused() opens a window for a cause at its first
 * refusal and writes lines until that window's burst is spent, then only counts them.
 * close_ended() runs under the mutex in both refused() and flush(). It drops every window whose
 * interval has passed and writes one summary line for each window that held lines back.
 */
#include "common/refusal_log.hpp"

#include <vector>

namespace zorvik {

RefusalLog::RefusalLog(std::size_t burst, Clock::duration interval, Sink sink)
    : burst_(burst), interval_(interval), sink_(std::move(sink)) {}

void RefusalLog::close_ended(Clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    const Window& w = it->second;
    // A window stays open while less than interval_ has passed since its first refusal.
    if (now - w.start < interval_) {
      ++it;
      continue;
    }
    if (w.held > 0) {
      const auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(interval_);
      // std::to_string prints six decimals. For 2 s the text is "2.000000", which ends as "2"; for
      // 0.5 s it is "0.500000", which ends as "0.5".
      std::string span = std::to_string(secs.count());
      // Whole seconds print without a fraction; shorter spans keep theirs.
      span.erase(span.find_last_not_of('0') + 1);
      if (!span.empty() && span.back() == '.') span.pop_back();
      sink_(std::to_string(w.held) + " refused (" + it->first + ") in the last " + span + " s");
    }
    it = windows_.erase(it);
  }
}

bool RefusalLog::refused(std::string_view cause, std::string_view line, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  close_ended(now);
  auto it = windows_.find(cause);
  // The std::less<> comparator lets find take the string_view directly, so only a new cause is
  // copied into a string.
  if (it == windows_.end()) it = windows_.emplace(std::string(cause), Window{now}).first;
  Window& w = it->second;
  if (w.written < burst_) {
    ++w.written;
    sink_(line);
    return false;
  }
  // True only when held goes from zero to one, so a caller sees one owed summary per cause per
  // window.
  return ++w.held == 1;
}

void RefusalLog::flush(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  close_ended(now);
}

}  // namespace zorvik
