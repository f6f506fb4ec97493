#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace zorvik {

// The name under which a terminal's output reaches the page.
inline constexpr const char* kEventTerminalOutput = "mird-terminal-output";

// Native -> page events. The GTK shell queues each event for the page, which
// reads them from one long-lived stream; tests record them. Callable from any
// thread; implementations never block on the main thread.
struct EventSink {
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // A terminal's output (whole UTF-8 characters) for the session `id`. The
  // shell sends the bytes as they are; sinks without a byte path get the
  // ordinary event {"id", "data"}.
  virtual void emit_output(std::string_view id, std::string bytes) {
    Json payload = Json::object();
    payload["id"] = std::string(id);
    payload["data"] = std::move(bytes);
    emit(kEventTerminalOutput, payload);
  }

  // Called by a terminal's output emitter, holding no lock, before it hands
  // the page more output of session `id`: returns once the page has drawn
  // enough of what it holds for that session, or when `give_up` turns true.
  // The reader then waits on the emitter and the terminal itself slows the
  // child, as with any terminal. The default has no page to wait for.
  virtual void wait_for_output_room(std::string_view id, const std::function<bool()>& give_up) {}
};

}  // namespace zorvik
