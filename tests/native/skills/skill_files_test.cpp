// The skill files and report probes on real files in a temporary HOME: the
// relative paths that are written and those refused, links planted in the
// skill folder, replacement that never leaves half a file, and the report's
// time in whole seconds.
#include "skills/skill_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dispatcher.hpp"
#include "support/file_util.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::slurp;

// Binary mode, so the text lands byte for byte; an existing file is truncated.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// Sorted, so comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test runs with HOME set to a fresh folder below its own mkdtemp root, so the skill folder
// and the report resolve inside it; TearDown drops the HOME setting before removing the whole
// tree.
class SkillFilesTest : public ::testing::Test {
 protected:
  fs::path root, home;
  // Optional, so the setting can be made in SetUp once the folder exists and ended in TearDown.
  std::optional<testing::ScopedEnv> home_env;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-skill-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    fs::create_directories(home);
    home_env.emplace("HOME", home.c_str());
  }
  void TearDown() override {
    home_env.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path skill() const { return home / ".claude" / "skills" / "lumzid"; }
  fs::path report() const { return home / ".claude" / "usage-data" / "report.html"; }
};

TEST_F(SkillFilesTest, RelativePathsAreWrittenBelowTheSkillFolderOrRefusedAsSent) {
  struct Case {
    std::string rel;
    std::string lands;  // below the skill folder; empty when refused
  };
  // Accepted paths may start with ./ or double a slash and are written normalised, e.g.
  // deep//er/x.txt to deep/er/x.txt. Refused are any .. even inside a name (a..b), an absolute
  // path, a leading backslash, any colon and any NUL byte; the s suffix keeps the NUL inside the
  // string.
  const Case cases[] = {
      {"SKILL.md", "SKILL.md"},
      {"scripts/analyze.js", "scripts/analyze.js"},
      {"images/RDVL.png", "images/RDVL.png"},
      {".user_lang", ".user_lang"},
      {"./matrix.json", "matrix.json"},
      {"deep//er/x.txt", "deep/er/x.txt"},
      // Nothing is decoded: these are plain names on this system.
      {"%2e%2e/x", "%2e%2e/x"},
      {"a\\b", "a\\b"},
      {"..", ""},
      {"../outside", ""},
      {"scripts/../../../outside", ""},
      {"a..b", ""},
      {"/etc/outside", ""},
      {"\\outside", ""},
      {"C:outside", ""},
      {"images/a:b", ""},
      {"scripts/x\0/../../y"s, ""},
      {"x\0y"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto err = write_skill_file(c.rel, bytes_of("content of " + c.rel));
    if (c.lands.empty()) {
      ASSERT_TRUE(err);
      // The error quotes the path exactly as it was sent.
      EXPECT_EQ(*err, "Invalid relative path: " + c.rel);
    } else {
      ASSERT_FALSE(err) << *err;
      EXPECT_EQ(slurp(skill() / c.lands), "content of " + c.rel);
    }
  }
  // Nothing landed anywhere but in the skill folder.
  EXPECT_EQ(names_in(home), std::vector<std::string>{".claude"});
  // Only the chain .claude/skills/lumzid was made in HOME, and nothing escaped to the temporary
  // root or to /etc.
  EXPECT_EQ(names_in(home / ".claude"), std::vector<std::string>{"skills"});
  EXPECT_EQ(names_in(home / ".claude" / "skills"), std::vector<std::string>{"lumzid"});
  EXPECT_FALSE(fs::exists(root / "outside"));
  EXPECT_FALSE(fs::exists("/etc/outside"));
}

TEST_F(SkillFilesTest, WritesExactBytesMakesPrivateFoldersAndReplacesWholeFiles) {
  // Holds NUL, 255, CR and LF, which any text handling would change.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 255, 10, 13, 0};
  ASSERT_FALSE(write_skill_file("images/ETAH.png", png));
  EXPECT_EQ(slurp(skill() / "images" / "ETAH.png"), std::string(png.begin(), png.end()));
  // Every folder made on the way, from .claude down, gets mode 0700.
  for (const fs::path& dir :
       {home / ".claude", home / ".claude" / "skills", skill(), skill() / "images"})
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::mask, fs::perms(0700)) << dir;

  // The first version is longer than the second, so a replacement that only overwrote in place
  // would leave a tail after "v2"; mode 0750 is set to see that the replacement keeps it.
  ASSERT_FALSE(write_skill_file("scripts/analyze.js", bytes_of("a much longer first version")));
  fs::permissions(skill() / "scripts" / "analyze.js", fs::perms(0750));
  ASSERT_FALSE(write_skill_file("scripts/analyze.js", bytes_of("v2")));
  EXPECT_EQ(slurp(skill() / "scripts" / "analyze.js"), "v2");
  // A file replaced keeps its mode, and no temporary file stays behind.
  EXPECT_EQ(fs::status(skill() / "scripts" / "analyze.js").permissions() & fs::perms::mask,
            fs::perms(0750));
  EXPECT_EQ(names_in(skill() / "scripts"), std::vector<std::string>{"analyze.js"});

  // Empty content still makes a regular file of zero bytes.
  ASSERT_FALSE(write_skill_file("empty.txt", {}));
  EXPECT_TRUE(fs::is_regular_file(skill() / "empty.txt"));
  EXPECT_EQ(fs::file_size(skill() / "empty.txt"), 0u);
}

