#pragma once
// The records shared by everything that touches a running terminal session:
// the terminal module creates and removes them, the MCP pane tools read their
// output and activity and type into them.
//
// The records live in `TerminalSessions` (terminal/sessions.hpp), which owns
// the map, its lock and the lock order; a record's methods take its member
// locks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

using SteadyTime = std::chrono::steady_clock::time_point;

template <class T>
struct Locked {
  std::mutex mutex;
  T value;
  Locked() = default;
  explicit Locked(T v) : value(std::move(v)) {}
};

// The agent state of one session, judged from its output.
struct PaneActivity {
  std::string status = "wait_input";  // "working" or "wait_input"
  std::string tail;                   // last <= 200 characters, escape sequences removed
  SteadyTime last_output_at{};
  std::optional<SteadyTime> busy_since;
  // What the program in the terminal says of itself, for a program that
  // reports its state (Codex does: it shows no prompt to judge from). A turn
  // runs while `program_working`; the times are those of the last turn.
  bool program_working = false;
  // The program has said what state it is in: its own word, not a prompt
  // mark, tells when it waits. A shell's prompt report clears it (the
  // program that said it has ended).
  bool reports_state = false;
  std::optional<SteadyTime> turn_started_at;
  std::optional<SteadyTime> turn_ended_at;
  // When the status last turned to "wait_input" after being "working".
  std::optional<SteadyTime> waiting_since;
};

// The terminal's input side. Writes go to the pseudo-terminal master.
struct PtyWriter {
  virtual ~PtyWriter() = default;
  // Hands every byte to the terminal, in call order. Bytes the terminal cannot
  // take at once are queued and written as the child reads, so a call never
  // waits for the child (safe on the main thread). An error text when the
  // terminal is closed or its input queue is full; nothing is written then.
  virtual std::optional<std::string> write_all(std::string_view data) = 0;
};

// The master side used to resize; emptying its slot releases it (the kill
// waiter also hangs the terminal up, which ends the session).
struct PtyMaster {
  virtual ~PtyMaster() = default;
  virtual std::optional<std::string> resize(uint16_t cols, uint16_t rows) = 0;
  // Whether the terminal runs a program that closing it would end: anything
  // but an interactive shell waiting at its prompt (an agent, an SSH
  // connection, a shell's foreground job).
  virtual bool runs_program() { return true; }
};

// Sending end of a session's kill channel: sending never blocks, a send whose
// receiver is gone is ignored, messages carry nothing.
class KillChannel {
 public:
  void send() {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return;
    ++pending_;
    cv_.notify_all();
  }
  // Receiver side: waits for one message; false when every sender is gone
  // (`close_senders` was called) and nothing is pending.
  bool receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_ > 0 || senders_closed_; });
    if (pending_ > 0) {
      --pending_;
      return true;
    }
    return false;
  }
  void close_senders() {
    std::lock_guard lock(mutex_);
    senders_closed_ = true;
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool senders_closed_ = false;
  bool receiver_alive_ = true;
};

// A pair of ends of a new kill channel. The sender is what a session record
// holds in `kill_tx`: when its last copy goes (the record is dropped), the
// receiver wakes with false.
struct KillChannelEnds {
  std::shared_ptr<KillChannel> sender;
  std::shared_ptr<KillChannel> receiver;
};
inline KillChannelEnds make_kill_channel() {
  auto core = std::make_shared<KillChannel>();
  std::shared_ptr<KillChannel> sender(core.get(),
                                      [core](KillChannel* c) mutable { c->close_senders(); });
  return {std::move(sender), std::move(core)};
}

// The terminal module's own per-session state (its threads' lifetime and the
// gate that silences a session replaced under the same id). Opaque elsewhere.
struct SessionLife;
class PaneScreen;

using MasterSlot = std::shared_ptr<Locked<std::unique_ptr<PtyMaster>>>;
using ActivitySlot = std::shared_ptr<Locked<PaneActivity>>;
using OutputChunks = std::shared_ptr<Locked<std::deque<std::string>>>;

// Why bytes typed into a session's terminal were not written.
struct PtyWriteFailure {
  bool closed = false;  // the terminal is closed: there is no writer any more
  std::string cause;    // otherwise the writer's own error text
};

// One running terminal session, the value of the session map.
//
// The methods are how code outside the session's own threads reads and
// changes it: each takes the one member lock it needs, and no other, so it may
// run under the map lock (see TerminalSessions) or on handles copied out of it.
// A slot the record lacks counts as described at each method.
struct PtySession {
  std::shared_ptr<KillChannel> kill_tx;
  std::optional<std::string> tool;
  std::shared_ptr<Locked<std::unique_ptr<PtyWriter>>> writer;
  std::shared_ptr<Locked<std::unique_ptr<PtyMaster>>> master;  // empty once closed
  std::shared_ptr<Locked<PaneActivity>> activity;
  std::shared_ptr<Locked<std::deque<std::string>>> output_chunks;  // at most 2000
  std::shared_ptr<Locked<std::optional<std::string>>> session_token;
  std::shared_ptr<SessionLife> life;  // terminal module only; may be null
  // The same output as the terminal shows it, read by the pane tools; it
  // locks inside itself (terminal/pane_screen.hpp).
  std::shared_ptr<PaneScreen> screen;

  // The shared slots without the kill sender and the life, whose last holder
  // ends the session: what a caller copies out under the map lock to write
  // or read without it, so that a slow writer never holds the map.
  PtySession handles() const;

  // Hands `bytes` to the terminal (PtyWriter::write_all); nothing on
  // success. A record without a writer slot counts as closed.
  std::optional<PtyWriteFailure> write(std::string_view bytes) const;

  // Resizes the terminal (and the screen the pane tools read); nothing on
  // success or when the master is gone (there is nothing left to resize),
  // else the master's error text.
  std::optional<std::string> resize(uint16_t cols, uint16_t rows) const;

  // PtyMaster::runs_program; false once the master is gone (the session is
  // ending).
  bool runs_program() const;

  // A copy of the agent state; nothing when the record has no activity slot.
  std::optional<PaneActivity> activity_now() const;

  // Runs `change` on the agent state; false (and nothing run) when the record
  // has no activity slot.
  bool update_activity(const std::function<void(PaneActivity&)>& change) const;

  // Runs `read` on the output list; false (and nothing run) when the record
  // has no output slot.
  bool read_output(const std::function<void(const std::deque<std::string>&)>& read) const;
};

inline constexpr size_t kMaxOutputChunks = 2000;
// The output list also keeps to this many bytes (the newest chunk always
// stays): a flood of 1 MiB batches must not pin 2000 MiB per session. At
// 2000 lines of 8 KiB it still holds every line a pane reader can ask for.
inline constexpr size_t kMaxOutputChunkBytes = 16u << 20;

}  // namespace zorvik
