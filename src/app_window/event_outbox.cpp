/*
 * Queues every frame for the page under one mutex and hands it out in batches to the current event
 * stream or output socket. Producers build a frame outside the lock and push it under the lock.
 * take blocks on readable_, while take_output never blocks: it marks the socket idle so the next
 * post_output calls its wake. Each session has a Credit: post_output adds undrawn bytes, drawn
 * subtracts them and re-derives the window from the measured draw rate, and wait_for_room holds
 * emitters on room_ until the session fits. Stream and socket numbers let a replaced reader see
 * false.
 */
#include "app_window/event_outbox.hpp"

#include <algorithm>

namespace zorvik::shell {

namespace {

// Little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

constexpr const char* kOutputEvent = "mird-terminal-output";

}  // namespace

void append_frame(std::string& out, FrameKind kind, std::string_view body) {
  // The length counts the kind byte as well, so a 10-byte body is announced as 11.
  put_u32(out, static_cast<uint32_t>(body.size() + 1));
  out.push_back(static_cast<char>(kind));
  out.append(body);
}

void append_output_frame(std::string& out, std::string_view id, std::string_view bytes) {
  // Capped so it fits the 2-byte field; a longer id is cut to its first 65535 bytes. An id of "ab"
  // with 5 bytes of output gives a length of 1 + 2 + 2 + 5 = 10.
  size_t id_len = std::min<size_t>(id.size(), 0xffff);
  put_u32(out, static_cast<uint32_t>(1 + 2 + id_len + bytes.size()));
  out.push_back(static_cast<char>(FrameKind::Output));
  out.push_back(static_cast<char>(id_len & 0xff));
  out.push_back(static_cast<char>((id_len >> 8) & 0xff));
  out.append(id.substr(0, id_len));
  out.append(bytes);
}

EventOutbox::EventOutbox() : EventOutbox(Options{}) {}

EventOutbox::EventOutbox(Options options) : options_(options) {}

void EventOutbox::listen(const std::string& event) {
  std::lock_guard lock(mutex_);
  listened_.insert(event);
}

void EventOutbox::unlisten(const std::string& event) {
  {
    std::lock_guard lock(mutex_);
    // listened_ is a multiset, so this removes one registration only: an event stays listened to
    // until every listen has been matched.
    auto it = listened_.find(event);
    if (it != listened_.end()) listened_.erase(it);
    // Output nobody shows holds nobody back.
    if (event == kOutputEvent && !listened_.count(event))
      for (auto& [id, c] : credits_) c.undrawn = 0;
  }
  // Wakes emitters in wait_for_room so they re-check; with undrawn at zero they return at once.
  room_.notify_all();
}

bool EventOutbox::listened(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listened_.count(event) > 0;
}

// The caller holds mutex_. take sleeps only while frames_ is empty, so only a push into an empty
// queue needs to wake it.
void EventOutbox::push_locked(std::string frame) {
  frame_bytes_ += frame.size();
  bool was_empty = frames_.empty();
  frames_.push_back(std::move(frame));
  if (was_empty) readable_.notify_one();
}

// A new session starts at initial_window. Pruning spares sessions with undrawn output, so their
// measured windows survive, and a pruned session starts again from initial_window.
EventOutbox::Credit& EventOutbox::credit_locked(std::string_view id) {
  auto it = credits_.find(id);
  if (it == credits_.end()) {
    // Forget sessions with nothing in flight once many have come and gone.
    if (credits_.size() >= 256)
      std::erase_if(credits_, [](const auto& kv) { return kv.second.undrawn == 0; });
    Credit c;
    c.window = options_.initial_window;
    c.last_progress = Clock::now();
    it = credits_.emplace(std::string(id), c).first;
  }
  return it->second;
}

void EventOutbox::post_event(std::string_view event, const Json& payload) {
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    // Checked first, so an event nobody listens for is never serialized.
    if (!listened_.count(event)) return;
  }
  Json pair = Json::array({std::string(event), payload});
  append_frame(frame, FrameKind::Event, dump_json(pair));
  std::lock_guard lock(mutex_);
  push_locked(std::move(frame));
}

