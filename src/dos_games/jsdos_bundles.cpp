#include "dos_games/jsdos_bundles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/fs_util.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

// A bundle larger than this is no DOS game; reading it whole would only
// burden the page.
constexpr size_t kMaxBundleBytes = 512u << 20;

std::string executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string join(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).string();
}

}  // namespace

void to_json(Json& j, const JsdosBundle& b) {
  j = Json::object();
  j["name"] = b.name;
  j["path"] = b.path;
  j["size"] = b.size;
}

std::vector<std::string> bundle_search_dirs(const std::string& home, const std::string& exe) {
  std::vector<std::string> dirs;
  if (!home.empty()) dirs.push_back((fs::path(zorvik_dir_in(home)) / "play").string());
  if (!exe.empty()) {
    fs::path parent = fs::path(exe).parent_path();
    if (!parent.empty()) dirs.push_back((parent / "play").string());
  }
  dirs.push_back("play");
  dirs.push_back((fs::path("src-ui") / "public" / "play").string());
  return dirs;
}

std::vector<std::string> bundle_search_dirs() {
  return bundle_search_dirs(home_dir(), executable_path());
}

bool has_bundle_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jsdos";
}

std::vector<JsdosBundle> list_jsdos_bundles(const std::vector<std::string>& dirs) {
  std::vector<JsdosBundle> out;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!has_bundle_extension(name)) continue;
      struct stat st;
      const std::string path = join(dir, name);
      // A link is no bundle of the folder: it could name any file the user
      // can read (~/.zorvik-cli/play/pw.jsdos -> /etc/passwd).
      if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (!seen.insert(name).second) continue;  // an earlier folder has it
      out.push_back(JsdosBundle{utf8::decode_lossy(name), utf8::decode_lossy(path),
                                static_cast<uint64_t>(st.st_size)});
    }
  }
  return out;
}

BundleRead read_jsdos_bundle(const std::string& path, const std::vector<std::string>& dirs) {
  BundleRead r;
  std::error_code ec;
  if (path.empty() || path.find('\0') != std::string::npos || !fs::exists(path, ec)) {
    r.error = "Bundle not found: " + path;
    return r;
  }
  const fs::path p(path);
  if (!has_bundle_extension(p.filename().string())) {
    r.error = "Not a .jsdos file";
    return r;
  }
  // Only a file directly inside a search folder: the page names bundles it
  // was given by the listing, and nothing else on the machine. The folder is
  // opened and recognised by its identity, and the file opened in it without
  // following a link, so neither a link in its place nor a folder swapped
  // after the check leads anywhere else.
  std::string folder = p.parent_path().string();
  if (folder.empty()) folder = ".";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct DirCloser {
    int fd;
    ~DirCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{dir_fd};
  struct stat opened {};
  bool inside = false;
  if (dir_fd >= 0 && ::fstat(dir_fd, &opened) == 0) {
    for (const auto& dir : dirs) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == opened.st_dev &&
          st.st_ino == opened.st_ino)
        inside = true;
    }
  }
  if (!inside) {
    r.error = "Bundle outside the bundle folders: " + path;
    return r;
  }
  auto read = read_regular_file_at(dir_fd, p.filename().string(), kMaxBundleBytes);
  if (!read.text) {
    r.error = read.err == ELOOP ? "Failed to read: " + path + " is a symbolic link, not a bundle"
                                : "Failed to read: " + read.error;
    return r;
  }
  r.bytes = std::move(read.text);
  return r;
}

bool valid_bundle_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> save_jsdos_bundle(const std::string& home, const std::string& name,
                                             std::string_view data) {
  if (!valid_bundle_name(name)) return "Invalid bundle name: " + name;
  if (home.empty()) return std::string("Could not find home directory");
  const std::string own = zorvik_dir_in(home);
  if (auto e = ensure_private_dir(own, true)) return *e;
  const std::string cache = (fs::path(own) / "play").string();
  if (auto e = ensure_private_dir(cache)) return *e;
  return atomic_write_file(join(cache, name), data, 0644);
}

void register_jsdos_bundle_commands(CommandRegistry& r) {
  r.add(CommandRow::main_thread("list_jsdos_bundles", {}, [](const Args&, const CallContext&) {
    Json list = Json::array();
    for (const auto& b : list_jsdos_bundles(bundle_search_dirs())) list.push_back(b);
    return Outcome::of(std::move(list));
  }));
  r.add(CommandRow::main_thread(
      "read_jsdos_bundle", {{"path", ArgType::Text}}, [](const Args& a, const CallContext&) {
        auto read = read_jsdos_bundle(a.text("path"), bundle_search_dirs());
        if (!read.bytes) return Outcome::fail(read.error);
        // Binary to the page where its bridge takes it; a JSON array of
        // numbers costs several characters per byte each way.
        return Outcome::binary(std::move(*read.bytes));
      }));
  r.add(CommandRow::main_thread("save_jsdos_bundle",
                                {{"name", ArgType::Text}, {"data", ArgType::Bytes}},
                                [](const Args& a, const CallContext&) {
                                  const std::string bytes = a.bytes_text("data");
                                  if (auto e = save_jsdos_bundle(home_dir(), a.text("name"), bytes))
                                    return Outcome::fail(*e);
                                  return Outcome::null();
                                }));
}

}  // namespace zorvik
