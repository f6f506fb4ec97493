// Pasted images become private files in the program's temporary folder.
#include "pasted_images/pasted_images.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "common/base64.hpp"
#include "support/file_util.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

class PastedImagesTest : public ::testing::Test {
 protected:
  fs::path tmp;
  fs::path base;  // the program's own folder in it
  std::string old_tmpdir;
  bool had_tmpdir = false;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-images-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    if (const char* t = getenv("TMPDIR")) {
      had_tmpdir = true;
      old_tmpdir = t;
    }
    setenv("TMPDIR", tmp.c_str(), 1);
    runtime.emplace("XDG_RUNTIME_DIR", nullptr);
    base = tmp / ("zorvik-cli-" + std::to_string(getuid()));
  }
  std::optional<testing::ScopedEnv> runtime;
  void TearDown() override {
    runtime.reset();
    if (had_tmpdir)
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(tmp);
  }
};

using testing::slurp;

TEST_F(PastedImagesTest, WritesPrivateFilesWithCountedNames) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  auto a =
      save_clipboard_image(base64_encode(reinterpret_cast<const uint8_t*>(png.data()), 8), "png");
  auto b = save_clipboard_image("", "webp");
  ASSERT_TRUE(a.path) << a.error;
  ASSERT_TRUE(b.path) << b.error;
  const std::string dir = (base / "pasted-images").string();
  EXPECT_EQ(pasted_images_dir(), dir);
  std::smatch ma, mb;
  const std::regex name(dir + R"(/clip-(\d+)-(\d+)-(\d+)\.(png|webp))");
  ASSERT_TRUE(std::regex_match(*a.path, ma, name)) << *a.path;
  ASSERT_TRUE(std::regex_match(*b.path, mb, name)) << *b.path;
  EXPECT_EQ(ma[2], std::to_string(getpid()));
  EXPECT_EQ(std::stoull(mb[3]), std::stoull(ma[3]) + 1) << "back to back: counters n and n + 1";
  EXPECT_EQ(slurp(*a.path), png);
  EXPECT_EQ(fs::file_size(*b.path), 0u) << "empty Base64 is an empty image";

  struct stat st;
  ASSERT_EQ(stat(a.path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PastedImagesTest, RefusesInOrder) {
  struct Case {
    std::string data;
    std::string ext;
    std::string error;
  };
  const Case cases[] = {
      {"aGk=", "PNG", "Unsupported image extension: PNG"},
      {"not base64", "svg", "Unsupported image extension: svg"},
      {"aGk", "png", "base64 decode: Invalid input length."},
      {"data:image/png;base64,aGk=", "jpg", "base64 decode: Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = save_clipboard_image(c.data, c.ext);
    EXPECT_FALSE(r.path);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(fs::exists(base)) << "a refused image created the folder";
}

TEST_F(PastedImagesTest, SizeLimitIsInclusive) {
  std::vector<uint8_t> big(kMaxImageBytes, 0x5a);
  auto exact = save_clipboard_image(base64_encode(big.data(), big.size()), "bmp");
  ASSERT_TRUE(exact.path) << exact.error;
  EXPECT_EQ(fs::file_size(*exact.path), kMaxImageBytes);
  big.push_back(0);
  auto over = save_clipboard_image(base64_encode(big.data(), big.size()), "bmp");
  EXPECT_FALSE(over.path);
  EXPECT_EQ(over.error, "Image too large: 26214401 bytes (max 26214400)");
}

// A disk that fills up part way through (here a file size limit, which stops
// the write where a full disk would) leaves nothing behind: neither the cut-off
// image nor the part written so far. The next image, once there is room,
// is the folder's only file.
TEST_F(PastedImagesTest, AFailedWriteLeavesNoFile) {
  const fs::path dir = base / "pasted-images";
  std::vector<uint8_t> image(200000, 0x42);
  const std::string data = base64_encode(image.data(), image.size());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a child, so that the limit binds it alone.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      65536, 65536
    };
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    auto r = save_clipboard_image(data, "png");
    if (r.path) _exit(4);
    if (r.error.rfind("write image bytes: File too large", 0) != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit, 4: saved anyway, 5: another error";
  ASSERT_TRUE(fs::is_directory(dir));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);

  auto saved = save_clipboard_image(data, "png");
  ASSERT_TRUE(saved.path) << saved.error;
  EXPECT_EQ(fs::file_size(*saved.path), image.size());
  left.clear();
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{fs::path(*saved.path).filename()});
}

TEST_F(PastedImagesTest, ALinkInPlaceOfTheFolderIsRefused) {
  fs::create_directories(base);
  chmod(base.c_str(), 0700);
  fs::create_directories(tmp / "victim");
  fs::create_directory_symlink(tmp / "victim", base / "pasted-images");
  auto r = save_clipboard_image("aGk=", "gif");
  EXPECT_FALSE(r.path);
  EXPECT_EQ(r.error.rfind("mkdir: ", 0), 0u) << r.error;
  EXPECT_TRUE(fs::is_empty(tmp / "victim"));
}

TEST_F(PastedImagesTest, AnotherAccountsFolderIsNotInTheWay) {
  // What another account made under the shared name (mode 0755, theirs).
  fs::create_directories(tmp / "zorvik-cli" / "pasted-images");
  chmod((tmp / "zorvik-cli").c_str(), 0755);
  if (getuid() == 0) {  // as root the folder can really be another account's
    EXPECT_EQ(chown((tmp / "zorvik-cli").c_str(), 65534, 65534), 0);
    EXPECT_EQ(chown((tmp / "zorvik-cli" / "pasted-images").c_str(), 65534, 65534), 0);
  }
  auto r = save_clipboard_image("aGk=", "png");
  ASSERT_TRUE(r.path) << r.error;
  EXPECT_EQ(r.path->rfind((base / "pasted-images").string() + "/", 0), 0u) << *r.path;
  EXPECT_TRUE(fs::is_empty(tmp / "zorvik-cli" / "pasted-images"));
}

// Someone else made the usual folder first, under the name anyone can
// predict: the image is still saved, privately, in a folder of this user's
// alone, and nothing goes into what is in the way.
TEST_F(PastedImagesTest, AUsualFolderHeldBySomeoneElseIsLeftAlone) {
  struct Case {
    const char* what;
    bool root_only;
    std::function<void()> occupy;
    fs::path untouched;  // stays empty
  };
  const Case cases[] = {
      {"a link to a folder elsewhere", false,
       [&] {
         fs::create_directories(tmp / "victim");
         fs::create_directory_symlink(tmp / "victim", base);
       },
       tmp / "victim"},
      {"another account's folder", true,
       [&] {
         fs::create_directories(base);
         chmod(base.c_str(), 0777);  // open to this account too: still not used
         ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
       },
       base},
  };
  for (const auto& c : cases) {
    if (c.root_only && getuid() != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp);
    c.occupy();
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    auto r = save_clipboard_image(
        base64_encode(reinterpret_cast<const uint8_t*>(png.data()), png.size()), "png");
    ASSERT_TRUE(r.path) << r.error;
    EXPECT_EQ(slurp(*r.path), png);
    const fs::path folder = fs::path(*r.path).parent_path();
    EXPECT_EQ(folder.filename().string(), "pasted-images");
    EXPECT_EQ(folder.parent_path().parent_path().string(), tmp.string());
    EXPECT_EQ(folder.parent_path().filename().string().rfind(base.filename().string() + "-", 0), 0u)
        << *r.path;
    struct stat st;
    ASSERT_EQ(lstat(folder.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(c.untouched));
    // The next image goes beside the first.
    auto again = save_clipboard_image("aGk=", "gif");
    ASSERT_TRUE(again.path) << again.error;
    EXPECT_EQ(fs::path(*again.path).parent_path().string(), folder.string());
  }
}

}  // namespace
}  // namespace zorvik
