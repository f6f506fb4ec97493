// The task store with a real file in a temporary HOME: texts kept byte for
// byte, refusals that leave the file alone, and a save that is never seen
// half done, even when the writer dies in the middle of it.
#include "tasks/task_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/resource_limits.hpp"
#include "support/file_util.hpp"
#include "support/recording_sink.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class TaskStoreTest : public ::testing::Test {
 protected:
  fs::path home;
  std::optional<testing::ScopedEnv> home_env;
  testing::RecordingSink sink;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-tasks-XXXXXX";
    home = mkdtemp(tmpl);
    home_env.emplace("HOME", home.c_str());
  }
  void TearDown() override {
    home_env.reset();
    std::error_code ec;
    fs::permissions(home / ".zorvik-cli", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(home, ec);
  }
  fs::path file() const { return home / ".zorvik-cli" / "tasks.json"; }
};

TEST_F(TaskStoreTest, MissingFileReadsAsAnEmptyListAndMakesTheFolder) {
  auto read = load_tasks();
  ASSERT_TRUE(read.text) << read.error;
  EXPECT_EQ(*read.text, "[]");
  EXPECT_TRUE(fs::is_directory(home / ".zorvik-cli"));
  EXPECT_FALSE(fs::exists(file()));
  // A dangling link counts as missing.
  fs::create_symlink(home / "nowhere", file());
  EXPECT_EQ(load_tasks().text.value_or("error"), "[]");
}

TEST_F(TaskStoreTest, SavesTheTextVerbatimAndAnnouncesIt) {
  const std::string text = "  [{\"id\":\"1\",\"title\":\"Ünïcode\",\"status\":\"todo\"}]\n ";
  EXPECT_EQ(save_tasks(text, &sink), std::nullopt);
  EXPECT_EQ(slurp(file()), text);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, fs::perms(0600));
  EXPECT_EQ(load_tasks().text.value_or("error"), text);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tasks-changed");
  EXPECT_EQ(events[0].payload, Json(text));

  // A file of another mode keeps it.
  fs::permissions(file(), fs::perms(0640));
  EXPECT_EQ(save_tasks("[]", &sink), std::nullopt);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, fs::perms(0640));
}

TEST_F(TaskStoreTest, RefusedTextsLeaveFileAndListenersAlone) {
  ASSERT_EQ(save_tasks("[1]", &sink), std::nullopt);
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const std::string deep_enough = std::string(128, '[') + std::string(128, ']');
  for (const std::string& bad : {std::string(""), std::string("[1] x"), std::string("[1,"),
                                 std::string("{\"a\":1,\"a\":2}"), too_deep}) {
    SCOPED_TRACE(bad.substr(0, 20));
    auto err = save_tasks(bad, &sink);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Invalid task data (not valid JSON): ", 0), 0u) << *err;
  }
  auto err = save_tasks("[1,\n 2,]", &sink);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("line 2"), std::string::npos) << *err;
  EXPECT_EQ(slurp(file()), "[1]");
  EXPECT_EQ(sink.size(), 1u);
  EXPECT_EQ(save_tasks(deep_enough, &sink), std::nullopt);
}

TEST_F(TaskStoreTest, UnreadableFilesAreAnsweredAsTheyAreAndKeptAsideBeforeASave) {
  fs::create_directories(home / ".zorvik-cli");
  std::ofstream(file()) << "[{\"id\":\"1\",\"title\":\"cut sh";
  EXPECT_EQ(load_tasks().text.value_or("error"), "[{\"id\":\"1\",\"title\":\"cut sh");
  EXPECT_EQ(save_tasks("[]", &sink), std::nullopt);
  EXPECT_EQ(slurp(file()), "[]");
  EXPECT_EQ(slurp(home / ".zorvik-cli" / "tasks.json.bad"), "[{\"id\":\"1\",\"title\":\"cut sh");

  std::ofstream(file(), std::ios::binary) << "[\"\xff\"]";
  auto read = load_tasks();
  EXPECT_FALSE(read.text);
  EXPECT_EQ(read.error.rfind("Failed to read tasks: ", 0), 0u);
}

