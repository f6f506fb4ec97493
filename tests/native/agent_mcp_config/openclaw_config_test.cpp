// The Rarud-Ozoza entry in OpenClaw's configuration: every outcome of the
// merge, on real files, with their modes and modification times.
#include "agent_mcp_config/openclaw_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_util.hpp"

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

// Expected outputs embed this exact text, so the merge must write the URL verbatim.
const std::string kUrl = "http://127.0.0.1:43117/0123456789abcdef0123456789abcdef/mcp";

using zorvik::testing::slurp;

// The result of ::stat is ignored: a missing path yields the zero-initialised struct, so its mode
// and inode read as 0 instead of failing the test.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Each test gets its own mkdtemp folder with HOME pointed inside it and OPENCLAW_CONFIG_PATH
// cleared, so the default location resolves to `config`.
class OpenClaw : public ::testing::Test {
 protected:
  std::string root, home, config;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-openclaw-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("OPENCLAW_CONFIG_PATH");
    config = home + "/.openclaw/openclaw.json";
  }
  void TearDown() override {
    std::error_code ec;
    // Ownership permissions are restored before removal so that a test which narrows the folder's
    // mode cannot block remove_all; errors are collected in ec and ignored.
    fs::permissions(home + "/.openclaw", fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
    // Clearing it again keeps a custom path set by one test from reaching the next, since the
    // environment is shared by the whole process.
    unsetenv("OPENCLAW_CONFIG_PATH");
  }
  // The stream is a temporary, so it is flushed and closed before chmod runs; the mode is set
  // explicitly rather than left to the umask.
  void put(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(fs::path(config).parent_path());
    std::ofstream(config, std::ios::binary) << text;
    chmod(config.c_str(), mode);
  }
};

// This is the exact output for a file made from nothing: two-space indent, keys sorted ("commands"
// before "mcp") and no trailing newline.
const std::string kFresh =
    "{\n  \"commands\": {\n    \"mcp\": true\n  },\n  \"mcp\": {\n    \"servers\": {\n"
    "      \"zorvik-cli\": {\n        \"transport\": \"streamable-http\",\n        \"url\": \"" +
    kUrl + "\"\n      }\n    }\n  }\n}";

}  // namespace