// Paths naming a folder get past the path check but fail at the write, and the file already inside
// the folder is left as it was.
TEST_F(SkillFilesTest, PathsNamingAFolderFailAsAWrite) {
  ASSERT_FALSE(write_skill_file("scripts/inject.js", bytes_of("x")));
  for (const std::string& rel : std::vector<std::string>{"", "scripts", "scripts/", "."}) {
    SCOPED_TRACE(rel);
    auto err = write_skill_file(rel, bytes_of("y"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to write skill file: ", 0), 0u) << *err;
  }
  EXPECT_EQ(slurp(skill() / "scripts" / "inject.js"), "x");
  EXPECT_TRUE(fs::is_directory(skill()));
}

TEST_F(SkillFilesTest, PlantedLinksNeverRedirectAWrite) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  write(elsewhere / "SKILL.md", "theirs");
  fs::create_directories(home / ".claude" / "skills");

  // The skill folder itself a link.
  fs::create_directory_symlink(elsewhere, skill());
  // The write through the linked skill folder is refused while folders are made, so
  // elsewhere/SKILL.md keeps its text.
  auto err = write_skill_file("SKILL.md", bytes_of("ours"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Failed to create skill dir: ", 0), 0u) << *err;
  EXPECT_EQ(slurp(elsewhere / "SKILL.md"), "theirs");
  fs::remove(skill());

  // A folder inside it a link.
  fs::create_directories(skill());
  // A link one level down is refused the same way, and nothing new appears in the folder it points
  // at.
  fs::create_directory_symlink(elsewhere, skill() / "scripts");
  err = write_skill_file("scripts/SKILL.md", bytes_of("ours"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Failed to create skill dir: ", 0), 0u) << *err;
  EXPECT_EQ(slurp(elsewhere / "SKILL.md"), "theirs");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"SKILL.md"});

  // The file a link: the link is replaced, its target untouched.
  fs::create_symlink(elsewhere / "SKILL.md", skill() / "SKILL.md");
  ASSERT_FALSE(write_skill_file("SKILL.md", bytes_of("ours")));
  EXPECT_FALSE(fs::is_symlink(skill() / "SKILL.md"));
  EXPECT_EQ(slurp(skill() / "SKILL.md"), "ours");
  EXPECT_EQ(slurp(elsewhere / "SKILL.md"), "theirs");
}

// Unlike a link at the lumzid folder or below it, a link at the skills root one level up is
// followed.
TEST_F(SkillFilesTest, TheUsersOwnLinkedSkillRootIsFollowed) {
  // Kept dotfiles: "~/.claude/skills" a link to a folder of the user's.
  const fs::path kept = root / "dotfiles" / "skills";
  fs::create_directories(kept);
  fs::create_directories(home / ".claude");
  fs::create_directory_symlink(kept, home / ".claude" / "skills");
  ASSERT_FALSE(write_skill_file("SKILL.md", bytes_of("ours")));
  EXPECT_EQ(slurp(kept / "lumzid" / "SKILL.md"), "ours");
}

TEST_F(SkillFilesTest, AFolderOfAnotherUserIsRefused) {
  // Giving a folder to another user's id needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directories(skill() / "scripts");
  ASSERT_EQ(::chown((skill() / "scripts").c_str(), 65534, 65534), 0);
  auto err = write_skill_file("scripts/analyze.js", bytes_of("x"));
  ASSERT_TRUE(err);
  // The error names the folder relative to the skill folder, and no file is written there.
  EXPECT_EQ(*err, "Failed to create skill dir: scripts is not owned by the current user");
  EXPECT_FALSE(fs::exists(skill() / "scripts" / "analyze.js"));
}

// A write that fails part-way (the file-size limit stands in for a full
// disk) leaves the old file whole and no temporary file behind.
TEST_F(SkillFilesTest, AWriteThatFailsPartWayKeepsTheOldFile) {
  ASSERT_FALSE(write_skill_file("scripts/analyze.js", bytes_of("old script")));
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  // SIGXFSZ is ignored so that going past the size limit makes the write fail with an error
  // instead of the signal ending the test process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit small = old_limit;
  // A 4096-byte limit against 64 KiB of content makes the write stop part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto err = write_skill_file("scripts/analyze.js", std::vector<uint8_t>(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // The limit and the signal handling were put back just above, before any ASSERT could leave the
  // test with them still in force.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Failed to write skill file: ", 0), 0u) << *err;
  EXPECT_EQ(slurp(skill() / "scripts" / "analyze.js"), "old script");
  EXPECT_EQ(names_in(skill() / "scripts"), std::vector<std::string>{"analyze.js"});
}

// Installed means SKILL.md exists in the named folder; the folder alone is not enough.
TEST_F(SkillFilesTest, InstalledMeansSkillMdExistsForOneSafeName) {
  EXPECT_FALSE(check_skill_installed("lumzid"));
  fs::create_directories(skill());
  EXPECT_FALSE(check_skill_installed("lumzid"));
  write(skill() / "SKILL.md", "");
  EXPECT_TRUE(check_skill_installed("lumzid"));

  // Links are followed; a dangling one is no skill.
  fs::create_directories(home / ".claude" / "skills" / "Other_1-b");
  fs::create_symlink(root / "missing", home / ".claude" / "skills" / "Other_1-b" / "SKILL.md");
  EXPECT_FALSE(check_skill_installed("Other_1-b"));
  write(root / "missing", "");
  EXPECT_TRUE(check_skill_installed("Other_1-b"));

  // Names that would reach outside the skill root answer false even where
  // the file they point at exists.
  fs::create_directories(home / "target");
  write(home / "target" / "SKILL.md", "");
  // A SKILL.md right in the skills root would answer true for an empty or "." name if such names
  // reached the file system.
  write(home / ".claude" / "skills" / "SKILL.md", "");
  // Each refused name holds a slash, a dot, a space or a NUL, or is empty; the accepted names in
  // this test use only letters, digits, '_' and '-'.
  const std::vector<std::string> names = {"../../target", "..",  "",        ".",
                                          "lumzid/",      "a.b", "lum zid", "lumzid\0x"s};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(check_skill_installed(name));
  }
}

TEST_F(SkillFilesTest, ReportProbesAnswerFalseOrZeroUntilTheReportExists) {
  EXPECT_FALSE(check_lumzid_report_exists());
  EXPECT_EQ(check_lumzid_report_mtime(), 0u);
  fs::create_directories(report().parent_path());
  write(report(), "<html></html>");
  EXPECT_TRUE(check_lumzid_report_exists());

  // A fractional second answers the whole second below it.
  struct timespec times[2] = {{1700000000, 0}, {1700000123, 999999999}};
  // times[0] sets the access time and times[1] the modification time, which the probe reads.
  ASSERT_EQ(::utimensat(AT_FDCWD, report().c_str(), times, 0), 0);
  EXPECT_EQ(check_lumzid_report_mtime(), 1700000123u);
  // A time before the epoch counts as none.
  times[1] = {-5, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, report().c_str(), times, 0), 0);
  EXPECT_EQ(check_lumzid_report_mtime(), 0u);

  // Links are followed.
  fs::rename(report(), root / "real.html");
  // The report becomes a link, and the probes read the target's time: 1600000000.5 seconds answers
  // 1600000000.
  fs::create_symlink(root / "real.html", report());
  times[1] = {1600000000, 500000000};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "real.html").c_str(), times, 0), 0);
  EXPECT_TRUE(check_lumzid_report_exists());
  EXPECT_EQ(check_lumzid_report_mtime(), 1600000000u);
  // With the target gone the link dangles, and both probes answer as if there were no report.
  fs::remove(root / "real.html");
  EXPECT_FALSE(check_lumzid_report_exists());
  EXPECT_EQ(check_lumzid_report_mtime(), 0u);
}

