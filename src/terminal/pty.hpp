#pragma once
// The pseudo-terminal layer: one master descriptor per session (close-on-exec,
// non-blocking), a wake-up descriptor that stops its reader and writers
// without closing anything under them, children spawned on the secondary side
// with an argument vector, and small helpers to run and reap other programs.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/process.hpp"
#include "terminal/pty_session.hpp"

namespace zorvik {

class PtyChannel {
 public:
  // Opens a pair of `cols` x `rows` cells. The secondary side is not opened
  // here: the child opens it by path, so only the child ever holds it.
  static std::variant<std::shared_ptr<PtyChannel>, std::string> open(uint16_t cols, uint16_t rows);
  ~PtyChannel();  // closes the master, which hangs the terminal up
  PtyChannel(const PtyChannel&) = delete;
  PtyChannel& operator=(const PtyChannel&) = delete;

  const std::string& secondary_path() const { return secondary_path_; }
  int master_fd() const { return master_; }

  enum class ReadStatus { Data, Eof, Error, Closed };
  // For the one reader thread: waits for output (and meanwhile writes queued
  // input as the terminal accepts it). Closed once `hang_up` was called.
  ReadStatus read(char* buf, size_t cap, size_t& got, std::string& error);
  // The reader has stopped: queued input is dropped and later writes that
  // cannot go out at once fail.
  void reader_stopped();

  // Writes what the terminal takes now and queues the rest (in order).
  std::optional<std::string> write(std::string_view data);
  std::optional<std::string> resize(uint16_t cols, uint16_t rows);
  // The terminal's foreground process group; nothing when it cannot be read.
  std::optional<pid_t> foreground_group() const;
  // Stops the reader and fails later writes; the descriptor itself closes when
  // the last holder lets go.
  void hang_up();
  bool hung_up() const { return hung_up_.load(); }

  static constexpr size_t kMaxQueuedInput = 8 << 20;

 private:
  PtyChannel() = default;
  void wake();
  void drain_wake();
  // Called with input_mutex_ held.
  std::optional<std::string> write_now_locked(std::string_view& data);
  void flush_queue_locked();

  int master_ = -1;
  int wake_ = -1;
  std::string secondary_path_;
  std::atomic<bool> hung_up_{false};

  std::mutex input_mutex_;
  std::deque<std::string> queued_;
  size_t queued_front_off_ = 0;
  size_t queued_bytes_ = 0;
  bool reader_gone_ = false;
  std::optional<std::string> write_error_;
};

// The session's writer and master slot objects over one channel.
class ChannelWriter final : public PtyWriter {
 public:
  explicit ChannelWriter(std::shared_ptr<PtyChannel> ch) : ch_(std::move(ch)) {}
  std::optional<std::string> write_all(std::string_view data) override { return ch_->write(data); }

 private:
  std::shared_ptr<PtyChannel> ch_;
};

class ChannelMaster final : public PtyMaster {
 public:
  // `shell`: the pid of the interactive shell the terminal runs, which is
  // idle while it alone holds the foreground; -1 for any other child.
  ChannelMaster(std::shared_ptr<PtyChannel> ch, pid_t shell);
  std::optional<std::string> resize(uint16_t cols, uint16_t rows) override {
    return ch_->resize(cols, rows);
  }
  bool runs_program() override;

 private:
  std::shared_ptr<PtyChannel> ch_;
  pid_t shell_;
  // The program file the shell was started from: a shell that has replaced
  // itself (`exec htop`) runs another one under the same pid and group.
  std::string shell_program_;
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  std::vector<std::string> env;   // "NAME=value"
  std::optional<std::string> cwd;
  // A descriptor the child inherits as descriptor 3 (for `sshpass -d 3`).
  int fd3 = -1;
};

// Starts the child as the leader of a new session whose controlling terminal
// is the channel's secondary side (standard input, output and error), with
// default signal dispositions, an empty signal mask and no other descriptor.
// The pid, or an error text; a child that fails to start is already reaped.
std::variant<pid_t, std::string> spawn_on_pty(const PtyChannel& pty, const ChildSpec& spec);

}  // namespace zorvik
