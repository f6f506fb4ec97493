#pragma once
// Pane identifiers and the pane bridge: how session ids of agent grids, split
// grids and single-tool tabs are taken apart, how an agent's short pane name
// becomes a full session id, and the state one MCP endpoint shares with every
// MCP session it serves.
//
// Session ids: "<tabId>::pane-<n>" for pane n of an agent grid,
// "<tabId>::split-<n>" for a split pane, the tab id alone for a single-tool tab.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {
class TerminalSessions;
}

namespace re2 {
class RE2;
}

namespace zorvik {

// Only agent-grid pane ids contain it; searches find its first occurrence.
inline constexpr std::string_view kPaneMarker = "::pane-";

// The one escape-sequence pattern, shared by the terminal's activity tail and
// the MCP reading tools: a control sequence, an operating-system command ended
// on the same line by BEL or ESC-backslash, or ESC and any one other character.
inline constexpr std::string_view escape_sequence_pattern =
    R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\].*?(?:\x07|\x1b\\)|\x1b.)";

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

// Compiles `escape_sequence_pattern` (UTF-8 mode: "." is one Unicode scalar
// value and never a line feed). The compiled program is immutable and may be
// used from several threads at once.
std::shared_ptr<const re2::RE2> compile_escape_sequence_pattern();

// Every non-overlapping match of `pattern` removed, scanned left to right.
// `text` is expected to be valid UTF-8.
std::string strip_escape_sequences(const re2::RE2& pattern, std::string_view text);

// The state one MCP endpoint gives to every MCP session it serves; never
// changed after it is built.
struct PaneBridge {
  std::shared_ptr<TerminalSessions> sessions;  // the terminal module's own registry
  std::shared_ptr<const re2::RE2> ansi;        // compiled `escape_sequence_pattern`
  // The endpoint's own pane ("<tabId>::pane-<n>"): pane mode. None: admin mode.
  std::optional<std::string> self_pane_id;
};

PaneBridge new_pane_bridge(std::shared_ptr<TerminalSessions> sessions,
                           std::optional<std::string> self_pane_id);

std::string strip_escape_sequences(const PaneBridge& bridge, std::string_view text);

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
uint64_t unix_now_secs();
uint64_t unix_secs_of(std::chrono::system_clock::time_point t);

}  // namespace zorvik
