#include "terminal/terminal_commands.hpp"

#include "terminal/activity.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {

namespace {

std::string no_session_text(const std::string& id) {
  return "No active terminal session for id: " + id;
}

// Input and raw write: the writer never waits for the child (bytes it cannot
// take yet are queued in order), so a program that stops reading cannot hold
// up the main thread.
Outcome write_input(const CallContext& ctx, const std::string& id, const std::string& data,
                    bool submits) {
  std::shared_ptr<Locked<std::unique_ptr<PtyWriter>>> writer;
  std::shared_ptr<Locked<PaneActivity>> activity;
  {
    std::lock_guard lock(ctx.state->sessions->mutex);
    auto it = ctx.state->sessions->map.find(id);
    if (it == ctx.state->sessions->map.end()) return Outcome::fail(no_session_text(id));
    writer = it->second.writer;
    activity = it->second.activity;
  }
  if (!writer) return Outcome::fail(no_session_text(id));
  {
    std::lock_guard lock(writer->mutex);
    if (!writer->value) return Outcome::fail("Write failed: the terminal is closed");
    if (auto err = writer->value->write_all(data)) return Outcome::fail("Write failed: " + *err);
  }
  if (submits && activity) {
    std::lock_guard lock(activity->mutex);
    mark_input_submitted(activity->value, data, std::chrono::steady_clock::now());
  }
  return Outcome::null();
}

}  // namespace

void register_terminal_commands(Dispatcher& d) {
  register_terminal_start(d);

  d.bind_sync("mird_terminal_input", [](const Args& a, const CallContext& ctx) {
    return write_input(ctx, a.text("sessionId"), a.text("data"), true);
  });

  d.bind_sync("mird_terminal_raw_write", [](const Args& a, const CallContext& ctx) {
    return write_input(ctx, a.text("sessionId"), a.text("data"), false);
  });

  d.bind_sync("mird_terminal_kill", [](const Args& a, const CallContext& ctx) {
    std::lock_guard lock(ctx.state->sessions->mutex);
    auto it = ctx.state->sessions->map.find(a.text("sessionId"));
    if (it != ctx.state->sessions->map.end() && it->second.kill_tx) it->second.kill_tx->send();
    return Outcome::null();
  });

  d.bind_sync("mird_terminal_resize", [](const Args& a, const CallContext& ctx) {
    std::lock_guard lock(ctx.state->sessions->mutex);
    auto it = ctx.state->sessions->map.find(a.text("sessionId"));
    if (it == ctx.state->sessions->map.end() || !it->second.master) return Outcome::null();
    std::lock_guard master_lock(it->second.master->mutex);
    if (!it->second.master->value) return Outcome::null();
    if (auto err = it->second.master->value->resize(a.u16("cols"), a.u16("rows")))
      return Outcome::fail("Resize failed: " + *err);
    return Outcome::null();
  });
}

}  // namespace zorvik
