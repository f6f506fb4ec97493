#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace zorvik {

// Native -> page events. The GTK shell queues each event for the page, which
// reads them from one long-lived stream; tests record them. Callable from any
// thread; implementations never block on the main thread.
struct EventSink {
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Output bytes (whole UTF-8 characters) of the stream `id`, whose events
  // the producer names `event`. The shell sends the bytes as they are; sinks
  // without a byte path get the ordinary event `event` with {"id", "data"}.
  virtual void emit_output(std::string_view event, std::string_view id, std::string bytes) {
    Json payload = Json::object();
    payload["id"] = std::string(id);
    payload["data"] = std::move(bytes);
    emit(event, payload);
  }

  // Called by an output producer (a terminal's output emitter), holding no
  // lock, before it hands the page up to `next_bytes` more of stream `id`:
  // returns once the page has drawn enough of what it holds for that stream
  // to take them, or when `give_up` turns true. The producer then slows its
  // own source (a terminal its child, as with any terminal). The default has
  // no page to wait for.
  virtual void wait_for_output_room(std::string_view id, size_t next_bytes,
                                    const std::function<bool()>& give_up) {}
};

}  // namespace zorvik
