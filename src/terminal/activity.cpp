#include "terminal/activity.hpp"

#include "common/utf8.hpp"

namespace zorvik {

void record_output(PaneActivity& a, std::string_view stripped, SteadyTime now) {
  a.last_output_at = now;
  // Only the end of a large batch can stay in the tail: a character takes at
  // most four bytes, so the last 4 * (limit + 1) bytes hold enough of them.
  constexpr size_t kEnough = 4 * (kActivityTailChars + 1);
  if (stripped.size() > kEnough)
    stripped.remove_prefix(utf8::boundary_at_or_after(stripped, stripped.size() - kEnough));
  a.tail.append(stripped);
  utf8::keep_last_chars(a.tail, kActivityTailChars);
}

void mark_input_submitted(PaneActivity& a, std::string_view data, SteadyTime now) {
  if (data.find_first_of("\r\n") == std::string_view::npos) return;
  if (a.status == "wait_input") a.busy_since = now;
}

void record_program_state(PaneActivity& a, std::string_view state, SteadyTime now) {
  a.reports_state = true;
  if (state == "working") {
    if (!a.program_working) {
      a.program_working = true;
      a.turn_started_at = now;
    }
    if (!a.busy_since) a.busy_since = now;
  } else if (a.program_working) {
    a.program_working = false;
    a.turn_ended_at = now;
    a.busy_since.reset();
  }
}

void record_hook_status(PaneActivity& a, std::string_view status, SteadyTime now) {
  if (status == "executing")
    record_program_state(a, "working", now);
  else if (status == "idle" || status == "wait_input")
    record_program_state(a, status, now);
}

std::optional<std::string> program_state_from_title(const std::optional<std::string>& tool,
                                                    std::string_view title) {
  if (!tool || *tool != "gemini") return std::nullopt;
  struct Glyph {
    std::string_view glyph;
    const char* state;
  };
  static constexpr Glyph kGlyphs[] = {
      {"\u2726", "working"},  // answering (the title may name what it thinks about)
      {"\u23F2", "working"},  // working with nothing to show
      {"\u25C7", "idle"},     // ready for the next prompt
      {"\u270B", "waiting"},  // asks the user to approve an action
  };
  for (const auto& g : kGlyphs)
    if (title.substr(0, g.glyph.size()) == g.glyph) return std::string(g.state);
  return std::nullopt;
}

void record_shell_prompt(PaneActivity& a) {
  a.program_working = false;
  a.reports_state = false;
}

bool prompt_marker_hit(const std::string& tail, const std::vector<std::string>& markers) {
  std::string_view window = tail;
  if (tail.size() > kMarkerWindowBytes)
    window = window.substr(utf8::boundary_at_or_after(tail, tail.size() - kMarkerWindowBytes));
  std::string_view trimmed = utf8::trim_end(tail);
  for (const auto& m : markers) {
    if (window.find(m) != std::string_view::npos) return true;
    if (trimmed.size() >= m.size() && trimmed.substr(trimmed.size() - m.size()) == m) return true;
  }
  return false;
}

ActivityPoll poll_activity(PaneActivity& a, const std::vector<std::string>& markers,
                           SteadyTime now) {
  using namespace std::chrono;
  ActivityPoll r;
  if (now > a.last_output_at)
    r.silence_ms =
        static_cast<uint64_t>(duration_cast<milliseconds>(now - a.last_output_at).count());
  std::string status;
  if (a.program_working) {
    // Its own word outlasts the 120 s given to a program that says nothing.
    status = "working";
  } else if (!a.busy_since) {
    status = "wait_input";
  } else if (r.silence_ms > 1200 &&
             ((a.reports_state && now - *a.busy_since > std::chrono::milliseconds(1200)) ||
              prompt_marker_hit(a.tail, markers))) {
    // Back at its prompt: it shows the mark, or, for a program that says
    // when it works, it has not said so since the Enter (one that started
    // no turn, such as one the program took as a new line of its input).
    status = "wait_input";
    a.busy_since.reset();
  } else {
    auto busy_age = now > *a.busy_since ? duration_cast<seconds>(now - *a.busy_since).count() : 0;
    status = busy_age < 120 ? "working" : "wait_input";
  }
  if (status != a.status) {
    if (status == "wait_input") a.waiting_since = now;
    a.status = std::move(status);
    r.changed = true;
  }
  return r;
}

}  // namespace zorvik
