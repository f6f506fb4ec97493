#include "terminal/session_threads.hpp"

#include <re2/re2.h>

#include <thread>

#include "common/log.hpp"
#include "terminal/activity.hpp"
#include "terminal/escape_sequences.hpp"
#include "terminal/events.hpp"
#include "terminal/output_processor.hpp"
#include "terminal/pane_screen.hpp"
#include "terminal/sessions.hpp"

namespace zorvik {

namespace {

void log_terminal(const std::string& text) {
  log_raw("[Mird Terminal] " + text + "\n");
}

// Runs `body` on a detached thread that catches everything at its top.
template <class F>
void start_thread(const char* name, F body) {
  std::thread([name, body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      log_terminal(std::string(name) + " failed: " + e.what());
    } catch (...) {
      log_terminal(std::string(name) + " failed");
    }
  }).detach();
}

}  // namespace

std::shared_ptr<const re2::RE2> terminal_escape_pattern() {
  static const std::shared_ptr<const re2::RE2> pattern = compile_escape_sequence_pattern();
  return pattern;
}

// ---------------------------------------------------------------------------

void SessionLife::emit(EventSink& sink, const char* event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (retired_) return;
  try {
    sink.emit(event, payload);
  } catch (...) {
  }
}

void SessionLife::emit_output(EventSink& sink, std::string_view id, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (retired_) return;
  try {
    sink.emit_output(kEventTerminalOutput, id, std::move(bytes));
  } catch (...) {
  }
}

void SessionLife::retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
}

bool SessionLife::retired() {
  std::lock_guard lock(mutex_);
  return retired_;
}

void SessionLife::end_emitter() {
  {
    std::lock_guard lock(mutex_);
    emitter_alive.store(false);
  }
  cv_.notify_all();
}

bool SessionLife::sleep_poll_interval(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, interval, [&] { return !emitter_alive.load(); });
  return emitter_alive.load();
}

// ---------------------------------------------------------------------------

bool OutputChannel::push(std::string chunk) {
  std::unique_lock lock(mutex_);
  writable_.wait(lock, [&] { return receiver_closed_ || bytes_ < max_bytes_; });
  if (receiver_closed_) return false;
  // The emitter waits either for a first chunk or for its batch deadline;
  // waking it for every chunk in between only costs context switches.
  bool wake = chunks_.empty() || bytes_ + chunk.size() >= wake_bytes_;
  bytes_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  last_push_ = std::chrono::steady_clock::now();
  if (wake) readable_.notify_one();
  return true;
}

OutputChannel::Pop OutputChannel::pop_all(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::string& out, size_t limit,
    bool* waited, bool* full) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !chunks_.empty() || sender_closed_; };
  if (waited) *waited = !ready();
  if (deadline) {
    if (!readable_.wait_until(lock, *deadline, ready)) return Pop::Timeout;
  } else {
    readable_.wait(lock, ready);
  }
  if (chunks_.empty()) return Pop::Closed;
  if (full) *full = bytes_ >= max_bytes_;
  do {
    bytes_ -= chunks_.front().size();
    out += chunks_.front();
    chunks_.pop_front();
  } while (!chunks_.empty() && out.size() < limit);
  writable_.notify_all();
  return Pop::Data;
}

void OutputChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  readable_.notify_all();
}

bool OutputChannel::settled(std::chrono::milliseconds quiet) {
  std::lock_guard lock(mutex_);
  return sender_closed_ || (!chunks_.empty() && bytes_ < max_bytes_ &&
                            std::chrono::steady_clock::now() - last_push_ >= quiet);
}

void OutputChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  chunks_.clear();
  bytes_ = 0;
  writable_.notify_all();
}

// ---------------------------------------------------------------------------

void session_slot_release(std::shared_ptr<KillChannel> rx, MasterSlot master,
                          std::shared_ptr<PtyChannel> pty, std::shared_ptr<SessionChild> child,
                          std::function<void()> on_end) {
  start_thread("kill waiter", [rx = std::move(rx), master = std::move(master), pty = std::move(pty),
                               child = std::move(child), on_end = std::move(on_end)]() mutable {
    rx->receive();
    rx->close_receiver();
    std::unique_ptr<PtyMaster> closing;
    {
      std::lock_guard lock(master->mutex);
      closing = std::move(master->value);
    }
    closing.reset();
    // Stop the reader and writers; once the session's last holder lets go of
    // the descriptor the terminal hangs up.
    pty->hang_up();
    pty.reset();  // not held while the child is ended: the last holder closes it
    // Every process of the session ends with it: a child that ignores the
    // hangup, and the jobs a shell started in groups of their own.
    child->end();
    if (on_end) on_end();
  });
}

