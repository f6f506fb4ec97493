// The files the asset scheme opens, in a real temporary folder.
#include "app_window/asset_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zorvik::shell {
namespace {

namespace fs = std::filesystem;

std::string asset_uri(const std::string& path) {
  std::string out = "asset://localhost/";
  for (char c : path) {
    if (c == '/')
      out += "%2F";
    else if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

class AssetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so tmpl names the new folder afterwards; a null result
    // stops the setup before any entry is made.
    char tmpl[] = "/tmp/zorvik-asset-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    // 256 bytes, which the open test expects as the file's size and as the count pread returns.
    std::ofstream(dir / "wall paper.png", std::ios::binary) << std::string(256, 'w');
    std::ofstream(dir / "notes.txt") << "secret";
    // Image-named entries that are not regular files follow: a symlink to text, a FIFO, a
    // video-named symlink to that FIFO and a folder, each expected to give 404.
    fs::create_symlink(dir / "notes.txt", dir / "notes.png");
    ASSERT_EQ(::mkfifo((dir / "x.png").c_str(), 0600), 0);
    fs::create_symlink(dir / "x.png", dir / "pipe.webm");
    fs::create_directory(dir / "folder.jpg");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(AssetFileTest, ServesOnlyRegularImageAndVideoFilesAndNeverWaitsOnAFifo) {
  // A FIFO named like an image has no writer here: opening it for reading
  // without O_NONBLOCK would wait for ever, so reaching the checks at all
  // shows the open never blocks.
  struct Case {
    std::string uri;
    int status;
  } cases[] = {
      {asset_uri((dir / "x.png").string()), 404},
      {asset_uri((dir / "pipe.webm").string()), 404},
      {asset_uri((dir / "folder.jpg").string()), 404},
      {asset_uri((dir / "notes.png").string()), 404},
      {asset_uri((dir / "gone.png").string()), 404},
      {asset_uri((dir / "notes.txt").string()), 403},
      {"asset://localhost/relative.png", 403},
      {"file://" + (dir / "wall paper.png").string(), 403},
  };
  // Every refused open must leave fd at -1 and pair 403 with "forbidden" and 404 with "not found".
  for (const auto& c : cases) {
    AssetFile file = open_asset_file(c.uri);
    EXPECT_EQ(file.status, c.status) << c.uri;
    EXPECT_EQ(file.fd, -1) << c.uri;
    EXPECT_STREQ(file.error_text(), c.status == 403 ? "forbidden" : "not found") << c.uri;
  }
}

TEST_F(AssetFileTest, OpensARegularImageForOrdinaryReads) {
  AssetFile file = open_asset_file(asset_uri((dir / "wall paper.png").string()));
  ASSERT_EQ(file.status, 200);
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(file.size, 256u);
  EXPECT_EQ(file.real_path, fs::canonical(dir / "wall paper.png").string());
  EXPECT_EQ(::fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0) << "the stream reading it expects blocking";
  EXPECT_NE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << "children must not inherit it";
  char buf[300];
  // The buffer is larger than the file, so exactly 256 bytes come back only if the descriptor
  // reads the whole file from offset 0.
  EXPECT_EQ(::pread(file.fd, buf, sizeof buf, 0), 256);

  // After release the AssetFile holds -1, and the close succeeding shows the descriptor was handed
  // over still open.
  int fd = file.release();
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(::close(fd), 0) << "released descriptors stay open for the new owner";
}

}  // namespace
}  // namespace zorvik::shell
