#include "terminal/terminal_commands.hpp"

#include "terminal/activity.hpp"
#include "terminal/terminal_start.hpp"

namespace zorvik {

namespace {

std::string no_session_text(const std::string& id) {
  return "No active terminal session for id: " + id;
}

}  // namespace

// Input and raw write: the writer never waits for the child (bytes it cannot
// take yet are queued in order), so a program that stops reading cannot hold
// up the main thread.
Outcome write_terminal_input(TerminalSessions& sessions, const std::string& id,
                             const std::string& data, bool submits) {
  std::optional<PtySession> session = sessions.handles_of(id);
  if (!session || !session->writer) return Outcome::fail(no_session_text(id));
  if (auto failure = session->write(data)) {
    return Outcome::fail(failure->closed ? std::string("Write failed: the terminal is closed")
                                         : "Write failed: " + failure->cause);
  }
  if (submits) {
    session->update_activity(
        [&](PaneActivity& a) { mark_input_submitted(a, data, std::chrono::steady_clock::now()); });
  }
  return Outcome::null();
}

void register_terminal_commands(CommandRegistry& r, const TerminalModule& terminal) {
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  auto sessions = terminal.sessions;
  r.add(terminal_start_row(terminal));

  r.add(CommandRow::main_thread("mird_terminal_input", {{"sessionId", T}, {"data", T}},
                                [sessions](const Args& a, const CallContext&) {
                                  return write_terminal_input(*sessions, a.text("sessionId"),
                                                              a.text("data"), true);
                                }));

  r.add(CommandRow::main_thread("mird_terminal_raw_write", {{"sessionId", T}, {"data", T}},
                                [sessions](const Args& a, const CallContext&) {
                                  return write_terminal_input(*sessions, a.text("sessionId"),
                                                              a.text("data"), false);
                                }));

  // Kill and resize act while holding the map lock.
  r.add(CommandRow::main_thread("mird_terminal_kill", {{"sessionId", T}},
                                [sessions](const Args& a, const CallContext&) {
                                  sessions->with(a.text("sessionId"), [](PtySession* s) {
                                    if (s && s->kill_tx) s->kill_tx->send();
                                  });
                                  return Outcome::null();
                                }));

  r.add(CommandRow::main_thread("mird_terminal_resize",
                                {{"sessionId", T}, {"cols", U}, {"rows", U}},
                                [sessions](const Args& a, const CallContext&) {
                                  return sessions->with(a.text("sessionId"), [&](PtySession* s) {
                                    if (!s) return Outcome::null();
                                    if (auto err = s->resize(a.u16("cols"), a.u16("rows")))
                                      return Outcome::fail("Resize failed: " + *err);
                                    return Outcome::null();
                                  });
                                }));
}

}  // namespace zorvik