TEST_F(OpenClaw, MissingFileIsCreatedWithItsFolderAndPrivate) {
  auto o = register_openclaw_mcp(kUrl);
  EXPECT_EQ(o.message, "registered (restart OpenClaw to load)");
  EXPECT_TRUE(o.changed);
  EXPECT_EQ(o.tool, "openclaw");
  EXPECT_EQ(o.config_path, config);
  EXPECT_EQ(slurp(config), kFresh);
  EXPECT_EQ(stat_of(config).st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(config + ".zorvik-tmp"));
  EXPECT_FALSE(fs::exists(home + "/.openclaw/openclaw.json.zorvik-tmp"));

  // Already current: left untouched, to the modification time.
  struct stat before = stat_of(config);
  // The one-second pause means any rewrite would move tv_sec even on coarse timestamps, and the
  // inode check also catches a replace-by-rename.
  sleep(1);
  o = register_openclaw_mcp(kUrl);
  EXPECT_EQ(o.message, "[unchanged] OpenClaw config already current");
  EXPECT_FALSE(o.changed);
  struct stat after = stat_of(config);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(OpenClaw, ForeignKeysAreKeptSortedAndTheModeIsKept) {
  // Keys come in unsorted, with foreign entries and extra fields. In the expected output, keys are
  // sorted at every level, commands.mcp becomes true while bash stays, the old zorvik-cli entry is
  // replaced whole (its headers are dropped), and the é is kept as UTF-8.
  put("{\"zeta\": [1, 2], \"mcp\": {\"servers\": {\"other\": {\"url\": \"x\"}, "
      "\"zorvik-cli\": {\"url\": \"old\", \"headers\": {\"a\": \"b\"}}}, \"enabled\": 1}, "
      "\"commands\": {\"mcp\": false, \"bash\": true}, \"alpha\": \"\u00e9\"}",
      0640);
  auto o = register_openclaw_mcp(kUrl);
  EXPECT_TRUE(o.changed) << o.message;
  EXPECT_EQ(slurp(config),
            "{\n  \"alpha\": \"\u00e9\",\n  \"commands\": {\n    \"bash\": true,\n    \"mcp\": "
            "true\n  },\n  \"mcp\": {\n    \"enabled\": 1,\n    \"servers\": {\n      \"other\": "
            "{\n        \"url\": \"x\"\n      },\n      \"zorvik-cli\": {\n        \"transport\": "
            "\"streamable-http\",\n        \"url\": \"" +
                kUrl + "\"\n      }\n    }\n  },\n  \"zeta\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(stat_of(config).st_mode & 07777, 0640u);
}

// Each case changes nothing: the content and inode stay the same, and the folder keeps exactly one
// entry, so no temporary file is left. A null `commands` counts as a non-object, and a duplicate
// key counts as invalid JSON.
TEST_F(OpenClaw, ConfigurationsItDoesNotUnderstandAreLeftByteForByte) {
  struct Case {
    std::string text;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "config root is not a JSON object; refusing to clobber"},
      {"{\"commands\": [true]}",
       "config.commands exists but is not an object; refusing to clobber"},
      {"{\"commands\": null}", "config.commands exists but is not an object; refusing to clobber"},
      {"{\"mcp\": []}", "config.mcp exists but is not an object; refusing to clobber"},
      {"{\"mcp\": {\"servers\": \"none\"}}",
       "config.mcp.servers exists but is not an object; refusing to clobber"},
      {"{\"mcp\": {,}", "existing config is not valid JSON: "},
      {"{\"a\": 1, \"a\": 2}", "existing config is not valid JSON: "},
  };
  for (const auto& c : cases) {
    put(c.text, 0644);
    struct stat before = stat_of(config);
    auto o = register_openclaw_mcp(kUrl);
    // Only the prefix is compared, so the parser's detail after the colon may vary.
    EXPECT_EQ(o.message.substr(0, c.message_prefix.size()), c.message_prefix) << c.text;
    EXPECT_FALSE(o.changed) << c.text;
    EXPECT_EQ(o.config_path, config);
    EXPECT_EQ(slurp(config), c.text);
    EXPECT_EQ(stat_of(config).st_ino, before.st_ino) << c.text;
    EXPECT_EQ(std::distance(fs::directory_iterator(home + "/.openclaw"), fs::directory_iterator()),
              1)
        << "no leftovers";
  }
}

TEST_F(OpenClaw, ATemporaryFileThatCannotBeMadeLeavesTheConfiguration) {
  put("{}", 0600);
  // Something that is not a file of ours sits at the temporary path.
  fs::create_directories(config + ".zorvik-tmp/inside");
  auto o = register_openclaw_mcp(kUrl);
  // rfind(..., 0) == 0 tests whether the message starts with the given text.
  EXPECT_EQ(o.message.rfind("write tmp failed: ", 0), 0u) << o.message;
  EXPECT_FALSE(o.changed);
  EXPECT_EQ(slurp(config), "{}");
  // The folder in the way is left in place, with its contents.
  EXPECT_TRUE(fs::exists(config + ".zorvik-tmp/inside"));
}

TEST_F(OpenClaw, ALinkedConfigurationIsUpdatedAtItsTarget) {
  const std::string dotfiles = root + "/dotfiles";
  fs::create_directories(dotfiles);
  std::ofstream(dotfiles + "/openclaw.json") << "{\"keep\": 1}";
  chmod((dotfiles + "/openclaw.json").c_str(), 0600);
  fs::create_directories(home + "/.openclaw");
  // The config is a symlink. After the merge it must still be a link, with the target holding both
  // its old key and the new URL, and the target's mode unchanged.
  fs::create_symlink(dotfiles + "/openclaw.json", config);
  auto o = register_openclaw_mcp(kUrl);
  EXPECT_TRUE(o.changed) << o.message;
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_NE(slurp(dotfiles + "/openclaw.json").find("\"keep\": 1"), std::string::npos);
  EXPECT_NE(slurp(config).find(kUrl), std::string::npos);
  EXPECT_EQ(stat_of(dotfiles + "/openclaw.json").st_mode & 07777, 0600u);
}

TEST_F(OpenClaw, TheEnvironmentNamesThePathAndWithoutAnyThereIsNone) {
  const std::string custom = root + "/custom/oc.json";
  // The variable takes precedence over HOME. Its missing parent folders are created, and the
  // default path stays absent.
  setenv("OPENCLAW_CONFIG_PATH", custom.c_str(), 1);
  auto o = register_openclaw_mcp(kUrl);
  EXPECT_EQ(o.config_path, custom);
  EXPECT_EQ(slurp(custom), kFresh);
  EXPECT_FALSE(fs::exists(config));

  unsetenv("OPENCLAW_CONFIG_PATH");
  unsetenv("HOME");
  // Only when the account database has no home either is there no path.
  if (openclaw_config_path()) GTEST_SKIP() << "the account has a home folder";
  o = register_openclaw_mcp(kUrl);
  EXPECT_EQ(o.message, "no home directory; cannot resolve ~/.openclaw/openclaw.json");
  // No path resolves, so config_path is empty.
  EXPECT_FALSE(o.config_path);
}
