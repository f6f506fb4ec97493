// DOS bundles on a temporary tree: the search order and the union of the
// folders, the extension rule, the refusal of files outside the folders and
// of names that would leave the cache, and the cache write.
#include "dos_games/jsdos_bundles.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/dispatcher.hpp"
#include "support/file_util.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, then writes in binary so that NUL and 0xFF bytes survive.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

using testing::slurp;

// Each test gets its own mkdtemp tree, which TearDown removes. dirs lists the cache, the folder
// beside the program and a folder that never exists, so every listing and read also meets a
// missing search folder.
class BundlesTest : public ::testing::Test {
 protected:
  fs::path root;
  fs::path cache, beside, outside;
  std::vector<std::string> dirs;

  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zorvik-bundles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    cache = root / "home" / ".zorvik-cli" / "play";
    beside = root / "app" / "play";
    outside = root / "elsewhere";
    dirs = {cache.string(), beside.string(), (root / "missing").string()};
  }
  void TearDown() override { fs::remove_all(root); }
};

// The rule is a ".jsdos" suffix in any case with at least one character before it: ".jsdos" alone
// fails, but "..jsdos" has "." before the suffix and passes, and a trailing blank or a later
// suffix fails.
TEST(BundleNames, ExtensionRule) {
  struct Case {
    const char* name;
    bool bundle;
  };
  const Case cases[] = {{"doom.jsdos", true},   {"GAME.JSDOS", true}, {"a.b.JsDos", true},
                        {".jsdos", false},      {"jsdos", false},     {"game.zip", false},
                        {"x.jsdos.bak", false}, {"x.jsdos ", false},  {"..jsdos", true}};
  for (const auto& c : cases) EXPECT_EQ(has_bundle_extension(c.name), c.bundle) << c.name;
}

// The order is the cache under home, then "play" beside the executable's folder (/opt/zk/bin gives
// /opt/zk/bin/play), then two relative folders. With an empty home and executable path, only the
// relative folders remain.
TEST(BundleNames, SearchFoldersInOrder) {
  auto dirs = bundle_search_dirs("/home/u", "/opt/zk/bin/zorvik-cli");
  EXPECT_EQ(dirs, (std::vector<std::string>{"/home/u/.zorvik-cli/play", "/opt/zk/bin/play", "play",
                                            "src-ui/public/play"}));
  EXPECT_EQ(bundle_search_dirs("", ""), (std::vector<std::string>{"play", "src-ui/public/play"}));
}

// doom.jsdos lies in both the cache and beside the program; the cache copy wins, with its size of
// 3. readme.txt and sub/deep.jsdos are left out, so the listing filters by extension and does not
// descend into subfolders.
TEST_F(BundlesTest, ListsTheUnionFirstFolderWinning) {
  put(cache / "doom.jsdos", "abc");
  put(beside / "doom.jsdos", "shipped");
  put(beside / "KEEN.JSDOS", "12345");
  put(beside / "readme.txt", "x");
  put(beside / "sub" / "deep.jsdos", "x");
  auto list = list_jsdos_bundles(dirs);
  std::map<std::string, std::pair<std::string, uint64_t>> got;
  // emplace returns false as its second value for a name it has already seen, so a name listed
  // twice fails here.
  for (const auto& b : list) EXPECT_TRUE(got.emplace(b.name, std::pair(b.path, b.size)).second);
  ASSERT_EQ(got.size(), 2u) << "the cache must not hide what lies beside the program";
  EXPECT_EQ(got["doom.jsdos"], std::pair((cache / "doom.jsdos").string(), uint64_t{3}));
  EXPECT_EQ(got["KEEN.JSDOS"], std::pair((beside / "KEEN.JSDOS").string(), uint64_t{5}));

  Json j = list.front();
  EXPECT_EQ(j.begin().key(), "name") << "fields in declared order: " << j.dump();
  // A search folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_jsdos_bundles({(root / "none").string()}).empty());
}