void child_exit_watcher(std::shared_ptr<SessionChild> child, std::string id, EventSink& sink,
                        std::shared_ptr<SessionLife> life, MasterSlot master) {
  start_thread("exit watcher", [child = std::move(child), id = std::move(id), &sink,
                                life = std::move(life), master = std::move(master)] {
    int code;
    auto r = child->wait_exit();
    if (auto* err = std::get_if<std::string>(&r)) {
      log_terminal("child.wait() failed: " + *err);
      code = -1;
    } else {
      code = std::get<int>(r);
      log_terminal("Child exited with code " + std::to_string(code));
    }
    life->emit(sink, kEventTerminalExit, to_json(TerminalExitEvent{id, code}));
    std::unique_ptr<PtyMaster> closing;
    {
      std::lock_guard lock(master->mutex);
      closing = std::move(master->value);
    }
    // The reader goes on until it has read what the child left in the
    // terminal and meets the end.
  });
}

void pane_activity_poller(std::vector<std::string> markers, std::string id,
                          std::optional<std::string> tool, std::shared_ptr<SessionLife> life,
                          ActivitySlot activity, EventSink& sink) {
  start_thread(
      "activity poller", [markers = std::move(markers), id = std::move(id), tool = std::move(tool),
                          life = std::move(life), activity = std::move(activity), &sink] {
        while (life->sleep_poll_interval(kPollInterval)) {
          std::lock_guard lock(activity->mutex);
          auto r = poll_activity(activity->value, markers, std::chrono::steady_clock::now());
          if (r.changed)
            life->emit(sink, kEventAgentStatus,
                       to_json(AgentStatusEvent{id, activity->value.status, r.silence_ms, tool}));
        }
      });
}

void pty_reader_loop(std::shared_ptr<OutputChannel> out, std::string id,
                     std::shared_ptr<PtyChannel> pty) {
  start_thread("reader", [out = std::move(out), id = std::move(id), pty = std::move(pty)] {
    struct Finish {
      OutputChannel& out;
      PtyChannel& pty;
      ~Finish() {
        pty.reader_stopped();
        out.close_sender();  // tells the emitter that no more output comes
      }
    } finish{*out, *pty};
    std::vector<char> buf(kReadChunkBytes);
    for (;;) {
      size_t got = 0;
      std::string error;
      switch (pty->read(buf.data(), buf.size(), got, error)) {
        case PtyChannel::ReadStatus::Data:
          if (!out->push(std::string(buf.data(), got))) return;
          break;
        case PtyChannel::ReadStatus::Eof:
        case PtyChannel::ReadStatus::Closed:
          log_terminal("PTY reader: EOF (" + escape_control(id) + ")");
          return;
        case PtyChannel::ReadStatus::Error:
          if (error.find("BrokenPipe") != std::string::npos ||
              error.find("broken pipe") != std::string::npos ||
              error.find("\u7ba1\u9053") != std::string::npos)
            return;
          log_terminal("PTY reader error: " + error);
          return;
      }
    }
  });
}

bool follows_pause(const Arrival& a) {
  // Nothing came for 8 ms, or the terminal had gone quiet and what woke it
  // is small (an echo answering a key). A flood arrives in large reads, or
  // while the last batch is still being gathered. A terminal held up behind
  // a full channel while the page had no room did not pause either: its
  // output is gathered into a full batch, not sent in the channel's worth
  // that waited (each batch costs the page a message and a drawn report).
  if (a.gathering || a.full) return false;
  return (a.waited && a.pending <= kEchoBytes) || !a.since_last || *a.since_last >= kBatchInterval;
}

namespace {

class Emitter {
 public:
  explicit Emitter(EmitterInputs in) : in_(std::move(in)), processor_(terminal_escape_pattern()) {}

  void run(OutputChannel& ch) {
    using clock = std::chrono::steady_clock;
    std::string pending;
    // The most a batch gathers: just under the flush size plus one read. A
    // flood's batch then fills its buffer without growing it (and is handed
    // to the page as it is); pages not yet written cost no memory.
    pending.reserve(kBatchFlushBytes + kReadChunkBytes);
    auto last_arrival = clock::time_point::min();
    std::optional<clock::time_point> deadline;
    for (;;) {
      // In a flood, a new batch is gathered only once the page has room for
      // it: output read from the terminal is output the page must draw, even
      // after Ctrl+C, while what the terminal still holds is dropped by it.
      // Output after which the terminal went quiet, or its end, is gathered
      // (and kept in the session's record, which the pane tools read)
      // without waiting for the page.
      if (pending.empty() && !deadline)
        wait_for_page(kBatchFlushBytes, [&ch] { return ch.settled(kQuietTerminal); });
      // Output that follows a pause (an echo, a prompt) goes out at once;
      // only output that keeps coming is gathered, for at most 8 ms.
      bool waited = false;
      bool full = false;
      auto r = ch.pop_all(deadline, pending, kBatchFlushBytes, &waited, &full);
      if (r == OutputChannel::Pop::Closed) {
        flush(pending, true);
        return;
      }
      auto now = clock::now();
      bool after_pause = r == OutputChannel::Pop::Data &&
                         follows_pause({deadline.has_value(), waited, full, pending.size(),
                                        last_arrival == clock::time_point::min()
                                            ? std::nullopt
                                            : std::optional(now - last_arrival)});
      if (r == OutputChannel::Pop::Data) last_arrival = now;
      if (r == OutputChannel::Pop::Timeout || after_pause || pending.size() >= kBatchFlushBytes) {
        flush(pending, false);
        deadline.reset();
      } else if (!deadline) {
        deadline = now + kBatchInterval;
      }
    }
  }

