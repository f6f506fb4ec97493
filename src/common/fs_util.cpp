#include "common/fs_util.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace zorvik {

std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return {};
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::string zorvik_home_dir() {
  auto h = home_dir();
  if (h.empty()) return {};
  return (std::filesystem::path(h) / ".zorvik-cli").string();
}

std::string zorvik_temp_dir() {
  return (std::filesystem::path(temp_dir()) / "zorvik-cli").string();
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
  if (::stat(path.c_str(), &st) != 0) return prefix + "cannot be reached: " + std::strerror(errno);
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
      return std::string("cannot create ") + path + ": " + std::strerror(errno);
    if (::lstat(path.c_str(), &st) != 0)
      return std::string("cannot inspect ") + path + ": " + std::strerror(errno);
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

std::optional<std::string> atomic_write_file(const std::string& path, std::string_view content,
                                             unsigned new_mode) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  mode_t mode = new_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::random_device rd;
  std::ostringstream name;
  name << "." << target.filename().string() << ".tmp-" << std::hex << rd() << rd();
  fs::path tmp = dir / name.str();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string("cannot create ") + tmp.string() + ": " + std::strerror(errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::string("cannot write ") + tmp.string() + ": " + std::strerror(err);
    }
    off += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::string("cannot flush ") + tmp.string() + ": " + std::strerror(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::string("cannot replace ") + path + ": " + std::strerror(err);
  }
  return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace zorvik