TEST_F(BundlesTest, ReadsOnlyBundlesInsideTheFolders) {
  // The length is given explicitly because the text holds a NUL byte.
  const std::string bytes("\x00\x01\xffPK", 5);
  put(beside / "Game.JSDOS", bytes);
  put(beside / "game.zip", "zip");
  put(outside / "secret.jsdos", "not yours");
  fs::create_directories(cache);

  auto ok = read_jsdos_bundle((beside / "Game.JSDOS").string(), dirs);
  ASSERT_TRUE(ok.bytes) << ok.error;
  EXPECT_EQ(*ok.bytes, bytes);

  struct Case {
    std::string path;
    std::string error;
  };
  const std::string missing = (beside / "nope.jsdos").string();
  const std::string far = (outside / "secret.jsdos").string();
  // beside/../../elsewhere is root/app/play/../../elsewhere, which leads to root/elsewhere, so the
  // read is judged by where the path leads; the error text repeats the path as it was sent.
  const std::string climbing = (beside / ".." / ".." / "elsewhere" / "secret.jsdos").string();
  const Case cases[] = {
      {missing, "Bundle not found: " + missing},
      {(beside / "game.zip").string(), "Not a .jsdos file"},
      {far, "Bundle outside the bundle folders: " + far},
      {climbing, "Bundle outside the bundle folders: " + climbing},
      {"", "Bundle not found: "},
  };
  for (const auto& c : cases) {
    auto r = read_jsdos_bundle(c.path, dirs);
    EXPECT_FALSE(r.bytes) << c.path;
    EXPECT_EQ(r.error, c.error);
  }
}

// `ln -s /etc/passwd ~/.zorvik-cli/play/pw.jsdos`: a link in a bundle folder
// leads out of it. It is not listed, and reading it never answers the bytes
// it points at, whether it names a file or a bundle elsewhere.
TEST_F(BundlesTest, ALinkInABundleFolderIsNeitherListedNorRead) {
  // Three links in the cache: one to a file that is not a bundle, one to a bundle outside the
  // folders, and one to a folder with a bundle's name.
  put(outside / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  put(outside / "other.jsdos", "PK elsewhere");
  put(cache / "real.jsdos", "PK real");
  fs::create_symlink(outside / "passwd", cache / "pw.jsdos");
  fs::create_symlink(outside / "other.jsdos", cache / "other.jsdos");
  fs::create_symlink(outside, cache / "dir.jsdos");

  auto list = list_jsdos_bundles(dirs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "real.jsdos");

  for (const char* name : {"pw.jsdos", "other.jsdos", "dir.jsdos"}) {
    const std::string path = (cache / name).string();
    auto r = read_jsdos_bundle(path, dirs);
    EXPECT_FALSE(r.bytes) << name;
    // Every one of these reads fails with the "Failed to read: " prefix, while the real bundle
    // next to them is still read.
    EXPECT_EQ(r.error.rfind("Failed to read: ", 0), 0u) << r.error;
  }
  EXPECT_EQ(
      read_jsdos_bundle((cache / "pw.jsdos").string(), dirs).error,
      "Failed to read: " + (cache / "pw.jsdos").string() + " is a symbolic link, not a bundle");
  EXPECT_EQ(read_jsdos_bundle((cache / "real.jsdos").string(), dirs).bytes.value_or(""), "PK real");
}

TEST_F(BundlesTest, SavesIntoThePrivateCacheThroughARename) {
  const std::string home = (root / "home").string();
  // A name is refused if it has a separator, is dots only, is empty, starts with a dot, holds a
  // blank, a non-ASCII letter or a NUL, and a refused name creates nothing.
  for (std::string bad :
       std::vector<std::string>{"../x.jsdos", "a/b.jsdos", ".", "..", "", ".hidden.jsdos",
                                "x y.jsdos", "évil.jsdos", std::string("a\0b", 3)}) {
    EXPECT_EQ(save_jsdos_bundle(home, bad, "data"), "Invalid bundle name: " + bad) << bad;
  }
  EXPECT_FALSE(fs::exists(root / "x.jsdos"));
  EXPECT_FALSE(fs::exists(cache)) << "a refused name created the cache";

  // Saving the same name twice replaces the first contents. The cache is created with mode 0700,
  // and only one file remains afterwards.
  EXPECT_EQ(save_jsdos_bundle(home, "Prince_1.0-fr.jsdos", "first"), std::nullopt);
  EXPECT_EQ(save_jsdos_bundle(home, "Prince_1.0-fr.jsdos", "second"), std::nullopt);
  EXPECT_EQ(slurp(cache / "Prince_1.0-fr.jsdos"), "second");
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache)) ++files;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";

  // An empty home is refused before any file is written.
  EXPECT_EQ(save_jsdos_bundle("", "a.jsdos", "x"), "Could not find home directory");
}

