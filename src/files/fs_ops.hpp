#pragma once
// The explorer's view of the disk and its file operations: drives, listings,
// delete, rename, copy and move, each behind the checks that keep a stray or
// hostile path from the page away from the system's own folders.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace zorvik {

struct DriveInfo {
  std::string path;
  std::string label;
  std::string kind;
};
void to_json(Json& j, const DriveInfo& d);

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;
};
void to_json(Json& j, const DirEntry& e);

// A value or the rejection text.
template <class T>
struct FsResult {
  std::optional<T> value;
  std::string error;
  static FsResult ok(T v) { return FsResult{std::move(v), {}}; }
  static FsResult fail(std::string e) { return FsResult{std::nullopt, std::move(e)}; }
};

// The folders a user-dirs file names, by their key (DESKTOP, DOWNLOAD ...),
// with "$HOME" resolved against `home`. Only the two forms the file may hold
// are taken: "$HOME/..." and an absolute path; anything else is left out.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home);

// The user-dirs file of this user: in XDG_CONFIG_HOME, else in ~/.config.
std::string user_dirs_file();

std::vector<DriveInfo> list_drives();
FsResult<std::vector<DirEntry>> list_directory(const std::string& path);

// The order listings are answered in: folders first, then by the lower-case
// form of the name compared byte by byte; equal entries keep their order.
void sort_dir_entries(std::vector<DirEntry>& entries);

// Canonical form of `path` when it is deep enough to be changed (three
// components or more, the root counting as one), else the rejection text.
FsResult<std::string> guard_path_depth(const std::string& path);

// Each answers nothing on success, else the rejection text.
std::optional<std::string> fs_delete(const std::string& path);
std::optional<std::string> fs_rename(const std::string& path, const std::string& new_name);
std::optional<std::string> fs_paste(const std::string& action, const std::string& src_path,
                                    const std::string& target_dir);
std::optional<std::string> show_in_folder(const std::string& path);

}  // namespace zorvik
