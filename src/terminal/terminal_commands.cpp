/*
 * Registers the terminal module's command rows and holds the two helpers behind them: writing
 * input into a session, and asking whether any session runs a program. Each row captures the
 * shared session registry and looks the session up by id on every call. Input takes a
 * std::optional<PtySession> value from handles_of, while kill, busy and resize act inside
 * sessions.with. A missing id is an error only for writes: kill and resize answer null for it, and
 * busy counts it as idle.
 */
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
  // A session without a writer is reported like an unknown id, so the page sees the same text in
  // both cases.
  if (!session || !session->writer) return Outcome::fail(no_session_text(id));
  if (auto failure = session->write(data)) {
    // A closed terminal gets a fixed text; any other failure carries its cause after the prefix.
    return Outcome::fail(failure->closed ? std::string("Write failed: the terminal is closed")
                                         : "Write failed: " + failure->cause);
  }
  // Only typed input (mird_terminal_input passes true) updates the pane's activity, stamping the
  // submit with the steady clock; raw writes leave it untouched.
  if (submits) {
    session->update_activity(
        [&](PaneActivity& a) { mark_input_submitted(a, data, std::chrono::steady_clock::now()); });
  }
  return Outcome::null();
}

bool any_session_runs_program(TerminalSessions& sessions,
                              const std::optional<std::vector<std::string>>& ids) {
  bool busy = false;
  // With no id list every session is checked; once busy is true, the || skips runs_program, though
  // for_each still visits the remaining sessions.
  if (!ids) {
    sessions.for_each([&](const std::string&, PtySession& s) { busy = busy || s.runs_program(); });
    return busy;
  }
  for (const auto& id : *ids) {
    // An unknown id gives a null pointer, which counts as idle; the first busy session ends the
    // loop.
    if (sessions.with(id, [](PtySession* s) { return s && s->runs_program(); })) return true;
  }
  return false;
}

void register_terminal_commands(CommandRegistry& r, const TerminalModule& terminal) {
  constexpr auto T = ArgType::Text;
  constexpr auto U = ArgType::U16;
  auto sessions = terminal.sessions;
  // The start row is built in terminal_start.cpp as a task row, unlike the main-thread rows added
  // below.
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
                                    // Kill only signals the session's kill channel, and an unknown
                                    // id or a session without one is ignored with a null answer.
                                    if (s && s->kill_tx) s->kill_tx->send();
                                  });
                                  return Outcome::null();
                                }));

  // Asked before a tab, a grid or the window closes: true when closing would
  // end a program running in one of the sessions.
  r.add(CommandRow::main_thread("mird_terminal_busy", {{"sessionIds", ArgType::TextList}},
                                [sessions](const Args& a, const CallContext&) {
                                  return Outcome::of(any_session_runs_program(
                                      *sessions, a.text_list("sessionIds")));
                                }));

  r.add(CommandRow::main_thread("mird_terminal_resize",
                                {{"sessionId", T}, {"cols", U}, {"rows", U}},
                                [sessions](const Args& a, const CallContext&) {
                                  return sessions->with(a.text("sessionId"), [&](PtySession* s) {
                                    // An unknown id is not an error for resize: the answer is
                                    // null, the same as after a successful resize.
                                    if (!s) return Outcome::null();
                                    if (auto err = s->resize(a.u16("cols"), a.u16("rows")))
                                      return Outcome::fail("Resize failed: " + *err);
                                    return Outcome::null();
                                  });
                                }));
}

}  // namespace zorvik
