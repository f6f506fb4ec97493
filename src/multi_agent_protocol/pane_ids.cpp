/*
 * Takes session ids apart and rebuilds them around the first "::pane-" marker, and converts clock
 * readings to whole Unix seconds clamped at zero. normalize_pane_id relies on tab_id_of_pane to
 * put short names into the caller's tab.
 */
#include "multi_agent_protocol/pane_ids.hpp"

namespace zorvik {

std::optional<size_t> find_pane_marker(std::string_view id) {
  size_t pos = id.find(kPaneMarker);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

std::string short_pane_id(std::string_view id) {
  auto pos = find_pane_marker(id);
  if (!pos) return std::string(id);
  // Adding 2 skips the two colons: in "T::pane-3" the marker sits at 1, so substr(3) gives
  // "pane-3".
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
  // An id that already holds the marker, and every id in admin mode, are returned as given.
  if (find_pane_marker(requested) || !caller) return std::string(requested);
  std::string tab = tab_id_of_pane(*caller);
  constexpr std::string_view kPrefix = "pane-";
  if (requested.substr(0, kPrefix.size()) == kPrefix &&
      all_ascii_digits(requested.substr(kPrefix.size()))) {
    return tab + std::string(kPaneMarker) + std::string(requested.substr(kPrefix.size()));
  }
  // The non-empty test is needed because an empty string passes all_ascii_digits. With caller
  // "T::pane-1", "3" becomes "T::pane-3".
  if (!requested.empty() && all_ascii_digits(requested))
    return tab + std::string(kPaneMarker) + std::string(requested);
  return std::string(requested);
}

uint64_t unix_secs_of(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // A time before the epoch reads as 0, not as a wrapped unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

uint64_t unix_secs_at(std::chrono::steady_clock::time_point at,
                      std::chrono::steady_clock::time_point steady_now,
                      std::chrono::system_clock::time_point wall_now) {
  // When `at` lies after steady_now, the age is clamped to zero, so the result is wall_now's
  // second.
  auto age = steady_now > at ? steady_now - at : std::chrono::steady_clock::duration::zero();
  return unix_secs_of(wall_now -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
}

uint64_t unix_now_secs() {
  return unix_secs_of(std::chrono::system_clock::now());
}

}  // namespace zorvik