// Through the real dispatcher, as the page calls them.
TEST_F(SkillFilesTest, CommandsAnswerThroughTheDispatcher) {
  Runtime runtime{1, 1};
  testing::HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  register_skill_commands(dispatcher);
  // Each call must be handled and answered; the lambda returns the success flag, value and error
  // text for the checks.
  auto call = [&](const char* name, Json args) {
    auto a = testing::call_and_wait(dispatcher, name, std::move(args));
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.answered);
    return std::make_tuple(a.ok, a.value, a.error);
  };

  // The bytes go as a JSON array of numbers, 104, 0 and 255, and land as "h", a NUL and 0xff.
  auto [ok, value, error] =
      call("write_skill_file", {{"relPath", "scripts/analyze.js"}, {"bytes", {104, 0, 255}}});
  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(slurp(skill() / "scripts" / "analyze.js"), "h\0\xff"s);

  // A refused path comes back as the command's error, with the same text write_skill_file gives.
  std::tie(ok, value, error) = call("write_skill_file", {{"relPath", "../x"}, {"bytes", {1, 2}}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Invalid relative path: ../x");

  std::tie(ok, value, error) = call("check_skill_installed", {{"name", "lumzid"}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, Json(false));
  write(skill() / "SKILL.md", "");
  std::tie(ok, value, error) = call("check_skill_installed", {{"name", "lumzid"}});
  EXPECT_EQ(value, Json(true));

  fs::create_directories(report().parent_path());
  write(report(), "r");
  // UTIME_OMIT leaves the access time alone, so only the modification time is set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, report().c_str(), times, 0), 0);
  std::tie(ok, value, error) = call("check_lumzid_report_mtime", Json::object());
  EXPECT_TRUE(ok);
  // The time comes back as an unsigned JSON number, not as a string or a signed value.
  EXPECT_TRUE(value.is_number_unsigned());
  EXPECT_EQ(value, Json(1700000001u));
  std::tie(ok, value, error) = call("check_lumzid_report_exists", Json::object());
  EXPECT_EQ(value, Json(true));
}

}  // namespace
}  // namespace zorvik