void EventOutbox::post_output(std::string_view id, std::string_view bytes) {
  if (bytes.empty()) return;
  std::string frame;
  // 4 bytes of length, 1 of kind and 2 of id length make the 7.
  frame.reserve(bytes.size() + id.size() + 7);
  append_output_frame(frame, id, bytes);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (!listened_.count(kOutputEvent)) return;
    Credit& c = credit_locked(id);
    // Restarting the clock when nothing was undrawn keeps an idle spell from counting as a stall
    // in wait_for_room.
    if (c.undrawn == 0) c.last_progress = Clock::now();
    c.undrawn += bytes.size();
    if (socket_ == 0) {
      push_locked(std::move(frame));
      return;
    }
    output_frames_.push_back(std::move(frame));
    // Wakes only a writer that found nothing, and only once until it takes again. The call is made
    // after the lock is released.
    if (socket_idle_) {
      socket_idle_ = false;
      wake = wake_;
    }
  }
  if (wake) wake();
}

uint64_t EventOutbox::attach_output_socket(std::function<void()> wake) {
  uint64_t socket;
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and only grow, so 0 can mean no socket.
    socket = socket_ = ++last_socket_;
    wake_ = std::move(wake);
    socket_idle_ = false;
    // Output frames the stream has not taken yet go first through the socket.
    for (auto it = frames_.begin(); it != frames_.end();) {
      // Byte 4 is the kind, right after the 4-byte length.
      if (it->size() > 4 && static_cast<FrameKind>((*it)[4]) == FrameKind::Output) {
        frame_bytes_ -= it->size();
        output_frames_.push_back(std::move(*it));
        it = frames_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return socket;
}

void EventOutbox::detach_output_socket(uint64_t socket) {
  std::lock_guard lock(mutex_);
  // A stale number is ignored, so detaching an old socket cannot undo a newer attach.
  if (socket_ != socket) return;
  socket_ = 0;
  wake_ = nullptr;
  socket_idle_ = false;
  // What the socket did not send goes on the stream, in order.
  while (!output_frames_.empty()) {
    push_locked(std::move(output_frames_.front()));
    output_frames_.pop_front();
  }
}

bool EventOutbox::take_output(uint64_t socket, std::string& out, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (shut_down_ || socket_ != socket) return false;
  if (output_frames_.empty()) {
    // Tells the next post_output to call wake.
    socket_idle_ = true;
    return false;
  }
  // An empty out always takes the first frame, even one larger than max_bytes. With max_bytes 64
  // KiB and frames of 40 KiB and 30 KiB, only the first is taken, since both would make 70 KiB.
  while (!output_frames_.empty() &&
         (out.empty() || out.size() + output_frames_.front().size() <= max_bytes)) {
    if (out.empty())
      out = std::move(output_frames_.front());
    else
      out += output_frames_.front();
    output_frames_.pop_front();
  }
  return true;
}

void EventOutbox::post_reply(uint64_t id, bool ok, const Json& value_or_error) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["ok"] = ok;
  // A success carries "value" and a failure carries "error", never both.
  reply[ok ? "value" : "error"] = value_or_error;
  std::string frame;
  append_frame(frame, FrameKind::Reply, dump_json(reply));
  std::lock_guard lock(mutex_);
  push_locked(std::move(frame));
}

void EventOutbox::post_binary_reply(uint64_t id, std::string_view bytes) {
  std::string body(8, '\0');
  // The reply id goes in the first 8 bytes, low byte first.
  for (int i = 0; i < 8; ++i) body[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  body.append(bytes);
  std::string frame;
  append_frame(frame, FrameKind::BinaryReply, body);
  std::lock_guard lock(mutex_);
  push_locked(std::move(frame));
}

void EventOutbox::drawn(std::string_view id, size_t bytes, std::chrono::microseconds busy) {
  {
    std::lock_guard lock(mutex_);
    auto it = credits_.find(id);
    // The session was reset or pruned, so there is nothing to credit.
    if (it == credits_.end()) return;
    Credit& c = it->second;
    // Clamped, so reporting more than was sent leaves 0 instead of wrapping.
    c.undrawn -= std::min(c.undrawn, bytes);
    c.last_progress = Clock::now();
    c.drawn_in_period += bytes;
    c.busy_in_period += busy;
    // How fast the pane draws while it has something to draw sets the
    // window: enough undrawn output to keep it busy for `window_seconds`
    // and no more, so that what the terminal shows after Ctrl+C stops soon
    // after. Measured over at least 100 ms of drawing: over shorter spans
    // the page's busy time falls unevenly between reports, and the window
    // swung between half and twice what the pane really draws.
    if (c.busy_in_period >= std::chrono::milliseconds(100)) {
      // For example, 2 MB drawn over 200 ms of busy time gives 10 MB/s, and the window becomes
      // 10e6 × 0.085 = 850000 bytes, within the 256 KiB to 4 MiB bounds. The first sample is taken
      // as it is; later samples are averaged with the previous rate. With busy always zero, the
      // window stays where it is.
      double sample = static_cast<double>(c.drawn_in_period) /
                      std::chrono::duration<double>(c.busy_in_period).count();
      c.rate = c.rate == 0 ? sample : 0.5 * c.rate + 0.5 * sample;
      c.drawn_in_period = 0;
      c.busy_in_period = std::chrono::microseconds(0);
      double w = c.rate * options_.window_seconds;
      c.window = std::clamp(static_cast<size_t>(w), options_.min_window, options_.max_window);
    }
  }
  room_.notify_all();
}

void EventOutbox::wait_for_room(std::string_view id, size_t next_bytes,
                                const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = credits_.find(id);
    // An unknown session is never held back.
    if (it == credits_.end()) return;
    Credit& c = it->second;
    // The window bounds what the page holds with the next batch in it: all
    // of it scrolls by after Ctrl+C.
    if (c.undrawn == 0 || c.undrawn + next_bytes <= c.window) return;
    if (shut_down_ || Clock::now() - c.last_progress >= options_.stall_limit) return;
    // Wakes at least every 50 ms to ask give_up, without the lock. The credit is looked up again
    // each time because reset may have erased it.
    room_.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    bool stop = give_up();
    lock.lock();
    if (stop) return;
  }
}

uint64_t EventOutbox::attach_stream() {
  uint64_t s;
  {
    std::lock_guard lock(mutex_);
    // The older stream's take now sees a different number and returns false.
    s = ++stream_;
  }
  readable_.notify_all();
  return s;
}

bool EventOutbox::take(uint64_t stream, std::string& out, size_t max_bytes) {
  std::unique_lock lock(mutex_);
  readable_.wait(lock, [&] { return shut_down_ || stream_ != stream || !frames_.empty(); });
  if (shut_down_ || stream_ != stream) return false;
  // Takes at least one frame, then more while the batch stays within max_bytes.
  do {
    frame_bytes_ -= frames_.front().size();
    if (out.empty())
      out = std::move(frames_.front());
    else
      out += frames_.front();
    frames_.pop_front();
  } while (!frames_.empty() && out.size() + frames_.front().size() <= max_bytes);
  return true;
}

void EventOutbox::reset() {
  {
    std::lock_guard lock(mutex_);
    listened_.clear();
    frames_.clear();
    frame_bytes_ = 0;
    output_frames_.clear();
    // The old page's socket goes with it; the new page attaches its own.
    socket_ = 0;
    wake_ = nullptr;
    socket_idle_ = false;
    credits_.clear();
    // Ends the current stream. Clearing credits releases every wait_for_room, which returns on an
    // unknown id.
    ++stream_;
  }
  readable_.notify_all();
  room_.notify_all();
}

void EventOutbox::shut_down() {
  {
    std::lock_guard lock(mutex_);
    // Stays set, so take and take_output return false from now on and wait_for_room returns at
    // once.
    shut_down_ = true;
    frames_.clear();
    output_frames_.clear();
    credits_.clear();
  }
  readable_.notify_all();
  room_.notify_all();
}

size_t EventOutbox::window_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = credits_.find(id);
  // An unknown session reports the window it would start with.
  return it == credits_.end() ? options_.initial_window : it->second.window;
}

size_t EventOutbox::undrawn_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = credits_.find(id);
  return it == credits_.end() ? 0 : it->second.undrawn;
}

}  // namespace zorvik::shell
