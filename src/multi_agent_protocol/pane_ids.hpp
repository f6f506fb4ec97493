#pragma once
// Pane identifiers: how session ids of agent grids, split grids and
// single-tool tabs are taken apart, and how an agent's short pane name becomes
// a full session id.
//
// Session ids: "<tabId>::pane-<n>" for pane n of an agent grid,
// "<tabId>::split-<n>" for a split pane, the tab id alone for a single-tool tab.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// Only agent-grid pane ids contain it; searches find its first occurrence.
inline constexpr std::string_view kPaneMarker = "::pane-";

// Byte position of the first "::pane-" in `id`.
std::optional<size_t> find_pane_marker(std::string_view id);

// "pane-3" for "T::pane-3" (everything after the first marker's two colons);
// an id without the marker is its own short id.
std::string short_pane_id(std::string_view id);

// "T" for "T::pane-3"; an id without the marker is its own tab id.
std::string tab_id_of_pane(std::string_view id);

// The full session id that an agent meant by `requested`. With a caller id
// (pane mode) "pane-3" and "3" become "<caller's tab>::pane-3"; everything
// else, and every id in admin mode (no caller), comes back unchanged.
std::string normalize_pane_id(std::string_view requested, std::optional<std::string_view> caller);

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
uint64_t unix_now_secs();
uint64_t unix_secs_of(std::chrono::system_clock::time_point t);

// The Unix second at which the steady instant `at` fell, given one reading of
// both clocks taken together. The whole difference is taken before rounding
// down, so an instant that lies still reads the same second at every call
// (rounding the two readings apart moved it back and forth by one).
uint64_t unix_secs_at(std::chrono::steady_clock::time_point at,
                      std::chrono::steady_clock::time_point steady_now,
                      std::chrono::system_clock::time_point wall_now);

}  // namespace zorvik
