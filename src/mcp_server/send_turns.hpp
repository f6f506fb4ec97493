#pragma once
// The line of send_to_pane calls aimed at one pane. Calls to one pane take
// turns: a call types only once every call before it has had its answer, so
// that the exchange each caller waits for is its own. The line is the same
// for every endpoint of the program (pane ids are the program's own).
//
// Plain C++: the lock inside is held only to change the line, never while a
// caller waits for its turn; a caller learns its turn from `wake`.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zorvik {

class SendTurns {
 public:
  // One caller's place in one pane's line.
  class Ticket {
   public:
    bool granted() const { return granted_.load(); }

   private:
    friend class SendTurns;
    std::string target_;
    std::function<void()> wake_;
    std::atomic<bool> granted_{false};
    bool left_ = false;  // under the line's lock
  };

  // Joins the line of `target`: the ticket is granted at once when the line
  // was empty, else `wake` is called (on the thread of the call that lets
  // the turn pass, with no lock held) once it is.
  std::shared_ptr<Ticket> join(const std::string& target, std::function<void()> wake);

  // Leaves the line, whether the ticket holds the turn or still waits for it;
  // the next in line then gets the turn. A second call does nothing.
  void leave(const std::shared_ptr<Ticket>& ticket);

  // How many callers are in the line of `target`.
  std::size_t waiting(const std::string& target);

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<std::shared_ptr<Ticket>>> lines_;  // front: the turn
};

// The program's one line per pane.
SendTurns& pane_send_turns();

// Leaves the line when it goes, on every path out of a call.
class SendTurnHold {
 public:
  SendTurnHold(SendTurns& turns, std::shared_ptr<SendTurns::Ticket> ticket)
      : turns_(turns), ticket_(std::move(ticket)) {}
  SendTurnHold(const SendTurnHold&) = delete;
  SendTurnHold& operator=(const SendTurnHold&) = delete;
  ~SendTurnHold() { turns_.leave(ticket_); }

 private:
  SendTurns& turns_;
  std::shared_ptr<SendTurns::Ticket> ticket_;
};

}  // namespace zorvik
