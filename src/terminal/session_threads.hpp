#pragma once
// The five threads of a terminal session: kill waiter, exit watcher, activity
// poller, reader and output emitter. Each owns what it uses through shared
// handles and ends by itself; none is joined.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/event_sink.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_session.hpp"
#include "terminal/session_child.hpp"

namespace re2 {
class RE2;
}

namespace zorvik {

class TerminalSessions;
class PaneScreen;

// Shared by one session's threads. Every event of the session passes the
// gate: once the session is retired (replaced by a new start under the same
// id) it sends nothing more, so its late events cannot end the new pane.
struct SessionLife {
  // True until the output emitter ends; the poller stops when it reads false.
  std::atomic<bool> emitter_alive{true};

  // Sends unless retired; a send that fails is dropped.
  void emit(EventSink& sink, const char* event, const Json& payload);
  // The same gate for a batch of output.
  void emit_output(EventSink& sink, std::string_view id, std::string bytes);
  void retire();
  bool retired();
  void end_emitter();
  // Sleeps one poll interval; false once the emitter has ended.
  bool sleep_poll_interval(std::chrono::milliseconds interval);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool retired_ = false;
};

// Reader -> emitter. Bounded: when the emitter is behind, the reader waits, so
// the terminal itself slows the child instead of our memory growing.
class OutputChannel {
 public:
  // The receiver is woken for a first chunk and whenever `wake_bytes` wait.
  explicit OutputChannel(size_t max_bytes, size_t wake_bytes = SIZE_MAX)
      : max_bytes_(max_bytes), wake_bytes_(wake_bytes) {}
  // Waits while full; false once the receiver is gone.
  bool push(std::string chunk);
  enum class Pop { Data, Timeout, Closed };
  // Appends waiting chunks to `out` until it holds `limit` bytes or more;
  // waits until `deadline` (forever when none) for the first. Closed when the
  // sender is gone and nothing waits.
  // `waited`, when given, tells whether nothing was there at first; `full`,
  // whether the sender was held up behind a full channel when it was popped.
  Pop pop_all(std::optional<std::chrono::steady_clock::time_point> deadline, std::string& out,
              size_t limit = SIZE_MAX, bool* waited = nullptr, bool* full = nullptr);
  void close_sender();
  void close_receiver();
  // The sender is gone, or output waits, the sender is not held up behind
  // it and has sent nothing for `quiet`: the terminal went quiet rather than
  // flooding.
  bool settled(std::chrono::milliseconds quiet);

 private:
  std::mutex mutex_;
  std::condition_variable readable_, writable_;
  std::deque<std::string> chunks_;
  size_t bytes_ = 0;
  size_t max_bytes_;
  size_t wake_bytes_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  std::chrono::steady_clock::time_point last_push_{};
};

// What is read from the terminal but not yet sent to the page is kept
// small, so that Ctrl+C on a flood shows at once: the terminal drops what it
// still holds when the key interrupts the child, while everything read from
// it must still be drawn. A held-up reader holds one read and the channel
// up to twice its size; with 64 KiB of each, short lines (`seq`) scrolled
// for a tenth of a second after the child was gone. Reads this size still
// carry a flood several times faster than the page draws it.
inline constexpr size_t kReadChunkBytes = 16 << 10;
inline constexpr size_t kOutputChannelBytes = 16 << 10;
// Bursts are cut at 128 KiB: a batch goes out only once it fits in the
// page's window with what the page still holds, and all of that scrolls by
// after Ctrl+C; the socket still carries several batches in one message.
inline constexpr size_t kBatchFlushBytes = 128 << 10;
inline constexpr std::chrono::milliseconds kBatchInterval{8};
// A terminal that sent nothing for this long, with room left in the channel,
// has gone quiet: its output is taken in without waiting for the page.
inline constexpr std::chrono::milliseconds kQuietTerminal{100};
// Output after a quiet terminal up to this size goes out without batching.
inline constexpr size_t kEchoBytes = 4096;
inline constexpr std::chrono::milliseconds kPollInterval{500};

// What the emitter knows of output it has just taken from the channel.
struct Arrival {
  bool gathering = false;  // a batch is being gathered, its deadline running
  bool waited = false;     // nothing was there at first
  bool full = false;       // the reader was held up behind a full channel
  size_t pending = 0;      // bytes gathered, these included
  // Since output was last taken; none for the first.
  std::optional<std::chrono::steady_clock::duration> since_last;
};
// Whether that output follows a pause in the terminal's output (an echo, a
// prompt), and so goes out at once instead of being gathered into a batch.
bool follows_pause(const Arrival& a);

// Each of these starts its thread (detached) and returns at once; it throws
// std::system_error when the thread cannot be created.

// Waits for one kill message (or for every sender to go), then empties the
// master slot, hangs the terminal up, ends every process of the session
// (SessionChild::end) and last runs `on_end` (when given): what the session
// leaves behind goes with it.
void session_slot_release(std::shared_ptr<KillChannel> receiver, MasterSlot master,
                          std::shared_ptr<PtyChannel> pty, std::shared_ptr<SessionChild> child,
                          std::function<void()> on_end = {});

// Waits for the child's end, reports "mird-terminal-exit" and empties the
// master slot. The child is reaped once its session has been ended.
void child_exit_watcher(std::shared_ptr<SessionChild> child, std::string id, EventSink& sink,
                        std::shared_ptr<SessionLife> life, MasterSlot master);

void pane_activity_poller(std::vector<std::string> markers, std::string id,
                          std::optional<std::string> tool, std::shared_ptr<SessionLife> life,
                          ActivitySlot activity, EventSink& sink);

void pty_reader_loop(std::shared_ptr<OutputChannel> out, std::string id,
                     std::shared_ptr<PtyChannel> pty);

struct EmitterInputs {
  std::string id;
  ActivitySlot activity;
  std::shared_ptr<const re2::RE2> capture;  // conversation id pattern, may be null
  std::shared_ptr<TerminalSessions> sessions;
  OutputChunks output_chunks;  // also identifies this session's own record
  std::shared_ptr<SessionLife> life;
  EventSink* sink = nullptr;
  std::shared_ptr<PaneScreen> screen;  // may be null
  std::optional<std::string> tool;     // the session's tool key, which says what titles mean
};
void terminal_output_emitter(std::shared_ptr<OutputChannel> in, EmitterInputs inputs);

// The compiled escape-sequence pattern, shared by every session.
std::shared_ptr<const re2::RE2> terminal_escape_pattern();

}  // namespace zorvik
