#include "multi_agent_protocol/pane_ids.hpp"

#include <re2/re2.h>

namespace zorvik {

std::optional<size_t> find_pane_marker(std::string_view id) {
  size_t pos = id.find(kPaneMarker);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

std::string short_pane_id(std::string_view id) {
  auto pos = find_pane_marker(id);
  if (!pos) return std::string(id);
  return std::string(id.substr(*pos + 2));
}

std::string tab_id_of_pane(std::string_view id) {
  auto pos = find_pane_marker(id);
  if (!pos) return std::string(id);
  return std::string(id.substr(0, *pos));
}

namespace {
bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

std::string normalize_pane_id(std::string_view requested, std::optional<std::string_view> caller) {
  if (find_pane_marker(requested) || !caller) return std::string(requested);
  std::string tab = tab_id_of_pane(*caller);
  constexpr std::string_view kPrefix = "pane-";
  if (requested.substr(0, kPrefix.size()) == kPrefix &&
      all_ascii_digits(requested.substr(kPrefix.size()))) {
    return tab + std::string(kPaneMarker) + std::string(requested.substr(kPrefix.size()));
  }
  if (!requested.empty() && all_ascii_digits(requested))
    return tab + std::string(kPaneMarker) + std::string(requested);
  return std::string(requested);
}

std::shared_ptr<const re2::RE2> compile_escape_sequence_pattern() {
  re2::RE2::Options opts;  // UTF-8, leftmost-first, "." stops at a line feed
  opts.set_log_errors(false);
  return std::make_shared<const re2::RE2>(
      re2::StringPiece(escape_sequence_pattern.data(), escape_sequence_pattern.size()), opts);
}

std::string strip_escape_sequences(const re2::RE2& pattern, std::string_view text) {
  // Fast path: without an ESC nothing can match.
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out(text);
  re2::RE2::GlobalReplace(&out, pattern, "");
  return out;
}

PaneBridge new_pane_bridge(std::shared_ptr<TerminalSessions> sessions,
                           std::optional<std::string> self_pane_id) {
  return PaneBridge{std::move(sessions), compile_escape_sequence_pattern(),
                    std::move(self_pane_id)};
}

std::string strip_escape_sequences(const PaneBridge& bridge, std::string_view text) {
  return strip_escape_sequences(*bridge.ansi, text);
}

uint64_t unix_secs_of(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

uint64_t unix_now_secs() {
  return unix_secs_of(std::chrono::system_clock::now());
}

}  // namespace zorvik
