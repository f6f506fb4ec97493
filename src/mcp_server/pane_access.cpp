/*
 * Implements the blocking pane steps: each finds a session by target through TerminalSessions and
 * turns a missing session, or an unset screen, writer or activity, into PaneStep failure text.
 * Lookups run either inside `with`/`for_each` callbacks, under the map lock, or on the record
 * copied out by `handles_of`. Screens are taken out as shared pointers and read only after the
 * lock is released. Sending follows one order: pane_type_text marks the screen before writing, the
 * Enter steps write "\r", and pane_read_new_output reads from that mark, or the whole tail when
 * the screen has changed.
 */
#include "mcp_server/pane_access.hpp"

#include "common/utf8.hpp"

namespace zorvik {

namespace {

// U+0080..U+009F in UTF-8: 0xC2 then 0x80..0x9F.
bool c1_at(std::string_view s, std::size_t i) {
  // Both bytes must be present: a lone 0xC2 at the end of the text is not a C1 control here and is
  // kept.
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

std::string sanitize_typed_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Each carriage return yields at most one line feed: "a\r\r\nb" becomes "a\n\nb", because the
    // first CR (followed by CR) becomes a line feed and the second (followed by LF) is skipped in
    // favour of that LF.
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;  // the line feed follows
      out += '\n';
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      // dropped
    } else if (c1_at(s, i)) {
      // Together with the loop's own increment this skips both bytes of the C1 pair.
      ++i;
    } else {
      // Bytes of 0x80 and above that are not C1 pairs pass unchanged, so multi-byte UTF-8 text
      // survives.
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

std::string not_found(const std::string& target) {
  return "pane not found: " + target;
}

// Types `bytes` into the session's terminal; the failure's text, if any.
std::optional<std::string> write_to(const PtySession& session, std::string_view bytes) {
  auto failure = session.write(bytes);
  if (!failure) return std::nullopt;
  if (failure->closed) return std::string("pty write failed: terminal closed");
  return "pty write failed: " + failure->cause;
}

// The screen of the session, copied out under the map lock: it is read
// without it.
PaneStep<std::shared_ptr<PaneScreen>> screen_of(TerminalSessions& sessions,
                                                const std::string& target, bool* idle = nullptr) {
  // The lambda runs under the map lock; only the shared pointer leaves it, so the screen's lines
  // are read after the lock is released.
  return sessions.with(target, [&](PtySession* s) {
    if (!s) return PaneStep<std::shared_ptr<PaneScreen>>::fail(not_found(target));
    if (!s->screen) return PaneStep<std::shared_ptr<PaneScreen>>::fail("output buffer poisoned");
    if (idle) {
      // `idle` is written only when the activity can be read; otherwise it keeps the caller's
      // value.
      if (auto activity = s->activity_now()) *idle = activity->status == "wait_input";
    }
    return PaneStep<std::shared_ptr<PaneScreen>>::of(s->screen);
  });
}

}  // namespace

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  // One byte per line for the separator; this is one more than needed, since no line feed follows
  // the last line. An empty vector yields an empty string.
  for (const auto& l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::vector<RawPaneRow> list_panes_blocking(TerminalSessions& sessions) {
  std::vector<RawPaneRow> rows;
  sessions.for_each([&](const std::string& id, const PtySession& session) {
    RawPaneRow row;
    row.session_id = id;
    row.tool = session.tool;
    if (auto activity = session.activity_now()) {
      row.status = activity->status;
      row.last_output_at = activity->last_output_at;
    } else {
      // An unreadable activity still yields a row; its last output time is the moment of listing.
      row.status = "unknown";
      row.last_output_at = std::chrono::steady_clock::now();
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

PaneStep<PaneReading> read_pane_blocking(TerminalSessions& sessions, const std::string& target,
                                         std::size_t n) {
  bool idle = false;
  auto screen = screen_of(sessions, target, &idle);
  if (!screen.ok()) return PaneStep<PaneReading>::fail(screen.error);
  PaneReading reading;
  // With n == 0 the session is still looked up and `idle` is still reported; only the lines are
  // skipped.
  reading.output = n == 0 ? std::string() : join_lines((*screen.value)->last_lines(n));
  reading.idle = idle;
  return PaneStep<PaneReading>::of(std::move(reading));
}

PaneStep<OutputMark> pane_type_text(TerminalSessions& sessions, const std::string& target,
                                    std::string_view bytes) {
  // Works on a copy of the session's handles, so the write below happens without holding the map
  // lock.
  std::optional<PtySession> session = sessions.handles_of(target);
  if (!session) return PaneStep<OutputMark>::fail(not_found(target));
  if (!session->screen) return PaneStep<OutputMark>::fail("output buffer poisoned");
  if (!session->writer) return PaneStep<OutputMark>::fail("pane writer poisoned");
  // The mark is taken before the write so that the echo of the typed text falls after it; a mark
  // is returned even when nothing is typed.
  OutputMark mark{session->screen, session->screen->mark(), std::string(bytes)};
  if (!bytes.empty()) {
    if (auto err = write_to(*session, bytes)) return PaneStep<OutputMark>::fail(*err);
  }
  return PaneStep<OutputMark>::of(std::move(mark));
}

PaneStep<SteadyTime> pane_press_enter_stamp(TerminalSessions& sessions, const std::string& target) {
  std::optional<PtySession> session = sessions.handles_of(target);
  if (!session) return PaneStep<SteadyTime>::fail(not_found(target));
  if (!session->writer) return PaneStep<SteadyTime>::fail("pane writer poisoned");
  if (auto err = write_to(*session, "\r")) return PaneStep<SteadyTime>::fail(*err);
  SteadyTime written_at = std::chrono::steady_clock::now();
  // The stamp uses its own clock reading, slightly after `written_at`, and is set only if the pane
  // is still waiting for input at this moment.
  session->update_activity([](PaneActivity& a) {
    if (a.status == "wait_input") a.busy_since = std::chrono::steady_clock::now();
  });
  return PaneStep<SteadyTime>::of(written_at);
}

bool pane_enter_swallowed_check(TerminalSessions& sessions, const std::string& target,
                                SteadyTime enter_at) {
  return sessions.with(target, [&](PtySession* s) {
    if (!s) return false;
    auto a = s->activity_now();
    // Strictly earlier: output printed at the very instant of the Enter counts as a reaction, so
    // no second Enter follows.
    return a && a->last_output_at < enter_at && a->status == "wait_input";
  });
}

PaneStep<Done> pane_press_enter(TerminalSessions& sessions, const std::string& target) {
  std::optional<PtySession> session = sessions.handles_of(target);
  if (!session) return PaneStep<Done>::fail(not_found(target));
  if (!session->writer) return PaneStep<Done>::fail("pane writer poisoned");
  if (auto err = write_to(*session, "\r")) return PaneStep<Done>::fail(*err);
  return PaneStep<Done>::of(Done{});
}

PaneStep<SubmitProbe> pane_submit_probe(TerminalSessions& sessions, const std::string& target) {
  return sessions.with(target, [&](PtySession* s) {
    if (!s) return PaneStep<SubmitProbe>::fail(not_found(target));
    auto activity = s->activity_now();
    if (!activity) return PaneStep<SubmitProbe>::fail("activity poisoned");
    SubmitProbe p;
    // `now` is read under the same lock as the activity, so `now - last_output_at` in the callers
    // is measured against one snapshot.
    p.now = std::chrono::steady_clock::now();
    p.last_output_at = activity->last_output_at;
    p.status = activity->status;
    p.reports_state = activity->reports_state;
    p.program_working = activity->program_working;
    p.turn_started_at = activity->turn_started_at;
    p.turn_ended_at = activity->turn_ended_at;
    p.tool = s->tool;
    return PaneStep<SubmitProbe>::of(std::move(p));
  });
}

namespace {

// The text without blanks and box-drawing characters (U+2500..U+257F, which
// a program draws its input box with).
std::string without_blanks_and_frames(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Each box-drawing character is E2 94 xx or E2 95 xx; the bound check keeps a truncated
    // sequence at the end, byte by byte.
    if (c == 0xE2 && i + 2 < s.size()) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c1 == 0x94 || c1 == 0x95) {  // U+2500..U+257F
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

bool pane_shows_typed(TerminalSessions& sessions, const std::string& target,
                      std::string_view typed) {
  // The last characters are enough: the start of a long text may have
  // scrolled out of the program's input box.
  constexpr std::size_t kTailChars = 16;
  constexpr std::size_t kRows = 40;
  std::string want = without_blanks_and_frames(typed);
  // A text made only of blanks and frames has nothing to look for and never counts as shown.
  if (want.empty()) return false;
  // The cut is by characters, not bytes, so a multi-byte character is not split.
  utf8::keep_last_chars(want, kTailChars);
  auto screen = screen_of(sessions, target);
  if (!screen.ok()) return false;
  std::string shown;
  // Rows are joined without separators so that a text wrapped over several rows matches as one
  // run.
  for (const auto& line : (*screen.value)->last_lines(kRows)) shown += line;
  return without_blanks_and_frames(shown).find(want) != std::string::npos;
}

PaneStep<bool> pane_wait_done_check(TerminalSessions& sessions, const std::string& target,
                                    SteadyTime wait_start, std::optional<SteadyTime> submitted_at) {
  return sessions.with(target, [&](PtySession* s) {
    if (!s) return PaneStep<bool>::fail(not_found(target));
    auto activity = s->activity_now();
    if (!activity) return PaneStep<bool>::fail("activity poisoned");
    const PaneActivity& a = *activity;
    auto now = std::chrono::steady_clock::now();
    auto silence = now - a.last_output_at;
    // For example, with the text submitted at t=0, the wait started at t=2, last output at t=1 and
    // waiting since t=1.5, `printed_since` is false but the second clause below makes the pane
    // done.
    bool printed_since = a.last_output_at >= wait_start;
    bool done;
    // Cases in order: a running program is never done; a turn begun after the submit is done once
    // the pane waits; a waiting pane is done after output since the wait, after output and waiting
    // both since the submit, or after 8 s of silence; any other status needs output since the wait
    // and 15 s of silence.
    if (a.program_working)
      done = false;
    else if (submitted_at && a.turn_started_at && *a.turn_started_at >= *submitted_at)
      done = a.status == "wait_input";  // once the pane reads as waiting too
    else if (a.status == "wait_input")
      // A quick answer can be over before the wait begins: the pane printed
      // after the Enter and has since gone from working back to waiting.
      done = printed_since ||
             (submitted_at && a.last_output_at > *submitted_at && a.waiting_since &&
              *a.waiting_since > *submitted_at) ||
             silence > std::chrono::seconds(8);
    else
      done = printed_since && silence > std::chrono::seconds(15);
    return PaneStep<bool>::of(done);
  });
}

PaneStep<std::string> pane_read_new_output(TerminalSessions& sessions, const std::string& target,
                                           const OutputMark& mark, std::size_t n) {
  auto screen = screen_of(sessions, target);
  if (!screen.ok()) return PaneStep<std::string>::fail(screen.error);
  const auto& now = *screen.value;
  // The session is looked up before the n == 0 case, so a missing pane still fails.
  if (n == 0) return PaneStep<std::string>::of(std::string());
  // A mark whose screen has been freed locks to null, which never equals the current screen, so
  // the whole tail is returned.
  if (mark.screen.lock() != now) return PaneStep<std::string>::of(join_lines(now->last_lines(n)));
  return PaneStep<std::string>::of(join_lines(now->exchange_since(mark.at, mark.typed, n)));
}

}  // namespace zorvik
