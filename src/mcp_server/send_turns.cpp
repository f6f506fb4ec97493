/*
 * Keeps one first-in, first-out deque of tickets per target pane under a single mutex, and the
 * front ticket holds the turn. join appends a ticket and grants it at once on an empty line. leave
 * removes a ticket from anywhere in its line, drops the line when it becomes empty, and, when the
 * ticket held the turn, grants the next one and calls its wake after the lock is released.
 */
#include "mcp_server/send_turns.hpp"

#include <algorithm>

namespace zorvik {

std::shared_ptr<SendTurns::Ticket> SendTurns::join(const std::string& target,
                                                   std::function<void()> wake) {
  auto ticket = std::make_shared<Ticket>();
  ticket->target_ = target;
  ticket->wake_ = std::move(wake);
  std::lock_guard lock(mutex_);
  auto& line = lines_[target];
  line.push_back(ticket);
  // Granted only when the new ticket is the sole entry; any later ticket waits for leave.
  if (line.size() == 1) ticket->granted_.store(true);
  return ticket;
}

void SendTurns::leave(const std::shared_ptr<Ticket>& ticket) {
  if (!ticket) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // left_ makes a second leave a no-op, so the hold's destructor and an explicit leave can both
    // run.
    if (ticket->left_) return;
    ticket->left_ = true;
    auto it = lines_.find(ticket->target_);
    if (it == lines_.end()) return;
    auto& line = it->second;
    const bool had_turn = !line.empty() && line.front() == ticket;
    line.erase(std::remove(line.begin(), line.end(), ticket), line.end());
    if (line.empty()) {
      lines_.erase(it);
    } else if (had_turn) {
      line.front()->granted_.store(true);
      // The callback is copied out and called after the lock is released, so it may itself join or
      // leave without deadlock.
      wake = line.front()->wake_;
    }
  }
  if (wake) wake();
}

std::size_t SendTurns::waiting(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = lines_.find(target);
  return it == lines_.end() ? 0 : it->second.size();
}

SendTurns& pane_send_turns() {
  static auto* turns = new SendTurns;  // used by endpoint threads up to the end
  return *turns;
}

}  // namespace zorvik
