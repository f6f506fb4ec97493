#pragma once
// The page's terminal socket: a WebSocket on 127.0.0.1 that carries terminal
// output to the page in few, large binary messages, and keys and drawn
// reports back, off the window's main thread. A flood therefore neither costs
// the page one engine message per 8 KiB nor holds up a key behind it.
//
// Only the page can connect: the address carries a random token made per
// run, which the page gets through the bridge; the Host must be the loopback
// address with this port and the Origin the application's own.
//
// Messages:
//   to the page, binary: one or more output frames as on the event stream
//     (4-byte little-endian length, kind 3, 2-byte id length, id, bytes)
//   from the page, binary: 1, 2-byte little-endian id length, id, then the
//     bytes typed into that terminal
//   from the page, text: {"drawn": [[session id, bytes, microseconds], ...]}
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::shell {

class EventOutbox;

// Any local account can connect to the socket's port. Until a connection has
// shown the page's token it is a stranger's: at most `max_unproven` of them
// are held at once, each for at most `request_time`, and a newcomer beyond
// the cap takes the place of the oldest, so idle connections can neither use
// up the program's descriptors nor keep the page's own connection out. The
// page's connection, once proven, no longer counts.
struct OutputSocketLimits {
  size_t max_unproven = 64;
  std::chrono::milliseconds request_time{10000};
};

class OutputSocket {
 public:
  // Bytes typed into the terminal of session `id`; called on the socket's
  // own thread, so it must not wait for the main thread.
  using InputFn = std::function<void(std::string_view id, std::string_view bytes)>;

  // A flood's batches leave the terminal a few at a time, each as the page
  // makes room, milliseconds apart. Each message costs the page's main
  // thread about 0.7 ms however small, so a message that holds a full batch
  // (a flood: other output is smaller) waits this long for the batches
  // behind it and takes them along, which halves a flood's messages. An
  // echo or a prompt on its own never waits.
  static constexpr std::chrono::milliseconds kFloodGather{8};

  using Limits = OutputSocketLimits;

  OutputSocket(std::shared_ptr<EventOutbox> outbox, std::string origin,
               std::chrono::milliseconds flood_gather = kFloodGather, Limits limits = {});
  ~OutputSocket();
  OutputSocket(const OutputSocket&) = delete;
  OutputSocket& operator=(const OutputSocket&) = delete;

  void set_input(InputFn input);
  // Binds 127.0.0.1 on a free port and starts the socket's thread; false
  // with `error` filled when it cannot.
  bool start(std::string& error);
  // ws://127.0.0.1:<port>/terminal/<token>, or empty before a successful start.
  std::string url() const;
  // Closes every connection and ends the thread.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorvik::shell
