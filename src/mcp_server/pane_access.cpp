#include "mcp_server/pane_access.hpp"

#include <cstring>
#include <functional>

#include "terminal/escape_sequences.hpp"

namespace zorvik {

namespace {

// U+0080..U+009F in UTF-8: 0xC2 then 0x80..0x9F.
bool c1_at(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

std::string clean_pane_text(const re2::RE2& ansi, std::string_view text) {
  std::string stripped = strip_escape_sequences(ansi, text);
  std::string out;
  out.reserve(stripped.size());
  const std::string_view s = stripped;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\x07' || c == '\x1b') {
      ++i;
      continue;
    }
    if (c1_at(s, i)) {
      const bool csi = static_cast<unsigned char>(s[i + 1]) == 0x9B;
      i += 2;
      if (csi) {
        // The same shape as the pattern's ESC "[" alternative.
        std::size_t j = i;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
        while (j < s.size() && s[j] >= ' ' && s[j] <= '/') ++j;
        if (j < s.size() && s[j] >= '@' && s[j] <= '~') i = j + 1;
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string sanitize_typed_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;  // the line feed follows
      out += '\n';
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      // dropped
    } else if (c1_at(s, i)) {
      ++i;
    } else {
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

std::size_t fingerprint(const std::string& chunk) {
  return std::hash<std::string_view>{}(chunk);
}

// The index of the first chunk that came after `mark`, or 0 when the mark no
// longer describes the start of this buffer.
std::size_t boundary_of(const std::deque<std::string>& chunks,
                        const std::shared_ptr<Locked<std::deque<std::string>>>& buffer,
                        const OutputMark& mark) {
  auto marked = mark.buffer.lock();
  if (!marked || marked != buffer) return 0;
  if (chunks.size() < mark.count) return 0;
  for (const auto& p : mark.prints) {
    const std::string& c = chunks[p.index];
    if (c.size() != p.size || fingerprint(c) != p.hash) return 0;
  }
  return mark.count;
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t n) {
  if (n == 0 || text.empty()) return {};
  // Work backwards from the end: find where the last n lines begin.
  std::size_t end = text.size();
  if (text[end - 1] == '\n') --end;  // a final line feed ends the last line
  std::size_t start = 0;
  std::size_t found = 0;
  std::size_t pos = end;
  while (pos > 0) {
    const void* hit = memrchr(text.data(), '\n', pos);
    if (!hit) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (++found == n) {
      start = pos + 1;
      break;
    }
  }
  // Rebuild the kept lines, dropping a carriage return before each line feed.
  std::string_view region = text.substr(start, end - start);
  std::string out;
  out.reserve(region.size());
  std::size_t i = 0;
  bool first = true;
  for (;;) {
    std::size_t lf = region.find('\n', i);
    std::size_t line_end = lf == std::string_view::npos ? region.size() : lf;
    std::string_view line = region.substr(i, line_end - i);
    bool before_lf = lf != std::string_view::npos || end < text.size();
    if (before_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out.push_back('\n');
    first = false;
    out.append(line);
    if (lf == std::string_view::npos) break;
    i = lf + 1;
  }
  return out;
}

std::string copy_tail_for_lines(const std::deque<std::string>& chunks, std::size_t from,
                                std::size_t n) {
  if (n == 0 || from >= chunks.size()) return {};
  // Find the chunk and offset where the suffix starts: right after the
  // (n+1)-th line feed from the end. That keeps the last n+1 line segments,
  // one more than asked, because stripping can empty the final segment (which
  // then no longer counts as a line).
  std::size_t found = 0;
  std::size_t start_chunk = from;
  std::size_t start_off = 0;
  bool located = false;
  for (std::size_t ci = chunks.size(); ci > from && !located; --ci) {
    const std::string& c = chunks[ci - 1];
    std::size_t pos = c.size();
    while (pos > 0) {
      const void* hit = memrchr(c.data(), '\n', pos);
      if (!hit) break;
      pos = static_cast<std::size_t>(static_cast<const char*>(hit) - c.data());
      if (++found == n + 1) {
        start_chunk = ci - 1;
        start_off = pos + 1;
        located = true;
        break;
      }
    }
  }
  std::size_t total = 0;
  for (std::size_t ci = start_chunk; ci < chunks.size(); ++ci) total += chunks[ci].size();
  std::string out;
  out.reserve(total - start_off);
  for (std::size_t ci = start_chunk; ci < chunks.size(); ++ci) {
    if (ci == start_chunk)
      out.append(chunks[ci], start_off, std::string::npos);
    else
      out.append(chunks[ci]);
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
      row.status = "unknown";
      row.last_output_at = std::chrono::steady_clock::now();
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

PaneStep<PaneReading> read_pane_blocking(TerminalSessions& sessions, const std::string& target,
                                         const re2::RE2& ansi, std::size_t n) {
  std::string raw;
  bool idle = false;
  std::optional<std::string> failure = sessions.with(target, [&](PtySession* s) {
    std::optional<std::string> why;
    if (!s) return why = not_found(target);
    if (!s->read_output([&](const auto& chunks) { raw = copy_tail_for_lines(chunks, 0, n); }))
      return why = "output buffer poisoned";
    if (auto activity = s->activity_now()) idle = activity->status == "wait_input";
    return why;
  });
  if (failure) return PaneStep<PaneReading>::fail(*failure);
  PaneReading reading;
  reading.output = last_lines(clean_pane_text(ansi, raw), n);
  reading.idle = idle;
  return PaneStep<PaneReading>::of(std::move(reading));
}

PaneStep<OutputMark> pane_type_text(TerminalSessions& sessions, const std::string& target,
                                    std::string_view bytes) {
  std::optional<PtySession> session = sessions.handles_of(target);
  if (!session) return PaneStep<OutputMark>::fail(not_found(target));
  if (!session->output_chunks) return PaneStep<OutputMark>::fail("output buffer poisoned");
  if (!session->writer) return PaneStep<OutputMark>::fail("pane writer poisoned");
  OutputMark mark;
  mark.buffer = session->output_chunks;
  session->read_output([&](const std::deque<std::string>& chunks) {
    mark.count = chunks.size();
    if (!chunks.empty()) mark.prints.push_back({0, chunks[0].size(), fingerprint(chunks[0])});
    std::size_t first_tail = chunks.size() > 4 ? chunks.size() - 4 : 1;
    for (std::size_t i = first_tail; i < chunks.size(); ++i)
      mark.prints.push_back({i, chunks[i].size(), fingerprint(chunks[i])});
  });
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

PaneStep<bool> pane_wait_done_check(TerminalSessions& sessions, const std::string& target,
                                    SteadyTime wait_start) {
  return sessions.with(target, [&](PtySession* s) {
    if (!s) return PaneStep<bool>::fail(not_found(target));
    auto activity = s->activity_now();
    if (!activity) return PaneStep<bool>::fail("activity poisoned");
    const PaneActivity& a = *activity;
    auto now = std::chrono::steady_clock::now();
    auto silence = now - a.last_output_at;
    bool printed_since = a.last_output_at >= wait_start;
    bool done;
    if (a.status == "wait_input")
      done = printed_since || silence > std::chrono::seconds(8);
    else
      done = printed_since && silence > std::chrono::seconds(15);
    return PaneStep<bool>::of(done);
  });
}

PaneStep<std::string> pane_read_new_output(TerminalSessions& sessions, const std::string& target,
                                           const OutputMark& mark, const re2::RE2& ansi,
                                           std::size_t n) {
  std::string raw;
  std::optional<std::string> failure = sessions.with(target, [&](PtySession* s) {
    std::optional<std::string> why;
    if (!s) return why = not_found(target);
    if (!s->read_output([&](const std::deque<std::string>& chunks) {
          raw = copy_tail_for_lines(chunks, boundary_of(chunks, s->output_chunks, mark), n);
        }))
      return why = "output buffer poisoned";
    return why;
  });
  if (failure) return PaneStep<std::string>::fail(*failure);
  return PaneStep<std::string>::of(last_lines(clean_pane_text(ansi, raw), n));
}

}  // namespace zorvik
