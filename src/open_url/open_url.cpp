/*
 * Checks an address against a scheme allow-list, requires something after the scheme, and rejects
 * control bytes; only then does it start xdg-open without waiting for it. The open_url command
 * turns any rejection or spawn error into a failure starting with kFailed.
 */
#include "open_url/open_url.hpp"

#include <cstring>
#include <string_view>

#include "common/process.hpp"

namespace zorvik {

namespace {

// Only s's ASCII capitals are lowered, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

constexpr const char* kFailed = "Failed to open URL: ";

}  // namespace

std::optional<std::string> check_openable_url(const std::string& url) {
  // Every accepted form begins with its scheme's letters, so no accepted
  // address can read as an option of xdg-open.
  size_t rest = 0;
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (starts_with_nocase(url, scheme)) {
      rest = scheme.size();
      break;
    }
  }
  // `rest` is still 0 only when no scheme matched, since each accepted scheme is non-empty.
  if (rest == 0) return "only http, https and mailto addresses can be opened";
  if (url.size() == rest) return "the address is empty";
  // The scan covers the scheme too. Reading bytes as unsigned char keeps UTF-8 bytes, which are
  // 0x80 and above, from comparing as negative and being rejected.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return "the address contains a control character";
  return std::nullopt;
}

std::optional<std::string> open_url(const std::string& url) {
  if (auto why = check_openable_url(url)) return kFailed + *why;
  // The address travels as a separate argument, not through a shell command line.
  if (auto err = spawn_detached({"xdg-open", url})) return kFailed + os_error_text(*err);
  return std::nullopt;
}

void register_open_url_command(CommandRegistry& r) {
  r.add(CommandRow::main_thread("open_url", {{"url", ArgType::Text}},
                                [](const Args& args, const CallContext&) {
                                  if (auto err = open_url(args.text("url")))
                                    return Outcome::fail(*err);
                                  return Outcome::null();
                                }));
}

}  // namespace zorvik
