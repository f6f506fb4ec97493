#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/event_sink.hpp"

namespace zorvik {

class Runtime;

// A window of the application, as commands see it. Every method is called on
// the main thread; failures are reported as false and callers may ignore them.
struct WindowHandle {
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual bool minimize() = 0;
  virtual std::optional<bool> is_maximized() = 0;
  virtual bool maximize() = 0;
  virtual bool unmaximize() = 0;
  virtual bool close() = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool focus() = 0;
};

// The application as commands see it: its event sink, its runtime, its
// windows and its exit. Lives as long as the process.
struct AppHandle {
  virtual ~AppHandle() = default;
  virtual EventSink& events() = 0;
  virtual Runtime& runtime() = 0;
  // Main thread only. Null when no window has that label (or without a GUI).
  virtual std::shared_ptr<WindowHandle> window(const std::string& label) = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
  // Runs `fn` on the main thread (or inline where there is no GUI).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Main thread only. Opens the desktop's folder dialog and calls `done` with
  // the chosen folder once it closes, or with nothing when it was closed
  // without a choice. Without a GUI nothing is ever chosen.
  virtual void pick_folder(const std::function<void(std::optional<std::string>)>& done) {
    done(std::nullopt);
  }
};

}  // namespace zorvik
