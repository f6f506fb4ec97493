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

// Creates a unique folder under /tmp for one test and removes the whole tree when it goes out of
// scope.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zorvik-fsutil-XXXXXX";
    // mkdtemp fills in the six X's in place, so the template has to be a writable array rather
    // than a string literal.
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(FsUtil, ReadRegularFileRefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path / name, std::ios::binary) << text;
    return dir.path / name;
  };
  // `make` builds its file only when called in the loop, `text` is nullopt when the read is
  // refused, and `error` is empty on success.
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    std::size_t max;
    std::optional<std::string> text;
    std::string error;
  };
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
    // Labels any failure below with the case's description.
    SCOPED_TRACE(c.what);
    const std::string path = c.make().string();
    FileRead r = read_regular_file(path, c.max);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.error, c.error);
    // read_file takes no limit, so it is compared only in cases with the 100-byte limit; the
    // 5-byte cases would depend on the limit.
    if (c.max >= 100) {
      EXPECT_EQ(read_file(path), c.text);
    }
  }
}
