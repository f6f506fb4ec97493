/*
 * Finds the folder that holds the saved-conversation list and removes entries from it by id.
 * remove_saved_session caps the read size and checks the bytes as UTF-8, strict JSON, an array,
 * and each entry against is_saved_session before changing anything. Any of these failing returns
 * false with the file untouched. Only when an entry really left the list is the rest written back
 * atomically with mode 0600.
 */
#include "history/saved_sessions.hpp"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// A saved conversation as the file must hold it: five texts, and three
// members that may be missing or null.
bool is_saved_session(const Json& e) {
  if (!e.is_object()) return false;
  for (const char* key : {"id", "name", "tool", "cwd", "saved_at"}) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return false;
  }
  for (const char* key : {"session_token", "file_path"}) {
    auto it = e.find(key);
    if (it != e.end() && !it->is_null() && !it->is_string()) return false;
  }
  auto turns = e.find("turn_count");
  if (turns != e.end() && !turns->is_null()) {
    // Negative or fractional counts are not unsigned numbers, so they are refused, as is anything
    // above 4294967295.
    if (!turns->is_number_unsigned() || turns->get<uint64_t>() > UINT32_MAX) return false;
  }
  return true;
}

// 16u << 20 is 16,777,216 bytes; a larger file counts as unreadable.
constexpr size_t kMaxSessionsFileBytes = 16u << 20;

}  // namespace

std::string saved_sessions_dir() {
  std::string dir = zorvik_home_dir();
  if (!dir.empty()) return dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Without a home folder the current folder is used, or "." when even that cannot be read.
  return zorvik_dir_in((ec ? std::filesystem::path(".") : cwd).string());
}

bool remove_saved_session(const std::string& dir, const std::string& id) {
  (void)ensure_private_dir(dir, true);  // a failure shows up as a missing file below
  const std::string path = dir + "/sessions.json";
  if (access(path.c_str(), F_OK) != 0) return false;
  FileRead read = read_regular_file(path, kMaxSessionsFileBytes);
  if (!read.text || !utf8::is_valid(*read.text)) return false;
  Json list;
  std::string err;
  if (!parse_json_strict(*read.text, list, err) || !list.is_array()) return false;
  // A single malformed entry refuses the whole file, so a rewrite never drops or reshapes entries
  // the check does not understand.
  for (const Json& e : list)
    if (!is_saved_session(e)) return false;

  Json kept = Json::array();
  for (Json& e : list)
    if (e["id"].get_ref<const std::string&>() != id) kept.push_back(std::move(e));
  // No entry matched: nothing is written.
  if (kept.size() == list.size()) return false;
  // atomic_write_file returns an error only on failure, so an empty result means the file was
  // replaced.
  return !atomic_write_file(path, dump_json(kept, 2), 0600).has_value();
}

}  // namespace zorvik
