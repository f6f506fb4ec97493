#pragma once
// The terminal module's registry of running sessions: the one owner of the
// session map and its lock. Everything that reads or changes a session (the
// terminal commands, the spawn, the session threads, the MCP pane tools) goes
// through these methods.
//
// Lock order: the map lock first, then at most one lock inside a session
// record, taken by the record's own methods (terminal/pty_session.hpp). A body
// given to `with` or `for_each` runs under the map lock and may call one such
// method at a time; the methods may also run without the map lock on the
// record's `handles`, copied out through `handles_of` (typing into a session
// does this so that a slow writer never holds the map).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "terminal/pty_session.hpp"

namespace zorvik {

class TerminalSessions {
 public:
  // Runs `fn` with the session `id` (null when there is none) under the map
  // lock and returns what it returns.
  template <class F>
  auto with(const std::string& id, F&& fn) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    return fn(it == map_.end() ? static_cast<PtySession*>(nullptr) : &it->second);
  }

  // Calls `fn(id, session)` for every session, in id order, under the map lock.
  template <class F>
  void for_each(F&& fn) {
    std::lock_guard lock(mutex_);
    for (auto& [id, session] : map_) fn(id, session);
  }

  // The handles of the session `id` (PtySession::handles), copied under the
  // map lock; nothing when there is no such session.
  std::optional<PtySession> handles_of(const std::string& id) {
    return with(id, [](PtySession* s) {
      return s ? std::optional<PtySession>(s->handles()) : std::nullopt;
    });
  }

  // Records `record` under `id`. A record already there is replaced and
  // handed to `on_replaced` under the map lock (to retire it before anyone
  // can see the new one), then returned so that it is dropped unlocked.
  // (Records leave as unique_ptr, null when there was none.)
  std::unique_ptr<PtySession> put(const std::string& id, PtySession record,
                                  const std::function<void(PtySession&)>& on_replaced = {});

  // Removes the session `id` and returns it; `on_taken` sees it first, under
  // the map lock.
  std::unique_ptr<PtySession> take(const std::string& id,
                                   const std::function<void(PtySession&)>& on_taken = {});

  // Removes the session `id` only while it is still the record whose output
  // list is `own` (a newer session under the same id stays).
  std::unique_ptr<PtySession> take_own(const std::string& id, const OutputChunks& own);

  bool contains(const std::string& id);
  size_t size();

 private:
  std::mutex mutex_;
  std::map<std::string, PtySession> map_;
};

}  // namespace zorvik
