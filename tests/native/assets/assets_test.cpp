/*
 * These tests check the compiled-in asset table against the built page on disk. Every regular file
 * under src-ui/dist must read back byte for byte under the key "/" plus its relative path, and the
 * table must hold exactly as many entries as there are files. MIME types come from the extension,
 * case-insensitively, with application/octet-stream as the fallback.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/asset_table.hpp"

namespace fs = std::filesystem;

namespace zorvik::assets {
namespace {

// Every file of the built page comes back byte for byte from the table.
TEST(AssetTable, RoundTripsEveryBuiltFile) {
  fs::path dist = fs::path(ZORVIK_SOURCE_DIR) / "src-ui" / "dist";
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes, matching the table's key form.
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    SCOPED_TRACE(key);
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto got = read(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ss.str());
  }
  // Equal counts catch table entries that no longer exist on disk, which the per-file loop alone
  // would miss.
  EXPECT_EQ(files, entries().size());
  EXPECT_TRUE(find("/index.html"));
  EXPECT_FALSE(read("/no/such/file.js").has_value());
  EXPECT_FALSE(read("index.html").has_value()) << "paths carry their leading slash";
}

TEST(AssetTable, MimeTypesFromExtensions) {
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/js-dos/emulators/wdosbox.wasm"), "application/wasm");
  EXPECT_EQ(mime_type_for("/icons/themes/devicon/folder-closed.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/fonts/inter-400.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/index.HTML"), "text/html");
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvik::assets
