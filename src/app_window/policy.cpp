/*
 * Checks the shell layer makes without GTK before it runs a command or serves a file. A plugin
 * command passes only for a page on the application origin, in a window whose label matches one of
 * the window patterns, and only if its name after "plugin:" is in the allowed list. An asset URI
 * is cut at its query or fragment and percent-decoded, and it must give an absolute path whose
 * extension is an image or video type. A Range header becomes a status and an inclusive byte span
 * for a file of known size. Nothing here keeps state: each answer comes from the arguments and the
 * fixed tables.
 */
#include "app_window/policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace zorvik::shell {

namespace {

// The one capability: what the application's own pages may call, by plugin.
constexpr std::array<const char*, 111> kAllowed = {
    "app|version",
    "app|name",
    "app|identifier",
    "app|bundle_type",
    "app|shell_version",
    "app|register_listener",
    "app|remove_listener",
    "event|emit",
    "event|emit_to",
    "event|listen",
    "event|unlisten",
    "path|resolve",
    "path|resolve_directory",
    "path|normalize",
    "path|join",
    "path|dirname",
    "path|extname",
    "path|basename",
    "path|is_absolute",
    "image|new",
    "image|from_bytes",
    "image|from_path",
    "image|rgba",
    "image|size",
    "resources|close",
    "menu|new",
    "menu|append",
    "menu|prepend",
    "menu|insert",
    "menu|remove",
    "menu|remove_at",
    "menu|items",
    "menu|get",
    "menu|popup",
    "menu|create_default",
    "menu|set_as_app_menu",
    "menu|set_as_window_menu",
    "menu|text",
    "menu|set_text",
    "menu|is_enabled",
    "menu|set_enabled",
    "menu|set_accelerator",
    "menu|set_as_windows_menu_for_nsapp",
    "menu|set_as_help_menu_for_nsapp",
    "menu|is_checked",
    "menu|set_checked",
    "menu|set_icon",
    "tray|new",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_icon_as_template",
    "tray|set_menu",
    "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path",
    "tray|set_title",
    "tray|set_tooltip",
    "tray|set_visible",
    "window|get_all_windows",
    "window|scale_factor",
    "window|inner_position",
    "window|outer_position",
    "window|inner_size",
    "window|outer_size",
    "window|is_fullscreen",
    "window|is_minimized",
    "window|is_maximized",
    "window|is_focused",
    "window|is_decorated",
    "window|is_resizable",
    "window|is_maximizable",
    "window|is_minimizable",
    "window|is_closable",
    "window|is_visible",
    "window|is_enabled",
    "window|is_always_on_top",
    "window|title",
    "window|theme",
    "window|current_monitor",
    "window|primary_monitor",
    "window|available_monitors",
    "window|monitor_from_point",
    "window|cursor_position",
    "window|internal_toggle_maximize",
    "window|create",
    "window|close",
    "window|hide",
    "window|show",
    "window|minimize",
    "window|maximize",
    "window|unmaximize",
    "window|set_focus",
    "window|set_size",
    "window|set_position",
    "window|start_dragging",
    "window|set_ignore_cursor_events",
    "webview|create_webview_window",
    "webview|get_all_webviews",
    "webview|internal_toggle_devtools",
    "webview|webview_position",
    "webview|webview_size",
    "clipboard-manager|read_text",
    "clipboard-manager|read_image",
    "clipboard-manager|write_text",
    "dialog|message",
    "dialog|open",
    "dialog|save",
    "global-shortcut|is_registered",
    "global-shortcut|register",
    "global-shortcut|unregister",
    "global-shortcut|unregister_all",
};

// "detached-*" covers every label that begins with "detached-", such as "detached-2", and
// "detached-" itself.
constexpr std::array<const char*, 3> kWindowPatterns = {"main", "detached-*", "island"};

}  // namespace

// Greedy glob with backtracking: a '*' first matches nothing, and on a later mismatch it is made
// to swallow one more label character before matching resumes after it. For example, "detached-*"
// against "detached-7" matches the nine literal characters, records the star with mark at '7',
// then backtracks once so the star takes '7' and the label is used up.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with '*' only.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over were skipped just above, so "main*" still matches "main"; any other pattern
  // text left unread means no match.
  return p == pattern.size();
}

bool is_app_page(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Page, window and command must all pass. The comparison is exact and case-sensitive:
// "plugin:dialog|open" leaves "dialog|open", which is in the list, while "dialog|Open" or a name
// without the "plugin:" prefix is refused.
bool capability_allows(std::string_view label, std::string_view command,
                       std::string_view page_uri) {
  if (!is_app_page(page_uri)) return false;
  bool label_ok = std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                              [&](const char* p) { return label_matches(p, label); });
  if (!label_ok) return false;
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = command.substr(prefix.size());
  return std::any_of(kAllowed.begin(), kAllowed.end(), [&](const char* a) { return rest == a; });
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: "%4" at the end of the text fails the whole decode.
      if (i + 2 >= text.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Hex digits in either case, e.g. "%2F" gives 2*16+15 = 47, the byte '/'.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL byte, whether written literally or decoded from "%00", fails the whole result, not
    // just that byte.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<std::string> asset_uri_to_path(std::string_view uri) {
  constexpr std::string_view prefix = "asset://localhost/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  auto decoded = percent_decode(rest);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  return decoded;
}

// The extension is what follows the last dot, and counts only when that dot lies after the last
// '/'. It is compared in lower case, so "a.PNG" passes, while "dir.png/file", "file" and "a." do
// not.
bool asset_extension_allowed(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return false;
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const char* allowed[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "svg",
                                  "ico", "mp4", "webm", "mov", "m4v",  "ogv", "mkv"};
  return std::any_of(std::begin(allowed), std::end(allowed),
                     [&](const char* a) { return ext == a; });
}

ByteRange parse_range(std::optional<std::string_view> header, uint64_t size) {
  // The whole-file answer. For a file of size 0 its end stays 0, though no byte exists.
  ByteRange whole{200, 0, size ? size - 1 : 0};
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  constexpr std::string_view unit = "bytes=";
  if (h.substr(0, unit.size()) != unit) return whole;
  h.remove_prefix(unit.size());
  if (h.find(',') != std::string_view::npos) return whole;  // multiple ranges: send it all
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto num = [](std::string_view s, uint64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A part counts only when decimal digits fill it entirely: "", "12a" and values beyond 64 bits
    // are malformed.
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  uint64_t start = 0, end = 0;
  if (a.empty()) {  // suffix: the last n bytes
    uint64_t n = 0;
    if (!num(b, n)) return whole;
    // "bytes=-0" asks for nothing, and an empty file has no last bytes: both are unsatisfiable.
    if (n == 0 || size == 0) return {416, 0, 0};
    // For 1000 bytes, "bytes=-200" gives 800..999, and "bytes=-5000" gives 0..999 as a 206.
    start = n >= size ? 0 : size - n;
    end = size - 1;
  } else {
    if (!num(a, start)) return whole;
    if (b.empty()) {
      end = size ? size - 1 : 0;
    } else if (!num(b, end) || end < start) {
      return whole;
    }
    // "bytes=1000-" on 1000 bytes is 416, as is "bytes=0-" on an empty file. An end beyond the
    // file is clipped: "bytes=900-2000" gives 900..999.
    if (start >= size) return {416, 0, 0};
    if (end >= size) end = size - 1;
  }
  return {206, start, end};
}

}  // namespace zorvik::shell