  void clean_up() {
    const std::string& id = in_.id;
    log_terminal("Emitter: cleaning up session " + escape_control(id));
    in_.life->end_emitter();
    if (in_.screen) in_.screen->close();
    in_.life->emit(*in_.sink, kEventAgentStatus,
                   to_json(AgentStatusEvent{id, "idle", 0, std::nullopt}));
    // Only our own record: a new session started under the same id stays.
    // Dropping it drops kill_tx, which wakes the kill waiter.
    in_.sessions->take_own(id, in_.output_chunks).reset();
    in_.life->emit(*in_.sink, kEventTerminalStatus, to_json(TerminalStatus{id, false, 0}));
  }

 private:
  void flush(std::string& pending, bool final) {
    auto batch = processor_.take(pending, final);
    if (!batch) return;
    if (!batch->stripped.empty() || !batch->reports.empty() || batch->cwd) {
      std::lock_guard lock(in_.activity->mutex);
      const auto now = std::chrono::steady_clock::now();
      if (!batch->stripped.empty()) record_output(in_.activity->value, batch->stripped, now);
      bool stated = false;
      for (const auto& report : batch->reports) {
        auto state = report.kind == ProgramReport::Kind::State
                         ? std::optional<std::string>(report.value)
                         : program_state_from_title(in_.tool, report.value);
        if (!state) continue;
        record_program_state(in_.activity->value, *state, now);
        stated = true;
      }
      if (!stated && batch->cwd) record_shell_prompt(in_.activity->value);
    }
    if (in_.capture && !captured_) capture_token(batch->stripped);
    // The session's own record (what the pane tools read) follows the
    // terminal, not the page: it is kept before the page is waited for.
    {
      std::lock_guard lock(in_.output_chunks->mutex);
      auto& list = in_.output_chunks->value;
      chunk_bytes_ += batch->data.size();
      list.push_back(batch->data);
      while (list.size() > kMaxOutputChunks ||
             (list.size() > 1 && chunk_bytes_ > kMaxOutputChunkBytes)) {
        chunk_bytes_ -= list.front().size();
        list.pop_front();
      }
    }
    if (in_.screen) in_.screen->feed(batch->data);
    // Wait until this batch fits in the page's window with what the page
    // still holds for this session; the reader then waits on us, and the
    // terminal itself slows the child.
    wait_for_page(batch->data.size());
    in_.life->emit_output(*in_.sink, in_.id, std::move(batch->data));
    if (batch->cwd) {
      log_terminal("CWD changed: " + escape_control(*batch->cwd));
      in_.life->emit(*in_.sink, kEventTerminalCwd, to_json(CwdPayload{in_.id, *batch->cwd}));
    }
  }

  void wait_for_page(size_t next_bytes, const std::function<bool()>& or_until = nullptr) {
    in_.sink->wait_for_output_room(in_.id, next_bytes, [life = in_.life, &or_until] {
      return life->retired() || (or_until && or_until());
    });
  }

  void capture_token(const std::string& stripped) {
    re2::StringPiece groups[2];
    if (!in_.capture->Match(stripped, 0, stripped.size(), re2::RE2::UNANCHORED, groups, 2)) return;
    if (groups[1].data() == nullptr) return;
    captured_ = true;
    std::string token(groups[1].data(), groups[1].size());
    log_terminal("Captured session token: " + escape_control(token.substr(0, 12)) + "...");
    in_.sessions->with(in_.id, [&](PtySession* s) {
      if (!s || s->output_chunks != in_.output_chunks || !s->session_token) return;
      std::lock_guard token_lock(s->session_token->mutex);
      s->session_token->value = std::move(token);
    });
  }

  EmitterInputs in_;
  OutputProcessor processor_;
  bool captured_ = false;
  size_t chunk_bytes_ = 0;  // bytes in the output list; only this thread changes it
};

}  // namespace

void terminal_output_emitter(std::shared_ptr<OutputChannel> in, EmitterInputs inputs) {
  auto emitter = std::make_shared<Emitter>(std::move(inputs));
  start_thread("output emitter", [in = std::move(in), emitter] {
    struct Closing {
      OutputChannel& ch;
      ~Closing() { ch.close_receiver(); }  // a waiting reader stops
    } closing{*in};
    try {
      emitter->run(*in);
    } catch (const std::exception& e) {
      log_terminal(std::string("output emitter failed: ") + e.what());
    }
    in->close_receiver();
    emitter->clean_up();
  });
}

}  // namespace zorvik
