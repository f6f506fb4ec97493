#include "skills/skill_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <sstream>

#include "common/fs_util.hpp"
#include "common/process.hpp"

namespace zorvik {

namespace {

constexpr const char* kSkillName = "lumzid";

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A descriptor that closes itself.
struct Dir {
  int fd = -1;
  Dir() = default;
  explicit Dir(int f) : fd(f) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  Dir(Dir&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Dir& operator=(Dir&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Dir() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the folder `name` below `parent`, creating it (0700) when missing.
// With `own_only`, a symbolic link there is refused rather than followed and
// the folder must belong to this user. Answers the descriptor, or sets `err`
// and answers an empty Dir.
Dir open_or_make_dir(int parent, const std::string& name, bool own_only, std::string& err) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    err = os_error_text(errno);
    return {};
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (own_only ? O_NOFOLLOW : 0);
  Dir dir(::openat(parent, name.c_str(), flags));
  if (dir.fd < 0) {
    // A link in the way reads as the system's "not a directory" or "too many
    // levels of symbolic links", depending on the kernel's path walk.
    err = os_error_text(errno);
    return {};
  }
  if (own_only) {
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) {
      err = os_error_text(errno);
      return {};
    }
    if (st.st_uid != ::geteuid()) {
      err = name + " is not owned by the current user";
      return {};
    }
  }
  return dir;
}

std::string temp_name(const std::string& leaf) {
  std::random_device rd;
  std::ostringstream os;
  os << "." << leaf << ".tmp-" << std::hex << rd() << rd();
  return os.str();
}

// Writes `bytes` to `leaf` in `dir` through a temporary file renamed over it;
// an existing regular file keeps its mode. Nothing, or the system's text.
std::optional<std::string> replace_file(int dir, const std::string& leaf,
                                        const std::vector<uint8_t>& bytes) {
  mode_t mode = 0644;
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  }
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temp_name(leaf);
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error_text(errno);
  const auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::optional<std::string>(os_error_text(err));
  };
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::renameat(dir, tmp.c_str(), dir, leaf.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

}  // namespace

std::string lumzid_skill_dir() {
  const std::string home = home_dir();
  if (home.empty()) return {};
  return home + "/.claude/skills/" + kSkillName;
}

std::string lumzid_report_path() {
  const std::string home = home_dir();
  if (home.empty()) return {};
  return home + "/.claude/usage-data/report.html";
}

bool check_skill_installed(std::string_view name) {
  // The name is one folder below the skill root, never a path: a name such as
  // "../../x" would otherwise probe any file on the machine.
  if (name.empty()) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  const std::string home = home_dir();
  if (home.empty()) return false;
  const std::string path = home + "/.claude/skills/" + std::string(name) + "/SKILL.md";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool skill_rel_path_allowed(std::string_view rel_path) {
  if (rel_path.find("..") != std::string_view::npos) return false;
  if (rel_path.find(':') != std::string_view::npos) return false;
  if (rel_path.find('\0') != std::string_view::npos) return false;
  if (!rel_path.empty() && (rel_path.front() == '/' || rel_path.front() == '\\')) return false;
  return true;
}

std::optional<std::string> write_skill_file(std::string_view rel_path,
                                            const std::vector<uint8_t>& bytes) {
  if (!skill_rel_path_allowed(rel_path)) return "Invalid relative path: " + std::string(rel_path);
  const std::string home = home_dir();
  if (home.empty()) return std::string("No home directory");

  // The folders to pass through below the skill folder, and the file's name;
  // a path that names a folder (empty, or ending in "/" or ".") leaves none.
  std::vector<std::string> folders;
  std::string leaf;
  {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = rel_path.find('/', start);
      const std::string part(
          rel_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) {
        if (part != ".") leaf = part;
        break;
      }
      if (!part.empty() && part != ".") folders.push_back(part);
      start = slash + 1;
    }
  }

  const auto dir_failure = [](const std::string& why) {
    return std::optional<std::string>("Failed to create skill dir: " + why);
  };
  // The user's own "~/.claude/skills" may be a link (to kept dotfiles, say) and
  // is followed; from the skill folder down nothing is, so a link planted
  // there cannot send a script somewhere else.
  Dir dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return dir_failure(os_error_text(errno));
  std::string err;
  for (const char* name : {".claude", "skills"}) {
    dir = open_or_make_dir(dir.fd, name, false, err);
    if (dir.fd < 0) return dir_failure(err);
  }
  dir = open_or_make_dir(dir.fd, kSkillName, true, err);
  if (dir.fd < 0) return dir_failure(err);
  for (const auto& name : folders) {
    dir = open_or_make_dir(dir.fd, name, true, err);
    if (dir.fd < 0) return dir_failure(err);
  }

  if (leaf.empty()) return "Failed to write skill file: " + os_error_text(EISDIR);
  if (auto e = replace_file(dir.fd, leaf, bytes)) return "Failed to write skill file: " + *e;
  return std::nullopt;
}

bool check_lumzid_report_exists() {
  const std::string path = lumzid_report_path();
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

uint64_t check_lumzid_report_mtime() {
  const std::string path = lumzid_report_path();
  if (path.empty()) return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Whole seconds, the fraction dropped; a time before the epoch counts as none.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

void register_skill_commands(CommandRegistry& r) {
  r.add(CommandRow::main_thread(
      "check_skill_installed", {{"name", ArgType::Text}}, [](const Args& args, const CallContext&) {
        return Outcome::of(Json(check_skill_installed(args.text("name"))));
      }));
  r.add(CommandRow::main_thread(
      "write_skill_file", {{"relPath", ArgType::Text}, {"bytes", ArgType::Bytes}},
      [](const Args& args, const CallContext&) {
        if (auto err = write_skill_file(args.text("relPath"), args.bytes("bytes")))
          return Outcome::fail(*err);
        return Outcome::null();
      }));
  r.add(CommandRow::main_thread("check_lumzid_report_exists", {},
                                [](const Args&, const CallContext&) {
                                  return Outcome::of(Json(check_lumzid_report_exists()));
                                }));
  r.add(
      CommandRow::main_thread("check_lumzid_report_mtime", {}, [](const Args&, const CallContext&) {
        return Outcome::of(Json(check_lumzid_report_mtime()));
      }));
}

}  // namespace zorvik
