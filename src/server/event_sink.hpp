#pragma once
#include <string_view>

#include "common/json.hpp"

namespace zorvik {

// Native -> page events. The GTK shell posts each event to the main thread and
// hands it to every page that listens for it; tests record them. Callable from
// any thread; implementations never block on the main thread.
struct EventSink {
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace zorvik
