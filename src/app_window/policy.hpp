#pragma once
// Decisions of the shell layer that do not need GTK: which plugin commands a
// page may call, which local files the asset scheme serves, byte ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::shell {

inline constexpr const char* kAppScheme = "zorvik";
inline constexpr const char* kAppOrigin = "zorvik://app";
inline constexpr const char* kAssetScheme = "asset";
// The path on the application scheme of the page's event stream.
inline constexpr const char* kEventStreamPath = "/__bridge/events";

// True when the page at `page_uri` in the window `label` may call the plugin
// command `command` ("plugin:<plugin>|<name>").
bool capability_allows(std::string_view label, std::string_view command, std::string_view page_uri);
// "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);
bool is_app_page(std::string_view uri);
std::string not_allowed_text(std::string_view command);

// Percent-decodes `text`; nothing on a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);
// "asset://localhost/<percent-encoded path>" -> the absolute file path.
std::optional<std::string> asset_uri_to_path(std::string_view uri);
// Wallpapers and thumbnails only: image and video files.
bool asset_extension_allowed(std::string_view path);

struct ByteRange {
  int status = 200;  // 200 whole file, 206 partial, 416 unsatisfiable
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
// Interprets a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") for a file of
// `size` bytes. Absent or malformed headers give the whole file.
ByteRange parse_range(std::optional<std::string_view> header, uint64_t size);

}  // namespace zorvik::shell
