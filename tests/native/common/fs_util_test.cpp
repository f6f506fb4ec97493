// Reading a user's file: regular files only, checked on the open descriptor,
// so a FIFO or a device never blocks or floods the reader.
#include "common/fs_util.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX suffix and creates a fresh directory. The destructor removes the
// whole tree through an error_code, so cleanup never throws, even when the directory holds FIFOs
// or links.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zorvik-fsutil-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

// Each row builds its path lazily inside the loop, so rows share the directory but create their
// own names.
TEST(FsUtil, ReadRegularFileRefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path / name, std::ios::binary) << text;
    return dir.path / name;
  };
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    std::size_t max;
    std::optional<std::string> text;
    std::string error;
  };
  // The size limit is inclusive: 5 bytes pass at a limit of 5, and 6 fail with both numbers in the
  // message. A link to a regular file is followed. FIFOs, links to FIFOs and /dev/zero are refused
  // without reading. A directory and a missing file report the OS error text and number.
  const Case cases[] = {
      {"a regular file", [&] { return write("a.json", "{\"a\":1}\n"); }, 100, "{\"a\":1}\n", ""},
      {"an empty file", [&] { return write("e.json", ""); }, 100, "", ""},
      {"exactly the limit", [&] { return write("l.json", "12345"); }, 5, "12345", ""},
      {"a link to a regular file",
       [&] {
         fs::create_symlink(write("t.json", "x"), dir.path / "link.json");
         return dir.path / "link.json";
       },
       100, "x", ""},
      {"a FIFO nobody writes to",
       [&] {
         ::mkfifo((dir.path / "f.json").c_str(), 0600);
         return dir.path / "f.json";
       },
       100, std::nullopt, "Not a regular file"},
      {"a link to a FIFO",
       [&] {
         ::mkfifo((dir.path / "g").c_str(), 0600);
         fs::create_symlink(dir.path / "g", dir.path / "g.json");
         return dir.path / "g.json";
       },
       100, std::nullopt, "Not a regular file"},
      {"a device without end", [&] { return fs::path("/dev/zero"); }, 100, std::nullopt,
       "Not a regular file"},
      {"a directory", [&] { return dir.path; }, 100, std::nullopt, "Is a directory (os error 21)"},
      {"a missing file", [&] { return dir.path / "missing.json"; }, 100, std::nullopt,
       "No such file or directory (os error 2)"},
      {"over the limit", [&] { return write("big.json", "123456"); }, 5, std::nullopt,
       "File too large: 6 bytes (at most 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // make() runs here, so each row's file exists only once its own case is reached.
    const std::string path = c.make().string();
    FileRead r = read_regular_file(path, c.max);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.error, c.error);
    // read_file takes no limit, so only the rows whose limit does not cut the file are compared
    // with it.
    if (c.max >= 100) {
      EXPECT_EQ(read_file(path), c.text);
    }
  }
}

// An atomic write leaves a fresh regular file at the path, replacing any link rather than writing
// through it, and the rows pin down which mode that file gets.
TEST(FsUtil, AtomicWritesNeverCopyAModeThroughALink) {
  TempDir dir;
  const fs::path target = dir.path / "target.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  // lstat reports the link itself, not its target, and the 07777 mask keeps only the permission
  // and special bits.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  auto is_regular = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    bool private_file;
    unsigned want_mode;
  };
  // A new file gets the requested 0640, and an existing regular file keeps its own 0604 over the
  // request. A replaced link gets the requested 0640, not the target's 0644. The private writer
  // always yields 0600.
  const Case cases[] = {
      {"a new file", [&] { return dir.path / "new.json"; }, false, 0640},
      {"a regular file keeps its mode",
       [&] {
         std::ofstream(dir.path / "kept.json") << "x";
         ::chmod((dir.path / "kept.json").c_str(), 0604);
         return dir.path / "kept.json";
       },
       false, 0604},
      {"a link to a 0644 file",
       [&] {
         fs::create_symlink(target, dir.path / "link.json");
         return dir.path / "link.json";
       },
       false, 0640},
      {"a private file over a 0644 file",
       [&] {
         std::ofstream(dir.path / "open.json") << "x";
         ::chmod((dir.path / "open.json").c_str(), 0644);
         return dir.path / "open.json";
       },
       true, 0600},
      {"a private file over a link to a 0644 file",
       [&] {
         fs::create_symlink(target, dir.path / "plink.json");
         return dir.path / "plink.json";
       },
       true, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = c.make();
    auto err = c.private_file ? atomic_write_private_file(p.string(), "new")
                              : atomic_write_file(p.string(), "new", 0640);
    // A write error stops this row at once, since the checks below would only repeat the failure.
    ASSERT_EQ(err, std::nullopt);
    EXPECT_TRUE(is_regular(p));
    EXPECT_EQ(mode_of(p), c.want_mode);
    EXPECT_EQ(read_file(p.string()), "new");
  }
  // The links were replaced, not written through.
  EXPECT_EQ(read_file(target.string()), "old");
  // The link target keeps its 0644 mode as well as its old contents.
  EXPECT_EQ(mode_of(target), 0644u);
}
