#pragma once
// Everything the native side sends to the page waits here, in order, until
// the page's event stream takes it: events, command replies and terminal
// output. Knows nothing of GTK, so its flow control is tested without a
// window.
//
// The stream carries frames: a 4-byte little-endian length of what follows,
// one byte of kind, then the body.
//   kind 1, event:  JSON text ["event", payload]
//   kind 2, reply:  JSON text {"id": n, "ok": true, "value": v} or {..., "ok": false, "error": e}
//   kind 3, output: 2-byte little-endian length of the session id, the id,
//                   then the terminal's bytes as they are
//   kind 4, binary reply: 8-byte little-endian id, then the value's bytes
//
// Output is held back per session: the emitter of a session waits while the
// page holds more of that session's output undrawn than it draws in about
// 85 ms (measured from what the page reports drawn). A flooding
// session therefore never delays another session's output, events or replies.
//
// While the page's output socket is attached, output frames leave through it
// instead of the stream, several batches to a message: the engine reads the
// stream 8 KiB at a time, one message each, which cost the page more than
// drawing the bytes. Without a socket, output stays on the stream.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace zorvik::shell {

enum class FrameKind : uint8_t { Event = 1, Reply = 2, Output = 3, BinaryReply = 4 };

// Appends one frame to `out`.
void append_frame(std::string& out, FrameKind kind, std::string_view body);
void append_output_frame(std::string& out, std::string_view id, std::string_view bytes);

class EventOutbox {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Two batches: one being drawn while the next is on its way.
    size_t min_window = 256u << 10;
    size_t max_window = 4u << 20;
    size_t initial_window = 256u << 10;
    // The window holds what the page draws in this long. All of it scrolls
    // by after Ctrl+C, and the page's writes can grow no larger than it, so
    // it sets both how soon the screen is still and how many frames a flood
    // costs. At 0.1 s the screen was still 150-190 ms after Ctrl+C (median)
    // and up to 330 ms with the machine busy; at 0.07 s within 200 ms, but
    // a flood drew a sixth more frames per megabyte. At 0.085 s the worst
    // stayed near 200 ms and the frames did not measurably grow.
    double window_seconds = 0.085;
    // A page that reports nothing drawn for this long no longer holds a
    // session back (a wedged page must not stop a terminal for ever).
    std::chrono::milliseconds stall_limit{30000};
  };

  EventOutbox();
  explicit EventOutbox(Options options);

  // The page's listeners. Events nobody listens for are dropped at once.
  void listen(const std::string& event);
  void unlisten(const std::string& event);
  bool listened(const std::string& event) const;

  // Producers: any thread, never blocking.
  void post_event(std::string_view event, const Json& payload);
  void post_output(std::string_view id, std::string_view bytes);
  void post_reply(uint64_t id, bool ok, const Json& value_or_error);
  // A successful reply whose value is bytes: 8-byte little-endian id, then
  // the bytes as they are.
  void post_binary_reply(uint64_t id, std::string_view bytes);

  // The page reports `bytes` of session `id` drawn, which kept its terminal
  // busy for `busy` (zero when it cannot tell).
  void drawn(std::string_view id, size_t bytes, std::chrono::microseconds busy);

  // Output emitters: waits until `next_bytes` more of session `id` fit in
  // its window on top of what is undrawn, or nothing is undrawn.
  void wait_for_room(std::string_view id, size_t next_bytes, const std::function<bool()>& give_up);

  // A new event stream of the page takes over; the previous one ends.
  uint64_t attach_stream();
  // The stream's writer: waits for frames and moves up to about `max_bytes`
  // of them into `out`; false once the stream was replaced or the page reset.
  bool take(uint64_t stream, std::string& out, size_t max_bytes);

  // The page's output socket takes over terminal output; `wake` is called,
  // from any thread and with no lock held, when output arrives for a writer
  // that found nothing to take. Output still waiting for the stream moves to
  // the socket, so a session's bytes keep their order. Returns the socket's
  // number; a later socket replaces it.
  uint64_t attach_output_socket(std::function<void()> wake);
  // Output goes back to the stream (unless a newer socket took over).
  void detach_output_socket(uint64_t socket);
  // Appends waiting output frames to `out` while it stays within `max_bytes`
  // (an empty `out` takes at least one); false (and the next output wakes
  // the writer) when there is none, or when `socket` is no longer the
  // attached one.
  bool take_output(uint64_t socket, std::string& out, size_t max_bytes);

  // A new page: listeners, waiting frames and held-back output are dropped,
  // the stream ends and every waiter wakes.
  void reset();

  // The program is closing: every stream ends and nothing waits any more.
  void shut_down();

  // What a session may have undrawn now (for tests and diagnostics).
  size_t window_of(std::string_view id) const;
  size_t undrawn_of(std::string_view id) const;

 private:
  struct Credit {
    size_t undrawn = 0;
    size_t window = 0;
    double rate = 0;  // bytes drawn per second of drawing, smoothed
    size_t drawn_in_period = 0;
    std::chrono::microseconds busy_in_period{0};
    Clock::time_point last_progress{};
  };
  void push_locked(std::string frame);
  Credit& credit_locked(std::string_view id);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable readable_;  // the stream's writer
  std::condition_variable room_;      // output emitters
  std::multiset<std::string, std::less<>> listened_;
  std::deque<std::string> frames_;
  size_t frame_bytes_ = 0;
  std::deque<std::string> output_frames_;  // for the socket
  uint64_t socket_ = 0;                    // the attached socket's number; 0: none
  uint64_t last_socket_ = 0;
  bool socket_idle_ = false;  // its writer found nothing and waits to be woken
  std::function<void()> wake_;
  std::map<std::string, Credit, std::less<>> credits_;
  uint64_t stream_ = 0;
  bool shut_down_ = false;
};

}  // namespace zorvik::shell
