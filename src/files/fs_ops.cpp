#include "files/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

void to_json(Json& j, const DriveInfo& d) {
  j = Json::object();
  j["path"] = d.path;
  j["label"] = d.label;
  j["kind"] = d.kind;
}

void to_json(Json& j, const DirEntry& e) {
  j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
}

namespace {

constexpr const char* kTooShallow =
    "Operation rejected: path is too shallow (system-level directory)";

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// "/a/b" from "/a/b/" (the root stays "/").
std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Joins as a path: no doubled separator after a directory ending in "/".
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Parent and last component of a canonical absolute path; the root has no parent.
bool split_last(const std::string& path, std::string& parent, std::string& name) {
  if (path.size() <= 1) return false;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  parent = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return !name.empty();
}

// Components of a canonical absolute path, the root counting as one.
size_t depth_of(const std::string& canonical) {
  size_t depth = 1;
  for (size_t i = 1; i < canonical.size(); ++i)
    if (canonical[i] != '/' && canonical[i - 1] == '/') ++depth;
  return depth;
}

FsResult<std::string> canonicalize(const std::string& path) {
  if (has_nul(path)) return FsResult<std::string>::fail(os_error_text(EINVAL));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return FsResult<std::string>::fail(os_error_text(errno));
  std::string out(resolved);
  ::free(resolved);
  return FsResult<std::string>::ok(std::move(out));
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId id_of(const struct stat& st) {
  return FileId{st.st_dev, st.st_ino};
}

// Where an entry itself lives, links not followed: its folder canonicalised,
// its own name appended. Only the folder is resolved: a link in the entry's
// place is the link, whether it was there all along or was put there a moment
// ago, and never leads to its target. The same two refusals as the depth
// guard. What the entry was when judged is kept, so that an operation can
// tell when something else has taken its place since.
FsResult<std::string> resolve_shown_path(const std::string& shown);

struct Located {
  std::string path;  // canonical folder + the entry's own name
  bool is_link = false;
  mode_t mode = 0;
  FileId id{};
};
FsResult<Located> locate_entry(const std::string& shown) {
  using R = FsResult<Located>;
  if (has_nul(shown)) return R::fail("Invalid path: " + os_error_text(EINVAL));
  auto on_disk = resolve_shown_path(shown);
  if (!on_disk.value) return R::fail("Invalid path: " + on_disk.error);
  std::string path = strip_trailing_slashes(*on_disk.value);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    // The path names a folder by way of another ("/", "x/..", "x/."): no
    // link can stand in its last place, so the whole path is resolved.
    auto whole = canonicalize(path);
    if (!whole.value) return R::fail("Invalid path: " + whole.error);
    if (!split_last(*whole.value, dir, name)) return R::fail(kTooShallow);
  }
  auto parent = canonicalize(dir);
  if (!parent.value) return R::fail("Invalid path: " + parent.error);
  std::string at = join(*parent.value, name);
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return R::fail("Invalid path: " + os_error_text(errno));
  if (depth_of(at) <= 2) return R::fail(kTooShallow);
  return R::ok(Located{at, S_ISLNK(st.st_mode), st.st_mode, id_of(st)});
}

// Errors of the tree walks besides the system's own numbers.
constexpr int kPathChanged = -1;     // the entry or a folder above it was replaced or moved
constexpr int kHoldsProtected = -2;  // the tree holds the home folder or a user folder

std::string walk_error_text(int e) {
  if (e == kPathChanged)
    return "it or a folder in its path was replaced or moved while this ran; nothing further was "
           "done";
  if (e == kHoldsProtected) return "it holds the home folder or one of its user folders";
  return os_error_text(e);
}

// The home folder and the user folders the user-dirs file names, canonical:
// folders whose loss would take the user's data with them at one click. A
// folder that holds one of them (with HOME at /var/home/user, /var/home holds
// every home on the machine) counts as much as the folder itself.
struct ProtectedFolders {
  std::set<std::string> paths;
  // The folders and every folder above them, by identity: what a walk that
  // meets one of them must not remove or move, whatever name led to it.
  std::set<FileId> holders;
};

// The user folders the user-dirs file names, by key; none without the file.
std::map<std::string, std::string> named_user_dirs(const std::string& home) {
  const std::string file = user_dirs_file();
  if (file.empty()) return {};
  auto text = read_file(file);
  return text ? parse_user_dirs(*text, home) : std::map<std::string, std::string>{};
}

ProtectedFolders protected_folders() {
  ProtectedFolders out;
  std::string home = home_dir();
  if (home.empty()) return out;
  if (auto c = canonicalize(home); c.value) out.paths.insert(*c.value);
  auto dirs = named_user_dirs(home);
  // A user folder no file names (a minimal desktop, a new account without
  // the file) is where the desktop would put it: its usual name under HOME.
  static const std::pair<const char*, const char*> kUsual[] = {
      {"DESKTOP", "Desktop"},     {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
      {"MUSIC", "Music"},         {"PICTURES", "Pictures"},   {"PUBLICSHARE", "Public"},
      {"TEMPLATES", "Templates"}, {"VIDEOS", "Videos"},
  };
  for (const auto& [key, name] : kUsual) dirs.emplace(key, join(home, name));
  for (const auto& [key, dir] : dirs)
    if (auto c = canonicalize(dir); c.value) out.paths.insert(*c.value);
  for (const auto& path : out.paths) {
    for (size_t end = 0; end != std::string::npos;) {
      end = path.find('/', end + 1);
      std::string prefix = end == std::string::npos ? path : path.substr(0, end);
      struct stat st;
      if (::lstat(prefix.c_str(), &st) == 0) out.holders.insert(id_of(st));
    }
  }
  return out;
}

std::optional<std::string> refuse_protected(const std::string& canonical,
                                            const ProtectedFolders& prot) {
  if (prot.paths.count(canonical))
    return "Operation rejected: " + canonical + " is the home folder or one of its user folders";
  const std::string below = canonical + "/";
  for (const auto& p : prot.paths)
    if (p.rfind(below, 0) == 0)
      return "Operation rejected: " + canonical +
             " holds the home folder or one of its user folders";
  return std::nullopt;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

int open_dir(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the folder at the canonical path `path` one component at a time from
// the root, never following a link. The path was resolved a moment before;
// a component that is no longer a real folder (swapped for a link since) ends
// the walk with kPathChanged instead of leading where the link points. The
// descriptor pins the folder: renames after this cannot redirect what is done
// through it. Answers 0 and the descriptor in `out`, else the error.
int open_dir_exact(const std::string& path, Fd& out) {
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  for (size_t pos = 1; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    int next = ::openat(dir.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ELOOP || errno == ENOTDIR ? kPathChanged : errno;
    dir.reset(next);
  }
  out.reset(dir.fd);
  dir.fd = -1;
  return 0;
}

// The folder holding the entry at the canonical location `path`, opened
// exactly, and the entry's name in it.
struct Anchor {
  Fd dir;
  std::string name;
};
int anchor(const std::string& path, Anchor& out) {
  std::string parent;
  if (!split_last(path, parent, out.name)) return EINVAL;
  return open_dir_exact(parent, out.dir);
}

// 0 when the entry `name` of the open folder `dir_fd` is still the one with
// identity `expect`, kPathChanged when something else has taken its place or
// it is gone. What was found is left in `seen`.
int same_entry(int dir_fd, const std::string& name, const FileId& expect, struct stat& seen) {
  if (::fstatat(dir_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kPathChanged : errno;
  return id_of(seen) == expect ? 0 : kPathChanged;
}

// A failure to open, as the entry `expect` named: a link where a folder or
// file was opened without following links, or a folder where a link was
// read, means the entry was swapped since it was judged.
int swapped_if(const FileId* expect, int e) {
  return expect && (e == ELOOP || e == ENOTDIR || e == EINVAL || e == EISDIR) ? kPathChanged : e;
}

bool same_kind(const struct stat& a, const struct stat& b) {
  return id_of(a) == id_of(b) && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// The error of an act on `name` of `dir_fd`, judged a moment before as
// `judged`. The system's answer to an entry swapped in between says only what
// it met, not why: kPathChanged instead when the answer cannot be about the
// entry judged (a folder that is no folder, a file or link that is a folder,
// a link that is none), or when the entry is indeed gone or another one
// (an emptied folder that holds things again, or went missing), else the
// error as it was. An entry swapped back and forth may be in its place again
// by the time it is looked at, so the answer itself is trusted first.
int swapped_since(int dir_fd, const std::string& name, const struct stat& judged, int e) {
  if (e == kPathChanged) return e;
  const bool contradicts = S_ISDIR(judged.st_mode)   ? e == ENOTDIR || e == ELOOP
                           : S_ISLNK(judged.st_mode) ? e == EINVAL || e == EISDIR || e == ENOTDIR
                                                     : e == ELOOP || e == EISDIR || e == ENOTDIR;
  if (contradicts) return kPathChanged;
  if (e != ENOENT && e != ENOTEMPTY) return e;
  struct stat now;
  if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kPathChanged : e;
  return same_kind(now, judged) ? e : kPathChanged;
}

// Entry names of the open directory `fd` (the descriptor stays open), or errno.
int read_names(int fd, std::vector<std::string>& names) {
  int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    int e = errno;
    ::close(dup_fd);
    return e;
  }
  ::rewinddir(dir);
  int err = 0;
  for (;;) {
    errno = 0;
    // readdir is safe here: the stream belongs to this call alone.
    dirent* ent = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
    if (!ent) {
      err = errno;
      break;
    }
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    names.emplace_back(ent->d_name);
  }
  ::closedir(dir);
  return err;
}

// Opens the folder above `fd`, which must be `above`, the folder the walk
// came down from: a tree moved elsewhere meanwhile ends the walk.
int open_above(int fd, const struct stat& above, Fd& out) {
  Fd up(::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (up.fd < 0) return errno;
  struct stat st;
  if (::fstat(up.fd, &st) != 0) return errno;
  if (st.st_dev != above.st_dev || st.st_ino != above.st_ino) return kPathChanged;
  out.reset(up.fd);
  up.fd = -1;
  return 0;
}

// One folder of a walk: its entries read on the way in, the next to visit,
// its own name and identity (to recognise it on the way back up).
struct WalkLevel {
  std::vector<std::string> names;
  size_t next = 0;
  std::string name;
  struct stat st {};
  struct stat out_st {};  // the copy's folder, for copies
};

// Removes `name` of `dir_fd` when it is no folder: 0 when removed, EISDIR
// for a folder, else the error.
int unlink_entry(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return 0;
  int e = errno;
  // Some file systems answer EPERM for a folder; for anything else it is a
  // real refusal (a sticky folder, an immutable file).
  struct stat st;
  if (e == EPERM && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return EISDIR;
  return e;
}

// Removes `name` in `parent_fd` and, for a folder, everything below it. Links
// are removed, never followed; each folder is opened without following a
// link. The walk keeps one folder open at a time, whatever the depth, and
// climbs back through "..", checked against the folder it came from. A
// folder in `keep` (by identity) is never entered: the walk stops there.
// With `expect`, `name` must still be that entry (a folder is then entered
// without first being tried as a file): anything else in its place stops the
// removal with kPathChanged.
int remove_tree(int parent_fd, const std::string& name, const std::set<FileId>* keep = nullptr,
                const FileId* expect = nullptr) {
  struct stat top_st {};
  if (expect) {
    if (::fstatat(parent_fd, name.c_str(), &top_st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? kPathChanged : errno;
    if (!(id_of(top_st) == *expect)) return kPathChanged;
    if (!S_ISDIR(top_st.st_mode)) {
      // Gone a moment after it was seen is moved, whatever stands there when
      // looked at again: a new link may even reuse the old one's inode.
      int e = unlink_entry(parent_fd, name);
      if (e == ENOENT) return kPathChanged;
      return swapped_since(parent_fd, name, top_st, swapped_if(expect, e));
    }
  } else if (int e = unlink_entry(parent_fd, name); e != EISDIR) {
    return e;
  }
  std::vector<WalkLevel> levels;
  Fd cur;
  // Enters the folder `n` of `at`, which was judged `judged` (with no
  // judgement, the walk's own top when nothing is expected).
  auto enter = [&](int at, const std::string& n, const struct stat* judged) -> int {
    Fd dir(::openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
      int e = levels.empty() ? swapped_if(expect, errno) : errno;
      if (judged && e == ENOENT) return kPathChanged;  // judged there a moment ago
      return judged ? swapped_since(at, n, *judged, e) : e;
    }
    WalkLevel level;
    level.name = n;
    if (::fstat(dir.fd, &level.st) != 0) return errno;
    if (judged && !same_kind(level.st, *judged)) return kPathChanged;
    if (keep && keep->count(id_of(level.st))) return kHoldsProtected;
    if (int e = read_names(dir.fd, level.names)) return e;
    levels.push_back(std::move(level));
    cur.reset(dir.fd);
    dir.fd = -1;
    return 0;
  };
  if (int e = enter(parent_fd, name, expect ? &top_st : nullptr)) return e;
  // Removes the emptied folder `done` of `at` (open as `emptied`), as long as
  // it is still the one the walk emptied: a folder swapped in for it is left
  // as it is. "Not empty" while the walk's own folder is empty was said of
  // another folder, even if the swap is undone by the time it is looked at.
  auto remove_emptied = [&](int at, const std::string& done, const struct stat& st,
                            int emptied) -> int {
    struct stat now;
    if (::fstatat(at, done.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? kPathChanged : errno;
    if (!same_kind(now, st)) return kPathChanged;
    if (::unlinkat(at, done.c_str(), AT_REMOVEDIR) == 0) return 0;
    const int e = errno;
    // It was there, the folder the walk emptied, a moment ago: gone now means
    // moved, even when a swap puts it back before it is looked at again.
    if (e == ENOENT) return kPathChanged;
    if (e == ENOTEMPTY) {
      // The walk may hold it as a path only (climbed to through ".."): read
      // it through a descriptor of its own.
      Fd readable(::openat(emptied, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::vector<std::string> left;
      if (readable.fd >= 0 && read_names(readable.fd, left) == 0 && left.empty())
        return kPathChanged;
    }
    return swapped_since(at, done, st, e);
  };
  for (;;) {
    WalkLevel& top = levels.back();
    if (top.next < top.names.size()) {
      const std::string child = top.names[top.next++];
      struct stat cst;
      if (::fstatat(cur.fd, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? kPathChanged : errno;
      if (!S_ISDIR(cst.st_mode)) {
        if (int e = unlink_entry(cur.fd, child))
          return e == ENOENT ? kPathChanged : swapped_since(cur.fd, child, cst, e);
        continue;
      }
      if (int e = enter(cur.fd, child, &cst)) return e;
      continue;
    }
    const std::string done = top.name;
    const struct stat done_st = top.st;
    Fd emptied(cur.fd);
    cur.fd = -1;
    if (levels.size() == 1) return remove_emptied(parent_fd, done, done_st, emptied.fd);
    if (int e = open_above(emptied.fd, levels[levels.size() - 2].st, cur)) return e;
    if (int e = remove_emptied(cur.fd, done, done_st, emptied.fd)) return e;
    levels.pop_back();
  }
}

int copy_file_data(int in, int out) {
  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += w;
    }
  }
}

// Copies the entry `name` of `src_fd`, which is no folder, to the new entry
// `dst_name` of `dst_fd`: a regular file with its contents and permission
// bits, a symbolic link as a link. FIFOs, devices and sockets hold no data to
// copy and would hang or fail the copy; they are skipped and counted.
int copy_leaf(int src_fd, const std::string& name, const struct stat& st, int dst_fd,
              const std::string& dst_name, size_t& skipped) {
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlinkat(src_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    target[static_cast<size_t>(n)] = '\0';
    if (::symlinkat(target.data(), dst_fd, dst_name.c_str()) != 0) return errno;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    ++skipped;
    return 0;
  }
  Fd in(::openat(src_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return errno;
  struct stat in_st;
  if (::fstat(in.fd, &in_st) != 0) return errno;
  if (!(id_of(in_st) == id_of(st))) return kPathChanged;
  if (!S_ISREG(in_st.st_mode)) {
    ++skipped;
    return 0;
  }
  Fd out(::openat(dst_fd, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (out.fd < 0) return errno;
  if (int e = copy_file_data(in.fd, out.fd)) return e;
  if (::fchmod(out.fd, in_st.st_mode & 07777) != 0) return errno;
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return errno;
  return 0;
}

// Copies `name` of `src_fd` to the new entry `dst_name` of `dst_fd`: files
// and links as copy_leaf does, folders with everything below them. Nothing
// is ever replaced: the destination entry must not exist yet. Like
// remove_tree, the walk holds one folder of each tree open at a time and
// climbs back through checked "..". The copy's own top folder is never
// copied into itself, should it turn up inside the source. With `expect`,
// `name` must still be that entry, as for remove_tree.
int copy_entry(int src_fd, const std::string& name, int dst_fd, const std::string& dst_name,
               size_t& skipped, const FileId* expect = nullptr) {
  struct stat st;
  if (::fstatat(src_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return expect && errno == ENOENT ? kPathChanged : errno;
  if (expect && !(id_of(st) == *expect)) return kPathChanged;
  if (!S_ISDIR(st.st_mode)) {
    int e = swapped_if(expect, copy_leaf(src_fd, name, st, dst_fd, dst_name, skipped));
    return expect ? swapped_since(src_fd, name, st, e) : e;
  }

  std::vector<WalkLevel> levels;
  Fd in, out;
  // Enters the folder `in_name` of `in_at`, judged `judged` a moment before.
  auto enter = [&](int in_at, const std::string& in_name, const struct stat& judged, int out_at,
                   const std::string& out_name) -> int {
    Fd i(::openat(in_at, in_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (i.fd < 0) {
      int e = levels.empty() ? swapped_if(expect, errno) : errno;
      return levels.empty() && !expect ? e : swapped_since(in_at, in_name, judged, e);
    }
    WalkLevel level;
    level.name = in_name;
    if (::fstat(i.fd, &level.st) != 0) return errno;
    if (!same_kind(level.st, judged)) return kPathChanged;
    // The owner keeps write access while the copy fills the folder.
    if (::mkdirat(out_at, out_name.c_str(), (level.st.st_mode & 0777) | 0700) != 0) return errno;
    Fd o(::openat(out_at, out_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (o.fd < 0) return errno;
    if (::fstat(o.fd, &level.out_st) != 0) return errno;
    if (int e = read_names(i.fd, level.names)) return e;
    levels.push_back(std::move(level));
    in.reset(i.fd);
    i.fd = -1;
    out.reset(o.fd);
    o.fd = -1;
    return 0;
  };
  if (int e = enter(src_fd, name, st, dst_fd, dst_name)) return e;
  const FileId copy_top = id_of(levels.front().out_st);
  for (;;) {
    WalkLevel& top = levels.back();
    if (top.next < top.names.size()) {
      const std::string child = top.names[top.next++];
      struct stat cst;
      if (::fstatat(in.fd, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? kPathChanged : errno;
      if (!S_ISDIR(cst.st_mode)) {
        if (int e = copy_leaf(in.fd, child, cst, out.fd, child, skipped))
          return swapped_since(in.fd, child, cst, e);
        continue;
      }
      if (id_of(cst) == copy_top) continue;
      if (int e = enter(in.fd, child, cst, out.fd, child)) return e;
      continue;
    }
    if (levels.size() == 1) return 0;
    const WalkLevel& above = levels[levels.size() - 2];
    if (int e = open_above(in.fd, above.st, in)) return e;
    // The copy's folders are climbed the same way, checked against their own identities.
    if (int e = open_above(out.fd, above.out_st, out)) return e;
    levels.pop_back();
  }
}

// Renames `from` in `from_dir` to `to` in `to_dir` without ever replacing
// what is at the destination.
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test, then rename (a narrow race only).
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return errno;
  return 0;
}

// The error of rename_no_replace for the entry `from` of `from_dir`, found a
// moment before as `judged`, moving into the open folder `to_dir`. Both
// folders are held open, so a name that is missing is the entry's: it was
// there a moment ago, and something took it away or is swapping it in two
// steps (its folder aside, a link in its place). Only a destination folder
// that was itself removed meanwhile leaves the system's words.
int rename_error(int from_dir, const std::string& from, const struct stat& judged, int to_dir,
                 int e) {
  if (e == ENOENT) {
    struct stat to;
    if (::fstat(to_dir, &to) == 0 && to.st_nlink == 0) return e;
    return kPathChanged;
  }
  return swapped_since(from_dir, from, judged, e);
}

// The refusal of an entry that turned out, by identity, to be a protected
// folder or one that holds one, though its path did not say so.
std::optional<std::string> refuse_by_identity(const Anchor& at, const std::string& shown,
                                              const ProtectedFolders& prot) {
  struct stat st;
  if (::fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode) && prot.holders.count(id_of(st)))
    return "Operation rejected: " + shown + " holds the home folder or one of its user folders";
  return std::nullopt;
}

bool exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

locale_t lower_locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Lower-case form of valid UTF-8 text, character by character.
std::string lower_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = lower_locale();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 0x6) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c >> 4) == 0xe) {
      cp = c & 0x0f;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    if (i + len > s.size()) break;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += len;
    if (loc)
      cp = static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    else if (cp < 0x80)
      cp = static_cast<uint32_t>(std::tolower(static_cast<int>(cp)));
    utf8::append(out, cp);
  }
  return out;
}

bool is_dir_following(const std::string& path) {
  struct stat st;
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths reach the page as text: a name that is not UTF-8 travels with U+FFFD
// in place of its invalid bytes, and so comes back unable to name its entry.
// A path that holds U+FFFD is therefore matched against the disk, one
// component at a time: a component is the one entry of its folder that shows
// as it. Where several entries show as the same text (a name holding U+FFFD
// itself beside a name that is not UTF-8, or two names differing only in
// invalid bytes) the page cannot have told them apart, so the path is
// refused rather than taken to one of them that may not be the one the user
// saw. A component no entry matches stays as sent, and the command then fails
// as for any missing path.
FsResult<std::string> resolve_shown_path(const std::string& shown) {
  using R = FsResult<std::string>;
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (shown.find(kReplacement) == std::string::npos) return R::ok(shown);
  std::string out;
  for (size_t pos = 0; pos <= shown.size();) {
    size_t end = shown.find('/', pos);
    if (end == std::string::npos) end = shown.size();
    std::string part = shown.substr(pos, end - pos);
    if (part.find(kReplacement) != std::string::npos) {
      std::vector<std::string> matches;
      Fd dir(open_dir(out.empty() ? "." : out));
      std::vector<std::string> names;
      if (dir.fd >= 0 && read_names(dir.fd, names) == 0)
        for (auto& name : names)
          if (utf8::decode_lossy(name) == part) matches.push_back(std::move(name));
      if (matches.size() > 1)
        return R::fail("several entries of " + utf8::decode_lossy(out.empty() ? "." : out) +
                       " are shown as \"" + part +
                       "\" (names that are not valid UTF-8 look alike); give them distinct names "
                       "with another program first");
      if (matches.size() == 1) part = matches.front();
    }
    out += part;
    if (end < shown.size()) out += '/';
    pos = end + 1;
  }
  return R::ok(std::move(out));
}

}  // namespace

std::map<std::string, std::string> parse_user_dirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 4) != "XDG_") continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq < 8 || line.substr(eq - 4, 4) != "_DIR") continue;
    std::string key(line.substr(4, eq - 8));
    std::string_view rest = line.substr(eq + 1);
    if (rest.empty() || rest.front() != '"') continue;
    std::string value;
    bool closed = false;
    size_t i = 1;
    for (; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (c == '"') {
        closed = true;
        ++i;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    bool trailing_ok = true;
    for (; i < rest.size(); ++i)
      if (rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r') trailing_ok = false;
    if (!trailing_ok || has_nul(value)) continue;
    std::string dir;
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      if (home.empty()) continue;
      dir = home + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      dir = value;
    } else {
      continue;
    }
    out[key] = dir;
  }
  return out;
}

std::string user_dirs_file() {
  const auto xdg = env_value("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/') return join(*xdg, "user-dirs.dirs");
  std::string home = home_dir();
  if (home.empty()) return {};
  return join(join(home, ".config"), "user-dirs.dirs");
}

std::vector<DriveInfo> list_drives() {
  static const struct {
    const char* key;
    const char* label;
    const char* kind;
  } kDirs[] = {
      {"DESKTOP", "Desktop", "desktop"},
      {"DOWNLOAD", "Downloads", "downloads"},
      {"DOCUMENTS", "Documents", "documents"},
      {"PICTURES", "Pictures", "pictures"},
      {"MUSIC", "Music", "music"},
      {"VIDEOS", "Videos", "videos"},
  };
  std::vector<DriveInfo> out;
  std::string home = home_dir();
  const auto named = named_user_dirs(home);
  for (const auto& d : kDirs) {
    auto it = named.find(d.key);
    if (it == named.end() || !is_dir_following(it->second)) continue;
    out.push_back({utf8::decode_lossy(it->second), d.label, d.kind});
  }
  if (!home.empty()) out.push_back({utf8::decode_lossy(home), "Home", "home"});
  if (exists_nofollow("/")) out.push_back({"/", "Root (/)", "root"});
  return out;
}

void sort_dir_entries(std::vector<DirEntry>& entries) {
  if (entries.size() < 2) return;
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_utf8(entries[i].name), i);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return keys[a].first < keys[b].first;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

FsResult<std::vector<DirEntry>> list_directory(const std::string& path) {
  using R = FsResult<std::vector<DirEntry>>;
  auto on_disk = resolve_shown_path(path);
  if (!on_disk.value) return R::fail("Cannot read directory: " + on_disk.error);
  if (!is_dir_following(*on_disk.value)) return R::fail("Not a directory: " + path);
  Fd dir(open_dir(*on_disk.value));
  if (dir.fd < 0) return R::fail("Cannot read directory: " + os_error_text(errno));
  std::vector<std::string> names;
  if (int e = read_names(dir.fd, names); e && names.empty())
    return R::fail("Cannot read directory: " + os_error_text(e));
  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry e;
    e.name = utf8::decode_lossy(name);
    e.path = utf8::decode_lossy(join(path, name));
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = static_cast<uint64_t>(st.st_size);
    entries.push_back(std::move(e));
  }
  sort_dir_entries(entries);
  return R::ok(std::move(entries));
}

FsResult<std::string> guard_path_depth(const std::string& path) {
  auto c = canonicalize(path);
  if (!c.value) return FsResult<std::string>::fail("Invalid path: " + c.error);
  if (depth_of(*c.value) <= 2) return FsResult<std::string>::fail(kTooShallow);
  return c;
}

std::optional<std::string> fs_delete(const std::string& path) {
  auto at = locate_entry(path);
  if (!at.value) return at.error;
  const ProtectedFolders prot = protected_folders();
  if (auto refused = refuse_protected(at.value->path, prot)) return refused;
  // From here on the entry is reached through its folder's descriptor only,
  // so a folder of the path swapped for a link cannot redirect the removal,
  // and it must still be the entry judged above: a link is removed alone,
  // and a folder that has become a link (or the reverse) is left as it is.
  Anchor where;
  if (int e = anchor(at.value->path, where)) return "Delete failed: " + walk_error_text(e);
  if (auto refused = refuse_by_identity(where, at.value->path, prot)) return refused;
  if (int e = remove_tree(where.dir.fd, where.name, &prot.holders, &at.value->id))
    return "Delete failed: " + walk_error_text(e);
  return std::nullopt;
}

std::optional<std::string> fs_rename(const std::string& path, const std::string& new_name) {
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find('/') != std::string::npos || has_nul(new_name))
    return "Rename failed: a name must not be empty, \".\" or \"..\", nor hold \"/\"";
  // A link is renamed itself, in its own folder; its target stays as it is.
  auto at = locate_entry(path);
  if (!at.value) return at.error;
  const ProtectedFolders prot = protected_folders();
  if (auto refused = refuse_protected(at.value->path, prot)) return refused;
  std::string parent, name;
  if (!split_last(at.value->path, parent, name)) return std::string("No parent directory");
  std::string dest = join(parent, new_name);
  if (dest == at.value->path) return std::nullopt;
  Anchor where;
  if (int e = anchor(at.value->path, where)) return "Rename failed: " + walk_error_text(e);
  if (auto refused = refuse_by_identity(where, at.value->path, prot)) return refused;
  struct stat judged;
  if (int e = same_entry(where.dir.fd, where.name, at.value->id, judged))
    return "Rename failed: " + walk_error_text(e);
  if (int e = rename_no_replace(where.dir.fd, where.name, where.dir.fd, new_name)) {
    if (e == EEXIST) return "Rename failed: " + utf8::decode_lossy(dest) + " already exists";
    return "Rename failed: " +
           walk_error_text(rename_error(where.dir.fd, where.name, judged, where.dir.fd, e));
  }
  return std::nullopt;
}

std::optional<std::string> fs_paste(const std::string& action, const std::string& src_path,
                                    const std::string& target_dir) {
  auto src = locate_entry(src_path);
  if (!src.value) return src.error;
  auto target_on_disk = resolve_shown_path(target_dir);
  if (!target_on_disk.value) return "Invalid target directory: " + target_on_disk.error;
  auto target = canonicalize(*target_on_disk.value);
  if (!target.value) return "Invalid target directory: " + target.error;
  if (depth_of(*target.value) <= 2)
    return std::string("Operation rejected: target is a system-level directory");
  if (!is_dir_following(*target.value))
    return "Invalid target directory: " + os_error_text(ENOTDIR);
  std::string src_parent, name;
  if (!split_last(src.value->path, src_parent, name)) return std::string("Invalid source path");
  const std::string& from = src.value->path;
  const std::string dest = join(*target.value, name);

  // Both ends are reached through descriptors opened without following a
  // link, so neither can be redirected once checked.
  auto open_ends = [&](Anchor& from_at, Fd& to_dir) -> int {
    if (int e = anchor(from, from_at)) return e;
    return open_dir_exact(*target.value, to_dir);
  };

  if (action == "cut") {
    if (dest == from) return std::nullopt;  // moved onto itself: nothing to do
    const ProtectedFolders prot = protected_folders();
    if (auto refused = refuse_protected(from, prot)) return refused;
    if (dest.rfind(from + "/", 0) == 0) return "Move failed: a folder cannot be moved into itself";
    Anchor from_at;
    Fd to_dir;
    if (int e = open_ends(from_at, to_dir)) return "Move failed: " + walk_error_text(e);
    if (auto refused = refuse_by_identity(from_at, from, prot)) return refused;
    struct stat judged;
    if (int e = same_entry(from_at.dir.fd, name, src.value->id, judged))
      return "Move failed: " + walk_error_text(e);
    int e = rename_no_replace(from_at.dir.fd, name, to_dir.fd, name);
    if (e == 0) return std::nullopt;
    if (e == EEXIST) return "Move failed: " + utf8::decode_lossy(dest) + " already exists";
    if (e != EXDEV)
      return "Move failed: " +
             walk_error_text(rename_error(from_at.dir.fd, name, judged, to_dir.fd, e));
    // Another file system: copy, and remove the source only once the whole
    // copy stands; a copy that failed or left something out is taken back.
    size_t skipped = 0;
    int ce = copy_entry(from_at.dir.fd, name, to_dir.fd, name, skipped, &src.value->id);
    if (ce == EEXIST) return "Move failed: " + utf8::decode_lossy(dest) + " already exists";
    if (ce != 0 || skipped != 0) {
      // Only what this copy created is taken back.
      remove_tree(to_dir.fd, name);
      if (ce != 0) return "Move failed: " + walk_error_text(ce);
      return "Move failed: " + utf8::decode_lossy(from) +
             " holds special files (FIFOs, devices or sockets) that cannot be moved to another "
             "file system; nothing was moved";
    }
    if (int re = remove_tree(from_at.dir.fd, name, &prot.holders, &src.value->id))
      return "Move failed: copied, but the source could not be removed: " + walk_error_text(re);
    return std::nullopt;
  }
  if (action == "copy") {
    if (dest == from || dest.rfind(from + "/", 0) == 0)
      return "Copy failed: the destination is the source itself or lies inside it";
    const mode_t mode = src.value->mode;
    const char* failed = S_ISDIR(mode) ? "Copy dir failed: " : "Copy failed: ";
    if (!S_ISDIR(mode) && !S_ISREG(mode) && !S_ISLNK(mode))
      return std::string(failed) + utf8::decode_lossy(from) +
             " is not a regular file, folder or link";
    Anchor from_at;
    Fd to_dir;
    if (int e = open_ends(from_at, to_dir)) return failed + walk_error_text(e);
    struct stat existing;
    if (::fstatat(to_dir.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
      return failed + utf8::decode_lossy(dest) + " already exists";
    size_t skipped = 0;
    int ce = copy_entry(from_at.dir.fd, name, to_dir.fd, name, skipped, &src.value->id);
    if (ce != 0) return failed + walk_error_text(ce);
    return std::nullopt;
  }
  return "Unknown action: " + action;
}

std::optional<std::string> show_in_folder(const std::string& path) {
  constexpr const char* kFailed = "Failed to open file manager: ";
  if (has_nul(path)) return kFailed + os_error_text(EINVAL);
  auto on_disk = resolve_shown_path(path);
  if (!on_disk.value) return kFailed + on_disk.error;
  std::string target = *on_disk.value;
  if (!is_dir_following(target)) {
    std::string p = strip_trailing_slashes(target);
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) target = slash == 0 ? "/" : p.substr(0, slash);
  }
  // Only an absolute path goes to the desktop: it cannot read as an option.
  if (target.empty() || target.front() != '/') return kFailed + os_error_text(EINVAL);
  if (auto err = spawn_detached({"xdg-open", target})) return kFailed + os_error_text(*err);
  return std::nullopt;
}

}  // namespace zorvik
