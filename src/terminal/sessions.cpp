/*
 * Implements the session registry's methods, each holding the map lock for its whole body. A
 * record that is replaced or removed moves out of the map into a unique_ptr and is returned, so
 * the caller drops it after the lock is gone; callbacks given to put and take see it while the
 * lock is still held.
 */
#include "terminal/sessions.hpp"

namespace zorvik {

std::unique_ptr<PtySession> TerminalSessions::put(
    const std::string& id, PtySession record, const std::function<void(PtySession&)>& on_replaced) {
  std::unique_ptr<PtySession> replaced;
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) {
    map_.emplace(id, std::move(record));
    return replaced;
  }
  // The old record moves out before the new one takes its slot, so on_replaced runs while the new
  // record is already visible under the lock.
  replaced = std::make_unique<PtySession>(std::move(it->second));
  it->second = std::move(record);
  if (on_replaced) on_replaced(*replaced);
  return replaced;
}

std::unique_ptr<PtySession> TerminalSessions::take(
    const std::string& id, const std::function<void(PtySession&)>& on_taken) {
  std::unique_ptr<PtySession> taken;
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return taken;
  taken = std::make_unique<PtySession>(std::move(it->second));
  map_.erase(it);
  if (on_taken) on_taken(*taken);
  return taken;
}

std::unique_ptr<PtySession> TerminalSessions::take_own(const std::string& id,
                                                       const OutputChunks& own) {
  std::unique_ptr<PtySession> taken;
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  // The output-list pointer tells records apart. An emitter of a replaced session finds the newer
  // record's list differs and removes nothing.
  if (it == map_.end() || it->second.output_chunks != own) return taken;
  taken = std::make_unique<PtySession>(std::move(it->second));
  map_.erase(it);
  return taken;
}

bool TerminalSessions::contains(const std::string& id) {
  std::lock_guard lock(mutex_);
  return map_.count(id) != 0;
}

size_t TerminalSessions::size() {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace zorvik