// The three commands through the dispatcher, with HOME pointing into the tree.
TEST_F(BundlesTest, CommandsRoundTripABundle) {
  // The commands find the cache through HOME, so it is pointed into the tree here and restored at
  // the end of the test.
  const char* old_home = getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("HOME", (root / "home").c_str(), 1);
  Runtime runtime{1, 1};
  testing::HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  register_jsdos_bundle_commands(dispatcher);
  // Returns the ok flag together with the value, or together with the error text as JSON when the
  // call failed.
  auto call = [&](const char* name, Json args) {
    auto a = testing::call_and_wait(dispatcher, name, std::move(args));
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.answered);
    return std::pair(a.ok, a.ok ? a.value : Json(a.error));
  };
  auto saved = call("save_jsdos_bundle", {{"name", "tiny.jsdos"}, {"data", {0, 7, 255}}});
  EXPECT_EQ(saved, std::pair(true, Json(nullptr)));
  auto list = call("list_jsdos_bundles", Json::object());
  ASSERT_TRUE(list.first);
  ASSERT_FALSE(list.second.empty());
  EXPECT_EQ(list.second[0]["name"], "tiny.jsdos");
  EXPECT_EQ(list.second[0]["size"], 3);
  auto read = call("read_jsdos_bundle", {{"path", list.second[0]["path"]}});
  EXPECT_EQ(read, std::pair(true, Json({0, 7, 255})));
  // The page's binary path: the bytes beside the arguments, not in them,
  // and the read answered as bytes (a JSON array only where printed).
  {
    // The bytes travel in binary_args beside the JSON arguments, and the row still takes data from
    // there.
    testing::CallWaiter w;
    Call c;
    c.name = "save_jsdos_bundle";
    c.args = {{"name", "big.jsdos"}};
    c.binary_args["data"] = std::make_shared<const std::string>(std::string("\0\x80\xff", 3));
    c.resolve = w.resolver();
    ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
    ASSERT_TRUE(w.wait());
    EXPECT_TRUE(*w.ok) << w.error;
    EXPECT_EQ(slurp(cache / "big.jsdos"), std::string("\0\x80\xff", 3));
  }
  {
    // got is checked right after dispatch returns, so this read has already answered by then. Its
    // Outcome carries raw bytes, which json_value turns into an array of numbers.
    std::optional<Outcome> got;
    Call c;
    c.name = "read_jsdos_bundle";
    c.args = {{"path", (cache / "big.jsdos").string()}};
    c.resolve = [&](Outcome o) { got = std::move(o); };
    ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
    ASSERT_TRUE(got && got->ok && got->bytes);
    EXPECT_EQ(*got->bytes, std::string("\0\x80\xff", 3));
    EXPECT_EQ(got->json_value(), Json({0, 128, 255}));
  }
  // A name refused by save_jsdos_bundle comes back through the command as its error text.
  auto bad = call("save_jsdos_bundle", {{"name", "../../x.jsdos"}, {"data", {1}}});
  EXPECT_EQ(bad, std::pair(false, Json("Invalid bundle name: ../../x.jsdos")));
  // HOME is unset again if it was not set before the test.
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace zorvik