// Under a limit on file sizes (ulimit -f) a save used to end the whole
// program with SIGXFSZ and leave its temporary file behind. With the
// program's own start-up setting the save fails with its text instead,
// the earlier file stays whole and nothing is left beside it.
TEST_F(TaskStoreTest, ASaveUnderAFileSizeLimitFailsAndLeavesNothingBehind) {
  ASSERT_EQ(save_tasks("[\"old\"]", &sink), std::nullopt);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ignore_file_size_signal();
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto err = save_tasks("[\"" + std::string(4096, 'n') + "\"]", nullptr);
    _exit(err && err->rfind("Failed to save tasks: ", 0) == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with its text";
  EXPECT_EQ(slurp(file()), "[\"old\"]");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home / ".zorvik-cli"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tasks.json"}) << "a temporary file was left behind";
  EXPECT_EQ(sink.size(), 1u);
}

// A per-user folder that is not the user's alone holds no tasks: with
// ~/.zorvik-cli linked to a folder anyone can write to, nothing is written
// there and what lies there is not read.
TEST_F(TaskStoreTest, AFolderOpenToOthersIsRefusedForReadAndWrite) {
  const fs::path open_dir = home / "shared";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms(01777));
  std::ofstream(open_dir / "tasks.json") << "[\"planted\"]";
  fs::create_symlink(open_dir, home / ".zorvik-cli");

  auto err = save_tasks("[\"mine\"]", &sink);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Failed to save tasks: ", 0), 0u) << *err;
  EXPECT_NE(err->find("others can write to"), std::string::npos) << *err;
  EXPECT_EQ(slurp(open_dir / "tasks.json"), "[\"planted\"]");
  EXPECT_EQ(sink.size(), 0u);
  auto read = load_tasks();
  EXPECT_FALSE(read.text);
  EXPECT_EQ(read.error.rfind("Failed to read tasks: ", 0), 0u) << read.error;

  // Closed to others, the same link is the user's own folder and is used.
  fs::permissions(open_dir, fs::perms(0700));
  EXPECT_EQ(save_tasks("[\"mine\"]", &sink), std::nullopt);
  EXPECT_EQ(load_tasks().text.value_or("error"), "[\"mine\"]");
}

// A writer stopped at arbitrary points of its saves (a crash there would
// leave the file as it is then), and finally killed: the file is always one
// of the texts it saved, whole.
TEST_F(TaskStoreTest, AWriterStoppedOrKilledMidSaveNeverLeavesAPartialFile) {
  // Mostly white space: cheap to parse, so much of each save is its write,
  // and a cut-short file (blanks only) matches neither text.
  const std::string a = "[" + std::string(4 << 20, ' ') + "\"a\"]";
  const std::string b = "[" + std::string(4 << 20, ' ') + "\"b\"]";
  ASSERT_EQ(save_tasks(a, nullptr), std::nullopt);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (;;) {
      save_tasks(b, nullptr);
      save_tasks(a, nullptr);
    }
  }
  int bad = 0;
  for (int sample = 0; sample < 400; ++sample) {
    usleep(static_cast<useconds_t>((sample * 7919) % 3000));
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    std::string now = slurp(file());
    if (now != a && now != b) ++bad;
    kill(pid, SIGCONT);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(bad, 0) << "samples that found a partial file";
  std::string last = slurp(file());
  EXPECT_TRUE(last == a || last == b) << last.size() << " bytes";
}

// Saves killed midway leave their temporary files; the next start removes
// those, and nothing else: not another file, not a folder or a link of the
// same name, not the temporary file of a save still running.
TEST_F(TaskStoreTest, StartUpRemovesTheTemporaryFilesOfKilledSaves) {
  ASSERT_EQ(save_tasks("[\"kept\"]", nullptr), std::nullopt);
  const fs::path dir = home / ".zorvik-cli";
  // Last changed long ago, as a file left by a save killed earlier.
  auto age = [](const fs::path& p) {
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  auto make = [&](const std::string& name, bool old) {
    std::ofstream(dir / name) << std::string(1000, 'x');
    if (old) age(dir / name);
  };
  const std::string stale[] = {".tasks.json.tmp-1a2b3c4d5e6f7a8b", ".tasks.json.bad.tmp-99ff"};
  for (const auto& n : stale) make(n, true);
  const std::string kept[] = {".tasks.json.tmp-running", "tasks.json.tmp-1a2b", ".tasks.json.bak",
                              "notes.txt", ".other.json.tmp-1a2b"};
  make(kept[0], false);
  for (size_t i = 1; i < std::size(kept); ++i) make(kept[i], true);
  fs::create_directory(dir / ".tasks.json.tmp-folder");
  fs::create_symlink(home / "elsewhere", dir / ".tasks.json.tmp-link");
  std::ofstream(home / "elsewhere") << "not ours";
  age(dir / ".tasks.json.tmp-folder");
  age(dir / ".tasks.json.tmp-link");

  remove_stale_task_temp_files();

  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir / ".tasks.json.tmp-folder"));
  EXPECT_TRUE(fs::is_symlink(dir / ".tasks.json.tmp-link"));
  EXPECT_EQ(slurp(home / "elsewhere"), "not ours");
  EXPECT_EQ(load_tasks().text.value_or("error"), "[\"kept\"]");
}

}  // namespace
}  // namespace zorvik
