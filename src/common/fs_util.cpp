#include "common/fs_util.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "common/env.hpp"
#include "common/process.hpp"

namespace zorvik {

std::string home_dir() {
  if (auto h = env_nonempty("HOME")) return *h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return {};
}

std::string temp_dir() {
  if (auto t = env_nonempty("TMPDIR")) return *t;
  return "/tmp";
}

std::string zorvik_dir_in(const std::string& base) {
  return (std::filesystem::path(base) / ".zorvik-cli").string();
}

std::string zorvik_home_dir() {
  auto h = home_dir();
  if (h.empty()) return {};
  return zorvik_dir_in(h);
}

namespace {

std::string own_temp_prefix() {
  return "zorvik-cli-" + std::to_string(::getuid());
}

// A real folder (not a link) that belongs to this user.
bool own_real_dir(const std::string& path, bool private_only = false) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (!private_only || (st.st_mode & 0077) == 0);
}

// The session's runtime folder when it is what it should be: a folder of this
// user's that nobody else may enter.
std::optional<std::string> runtime_dir() {
  auto dir = env_nonempty("XDG_RUNTIME_DIR");
  if (!dir || dir->front() != '/') return std::nullopt;
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0)
    return std::nullopt;
  return dir;
}

// "zorvik-cli-<uid>-" and six characters of mkdtemp's.
bool private_temp_name(const std::string& name) {
  const std::string prefix = own_temp_prefix() + "-";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The private folders "zorvik-cli-<uid>-XXXXXX" of `base` that are this
// user's alone, in name order.
std::vector<std::string> private_temp_dirs(const std::string& base) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!private_temp_name(it->path().filename().string())) continue;
    if (own_real_dir(it->path().string(), true)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes `path` as a private folder when absent. True when it is then a
// folder of this user's; false when something else holds the name.
// `failed` is set instead when the folder could not be made at all.
bool claim_dir(const std::string& path, bool& failed) {
  failed = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
      failed = true;
      return false;
    }
  }
  return own_real_dir(path);
}

}  // namespace

std::string zorvik_temp_dir() {
  const std::string base = temp_dir();
  std::string usual = (std::filesystem::path(base) / own_temp_prefix()).string();
  bool failed = false;
  // A folder that cannot be made (a missing or read-only TMPDIR) is no sign
  // of anyone in the way: the usual name stays, and its users say why.
  if (claim_dir(usual, failed) || failed) return usual;
  if (auto run = runtime_dir()) {
    std::string dir = (std::filesystem::path(*run) / "zorvik-cli").string();
    if (claim_dir(dir, failed)) return dir;
  }
  auto made = private_temp_dirs(base);
  if (!made.empty()) return made.front();
  std::string tmpl = (std::filesystem::path(base) / (own_temp_prefix() + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data())) return tmpl;
  return usual;
}

std::vector<std::string> zorvik_temp_dirs() {
  const std::string base = temp_dir();
  std::vector<std::string> out;
  const std::string usual = (std::filesystem::path(base) / own_temp_prefix()).string();
  if (own_real_dir(usual)) out.push_back(usual);
  if (auto run = runtime_dir()) {
    const std::string dir = (std::filesystem::path(*run) / "zorvik-cli").string();
    if (own_real_dir(dir)) out.push_back(dir);
  }
  for (auto& dir : private_temp_dirs(base)) out.push_back(std::move(dir));
  return out;
}

namespace {

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// A link in place of the folder (dotfile managers make them) is followed
// once, and only to a directory that is this user's alone to change: one that
// others could write to would let them swap the files the program trusts.
std::optional<std::string> check_linked_dir(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  std::string shown = ec ? std::string("an unreadable target") : target.string();
  std::string prefix = path + " is a symbolic link to " + shown + ", which ";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return prefix + "cannot be reached: " + os_error_message(errno);
  if (!S_ISDIR(st.st_mode)) return prefix + "is not a directory";
  if (st.st_uid != ::getuid()) return prefix + "is not owned by the current user";
  if ((st.st_mode & 0022) != 0)
    return prefix + "others can write to (mode " + mode_text(st.st_mode) + ")";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ensure_private_dir(const std::string& path, bool accept_own_link) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return std::string("cannot create ") + path + ": " + os_error_message(errno);
    if (::lstat(path.c_str(), &st) != 0)
      return std::string("cannot inspect ") + path + ": " + os_error_message(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    if (accept_own_link) return check_linked_dir(path);
    return path + " is a symbolic link, not a directory";
  }
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  if (st.st_uid != ::getuid()) return path + " is not owned by the current user";
  if ((st.st_mode & 0077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
  return std::nullopt;
}

namespace {

std::optional<std::string> write_and_rename(const std::string& path, std::string_view content,
                                            mode_t mode) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  std::random_device rd;
  std::ostringstream name;
  name << "." << target.filename().string() << ".tmp-" << std::hex << rd() << rd();
  fs::path tmp = dir / name.str();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string("cannot create ") + tmp.string() + ": " + os_error_message(errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::string("cannot write ") + tmp.string() + ": " + os_error_message(err);
    }
    off += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::string("cannot flush ") + tmp.string() + ": " + os_error_message(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::string("cannot replace ") + path + ": " + os_error_message(err);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> atomic_write_file(const std::string& path, std::string_view content,
                                             unsigned new_mode) {
  mode_t mode = new_mode;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return write_and_rename(path, content, mode);
}

std::optional<std::string> atomic_write_private_file(const std::string& path,
                                                     std::string_view content) {
  return write_and_rename(path, content, 0600);
}

namespace {

FileRead read_failure(int err) {
  return FileRead{std::nullopt, os_error_text(err), err};
}

// Reads the whole of the open `fd`, which it closes.
FileRead read_open_file(int fd, std::size_t max_bytes) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_failure(errno);
  if (S_ISDIR(st.st_mode)) return read_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return FileRead{std::nullopt, "Not a regular file", 0};
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return FileRead{std::nullopt,
                    "File too large: " + std::to_string(st.st_size) + " bytes (at most " +
                        std::to_string(max_bytes) + ")",
                    0};
  }
  // A regular file never blocks; reading goes on to the end even when the
  // file grew since fstat, up to the limit.
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t off = 0;
  for (;;) {
    if (off == text.size()) {
      if (text.size() > max_bytes) {
        return FileRead{std::nullopt,
                        "File too large: more than " + std::to_string(max_bytes) + " bytes", 0};
      }
      text.resize(std::min(max_bytes + 1, text.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failure(errno);
    if (n == 0) break;
    off += static_cast<std::size_t>(n);
  }
  if (off > max_bytes) {
    return FileRead{std::nullopt,
                    "File too large: more than " + std::to_string(max_bytes) + " bytes", 0};
  }
  text.resize(off);
  return FileRead{std::move(text), {}, 0};
}

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return read_failure(errno);
  return read_open_file(fd, max_bytes);
}

FileRead read_regular_file_at(int dir_fd, const std::string& name, std::size_t max_bytes) {
  int fd =
      ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return read_failure(errno);
  return read_open_file(fd, max_bytes);
}

std::optional<std::string> read_file(const std::string& path) {
  return read_regular_file(path).text;
}

}  // namespace zorvik
