#pragma once
#include <functional>
#include <string_view>

#include "common/json.hpp"

namespace zorvik {

// Native -> page events. The GTK shell posts each event to the main thread and
// hands it to every page that listens for it; tests record them. Callable from
// any thread; implementations never block on the main thread.
struct EventSink {
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Called by a terminal's output emitter, holding no lock, before it emits
  // more output: returns once the page has room for it, or when `give_up`
  // turns true. Without this a program that floods its terminal would grow
  // the page's memory without bound, since the page draws more slowly than a
  // child can write. The default has no page to wait for.
  virtual void wait_for_output_room(const std::function<bool()>& give_up) {}
};

}  // namespace zorvik
