// The explorer's file commands on a real temporary tree: what they answer,
// what they refuse, and that a refused or failed operation leaves every file
// as it was.
#include "files/fs_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "files/fs_commands.hpp"
#include "support/file_util.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// A temporary HOME below /tmp (deep enough for the depth guard) with a
// user-dirs file, and the environment restored afterwards.
class FsOpsTest : public ::testing::Test {
 protected:
  fs::path root, home;
  std::optional<testing::ScopedEnv> home_env, xdg_env;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-fs-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    fs::create_directories(home / ".config");
    home_env.emplace("HOME", home.c_str());
    xdg_env.emplace("XDG_CONFIG_HOME", nullptr);
  }
  void TearDown() override {
    home_env.reset();
    xdg_env.reset();
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  fs::path work() {
    fs::path w = home / "work";
    fs::create_directories(w);
    return w;
  }
};

TEST_F(FsOpsTest, UserDirsParserTakesOnlyTheFormsTheFileMayHold) {
  const std::string text =
      "# comment\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
      "  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n"
      "XDG_MUSIC_DIR=\"relative/music\"\n"
      "XDG_VIDEOS_DIR=$HOME/unquoted\n"
      "XDG_PICTURES_DIR=\"$HOME/Pic\\\"s\"\n"
      "XDG_TEMPLATES_DIR=\"$HOMEWORK\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/open\n";
  auto dirs = parse_user_dirs(text, "/home/u");
  std::map<std::string, std::string> expected = {
      {"DESKTOP", "/home/u/Desk top"},
      {"DOWNLOAD", "/srv/dl"},
      {"PICTURES", "/home/u/Pic\"s"},
      {"DOCUMENTS", "/home/u"},
  };
  EXPECT_EQ(dirs, expected);
}

TEST_F(FsOpsTest, DrivesListExistingUserDirsThenHomeAndRoot) {
  auto kinds = [] {
    std::vector<std::string> out;
    for (const auto& d : list_drives()) out.push_back(d.kind + "=" + d.path);
    return out;
  };
  // Without a user-dirs file: Home and Root only.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"home=" + home.string(), "root=/"}));

  fs::create_directories(home / "Desktop");
  fs::create_directories(root / "docs");
  write(home / ".config" / "user-dirs.dirs",
        "XDG_MUSIC_DIR=\"$HOME/Music\"\n"  // absent on disk: left out
        "XDG_DOCUMENTS_DIR=\"" +
            (root / "docs").string() +
            "\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"desktop=" + (home / "Desktop").string(),
                                               "documents=" + (root / "docs").string(),
                                               "home=" + home.string(), "root=/"}));
  auto drives = list_drives();
  EXPECT_EQ(drives[0].label, "Desktop");
  EXPECT_EQ(dump_json(Json(drives.back())), R"j({"path":"/","label":"Root (/)","kind":"root"})j");

  // A missing home directory is still listed.
  fs::remove_all(home);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"home=" + home.string(), "root=/"}));
}

TEST_F(FsOpsTest, ListingOrderTypesAndTexts) {
  fs::path w = work();
  for (const char* f : {"B", "a", "C"}) write(w / f, "xyz");
  fs::create_directories(w / "z");
  fs::create_directories(w / "Y");
  fs::create_symlink(w / "z", w / "link-to-dir");
  fs::create_directories(w / "empty");

  auto listed = list_directory(w.string());
  ASSERT_TRUE(listed.value) << listed.error;
  EXPECT_EQ(names_of(*listed.value),
            (std::vector<std::string>{"empty", "Y", "z", "a", "B", "C", "link-to-dir"}));
  for (const auto& e : *listed.value) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.path, (w / e.name).string());
    if (e.name == "a") {
      EXPECT_EQ(e.size, 3u);
    }
    if (e.name == "link-to-dir") {
      EXPECT_FALSE(e.is_dir);
    }
  }
  Json first = Json(listed.value->at(3));
  EXPECT_EQ(dump_json(first),
            R"({"name":"a","path":")" + (w / "a").string() + R"(","is_dir":false,"size":3})");

  // A trailing "/" does not double the separator.
  auto slashed = list_directory(w.string() + "/");
  ASSERT_TRUE(slashed.value);
  EXPECT_EQ(slashed.value->front().path, (w / "empty").string());

  auto empty = list_directory((w / "empty").string());
  ASSERT_TRUE(empty.value);
  EXPECT_TRUE(empty.value->empty());

  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {(w / "a").string(), "Not a directory: " + (w / "a").string()},
      {(w / "missing").string(), "Not a directory: " + (w / "missing").string()},
      {w.string() + std::string("\0/..", 4),
       "Not a directory: " + w.string() + std::string("\0/..", 4)},
  };
  for (const auto& f : failures) {
    auto r = list_directory(f.path);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, f.error);
  }
  if (geteuid() != 0) {
    fs::create_directories(w / "locked");
    fs::permissions(w / "locked", fs::perms::none);
    auto r = list_directory((w / "locked").string());
    EXPECT_EQ(r.error, "Cannot read directory: Permission denied (os error 13)");
    fs::permissions(w / "locked", fs::perms::owner_all);
  }
}

TEST_F(FsOpsTest, NonAsciiNamesSortByTheirLowerCase) {
  std::vector<DirEntry> entries = {
      {"Ébc", "", false, 0}, {"éba", "", false, 0}, {"ÉBB", "", false, 0}, {"x", "", true, 0}};
  sort_dir_entries(entries);
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"x", "éba", "ÉBB", "Ébc"}));
}

// A name that is not UTF-8 reaches the page with U+FFFD in place of its
// invalid bytes. A path coming back leads to the one entry shown that way,
// or is refused when two entries look alike; never to the other one.
TEST_F(FsOpsTest, NamesThatAreNotUtf8LeadBackToTheirOwnBytesOrAreRefused) {
  const fs::path w = work();
  const std::string fffd = "\xEF\xBF\xBD";
  const fs::path invalid = w / "bad\377name", lookalike = w / ("bad" + fffd + "name");
  write(invalid, "");
  write(lookalike, "hello");
  fs::create_directories(w / "sub");
  auto listed = list_directory(w.string());
  ASSERT_TRUE(listed.value) << listed.error;
  ASSERT_EQ(listed.value->size(), 3u);
  const std::string shown = (*listed.value)[1].path;
  EXPECT_EQ(shown, lookalike.string());
  EXPECT_EQ((*listed.value)[2].path, shown);
  for (auto err :
       {fs_delete(shown), fs_rename(shown, "other"), fs_paste("copy", shown, (w / "sub").string()),
        fs_paste("cut", shown, (w / "sub").string())}) {
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("look alike"), std::string::npos) << *err;
  }
  EXPECT_TRUE(fs::exists(invalid));
  EXPECT_EQ(slurp(lookalike), "hello");
  EXPECT_TRUE(fs::is_empty(w / "sub"));

  // Alone, each is reached by the text it is shown as: the invalid name
  // through its stand-in, the real U+FFFD as itself.
  fs::rename(lookalike, w / "sub" / "aside");
  EXPECT_EQ(fs_rename(shown, "good"), std::nullopt);
  EXPECT_TRUE(fs::exists(w / "good"));
  EXPECT_FALSE(fs::exists(invalid));
  fs::rename(w / "sub" / "aside", lookalike);
  EXPECT_EQ(fs_delete(shown), std::nullopt);
  EXPECT_FALSE(fs::exists(lookalike));

  // A folder whose name is not UTF-8 is listed, and what it holds reached.
  fs::create_directories(w / "dir\376");
  write(w / "dir\376" / "in.txt", "in");
  const std::string dir_shown = (w / ("dir" + fffd)).string();
  auto inner = list_directory(dir_shown);
  ASSERT_TRUE(inner.value) << inner.error;
  ASSERT_EQ(inner.value->size(), 1u);
  EXPECT_EQ((*inner.value)[0].path, dir_shown + "/in.txt");
  EXPECT_EQ(fs_paste("copy", (*inner.value)[0].path, (w / "sub").string()), std::nullopt);
  EXPECT_EQ(slurp(w / "sub" / "in.txt"), "in");
  EXPECT_EQ(fs_delete(dir_shown), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "dir\376"));
}

// The depth guard and the refusals hold for every changing command, against
// "..", links and NUL bytes, and nothing on disk changes.
TEST_F(FsOpsTest, ShallowAndInvalidPathsAreRefusedByEveryChangingCommand) {
  fs::path w = work();
  write(w / "keep.txt", "keep");
  fs::create_symlink("/", w / "to-root");
  fs::create_symlink("/usr", w / "to-usr");
  const std::string too_shallow =
      "Operation rejected: path is too shallow (system-level directory)";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/", too_shallow},
      {"/tmp", too_shallow},
      {"/usr/", too_shallow},
      {root.string() + "/..", too_shallow},
      {(w / "../../../..").string(), too_shallow},
      {(w / "to-root/tmp").string(), too_shallow},
      {(w / "missing").string(), "Invalid path: No such file or directory (os error 2)"},
      {(w / "keep.txt/x").string(), "Invalid path: Not a directory (os error 20)"},
      {(w / "keep.txt").string() + std::string("\0", 1),
       "Invalid path: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_delete(c.path).value_or("accepted"), c.error);
    EXPECT_EQ(fs_rename(c.path, "renamed").value_or("accepted"), c.error);
    EXPECT_EQ(fs_paste("copy", c.path, w.string()).value_or("accepted"), c.error);
    EXPECT_EQ(fs_paste("cut", c.path, w.string()).value_or("accepted"), c.error);
  }
  EXPECT_EQ(slurp(w / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory("/usr"));
  // The links themselves were judged by their own place: deleting one
  // removes only the link.
  EXPECT_EQ(fs_delete((w / "to-usr").string()), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(w / "to-usr"));
  EXPECT_TRUE(fs::is_directory("/usr/bin"));

  // A path of depth 3 passes the guard.
  auto g = guard_path_depth(w.string() + "/./../work");
  ASSERT_TRUE(g.value) << g.error;
  EXPECT_EQ(*g.value, w.string());
}

TEST_F(FsOpsTest, HomeAndUserFoldersCannotBeDeletedRenamedOrMovedAway) {
  fs::path w = work();
  fs::create_directories(home / "Documents");
  write(home / "Documents" / "thesis.txt", "years of work");
  write(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  fs::create_symlink(home, w / "home-link");
  for (const std::string& path :
       {home.string(), home.string() + "/", (home / "Documents").string(),
        (w / "home-link" / ".").string(), (w / ".." / "Documents").string()}) {
    SCOPED_TRACE(path);
    auto del = fs_delete(path);
    ASSERT_TRUE(del);
    EXPECT_NE(del->find("home folder or one of its user folders"), std::string::npos) << *del;
    EXPECT_TRUE(fs_rename(path, "gone"));
    EXPECT_TRUE(fs_paste("cut", path, w.string()));
  }
  EXPECT_EQ(slurp(home / "Documents" / "thesis.txt"), "years of work");
  // Copying the folder elsewhere is fine.
  EXPECT_EQ(fs_paste("copy", (home / "Documents").string(), w.string()), std::nullopt);
  EXPECT_EQ(slurp(w / "Documents" / "thesis.txt"), "years of work");
}

// Without a user-dirs file (a minimal desktop, a new account) the user
// folders are where the desktop would put them, under their usual names.
TEST_F(FsOpsTest, UsualUserFoldersAreProtectedWithoutAUserDirsFile) {
  const fs::path dest = work();
  ASSERT_FALSE(fs::exists(home / ".config" / "user-dirs.dirs"));
  const char* usual[] = {"Desktop",  "Documents", "Downloads", "Music",
                         "Pictures", "Public",    "Templates", "Videos"};
  for (const char* name : usual) {
    SCOPED_TRACE(name);
    fs::create_directories(home / name);
    write(home / name / "kept", name);
    const std::string p = (home / name).string();
    for (auto err : {fs_delete(p), fs_rename(p, "gone"), fs_paste("cut", p, dest.string())}) {
      ASSERT_TRUE(err);
      EXPECT_NE(err->find("home folder or one of its user folders"), std::string::npos) << *err;
    }
    EXPECT_EQ(slurp(home / name / "kept"), name);
  }
  // A folder of any other name is the user's to remove.
  fs::create_directories(home / "Notes");
  EXPECT_EQ(fs_delete((home / "Notes").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(home / "Notes"));
}

// A folder that holds the home folder or a user folder is refused like the
// folder itself (with HOME at /var/home/user, /var/home holds every home),
// wherever HOME lies; its siblings are the user's to change.
TEST_F(FsOpsTest, FoldersHoldingHomeOrAUserFolderAreRefusedAtEveryDepth) {
  const fs::path music = root / "mnt" / "data" / "Music";
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  for (const char* layout : {"h", "a/h", "a/b/h"}) {
    const fs::path h = root / "homes" / layout;
    fs::create_directories(h / ".config");
    fs::create_directories(music);
    write(h / "thesis.txt", "years of work");
    write(music / "song", "la");
    write(h / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music.string() + "\"\n");
    testing::ScopedEnv env("HOME", h.c_str());
    for (const fs::path& kept : {h, music}) {
      fs::create_directories(kept.parent_path() / "sibling");
      const struct {
        fs::path path;
        bool refused;
      } cases[] = {
          {kept, true},
          {kept.parent_path(), true},
          {kept.parent_path().parent_path(), true},
          {kept.parent_path() / "sibling", false},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(layout) + ": " + c.path.string());
        const std::string p = c.path.string();
        if (!c.refused) {
          EXPECT_EQ(fs_rename(p, "sibling2"), std::nullopt);
          EXPECT_EQ(fs_delete((c.path.parent_path() / "sibling2").string()), std::nullopt);
          EXPECT_FALSE(fs::exists(c.path.parent_path() / "sibling2"));
          continue;
        }
        for (auto err : {fs_delete(p), fs_rename(p, "gone"), fs_paste("cut", p, dest.string())}) {
          ASSERT_TRUE(err);
          // Above the temporary root the depth guard answers first.
          if (c.path.string().size() >= root.string().size()) {
            EXPECT_NE(err->find("home folder or one of its user folders"), std::string::npos)
                << *err;
          }
        }
        EXPECT_EQ(slurp(h / "thesis.txt"), "years of work");
        EXPECT_EQ(slurp(music / "song"), "la");
      }
    }
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

// Whoever can rename a folder of the path (an agent in a pane, a shared
// folder) swaps it for a link to HOME's parent while the explorer deletes,
// renames or moves "<folder>/home": the operation must act on the folder the
// path named when it was checked, or refuse, and never reach HOME.
TEST_F(FsOpsTest, AFolderSwappedForALinkMidOperationNeverRedirectsIt) {
  fs::path w = work();
  write(home / "precious", "keep me");
  fs::create_directories(w / "sw");
  fs::create_symlink(root, w / "swl");  // swl/home is HOME itself
  fs::create_directories(root / "dest");
  const int real = ::open((w / "sw").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  if (::renameat2(AT_FDCWD, (w / "sw").c_str(), AT_FDCWD, (w / "swl").c_str(), RENAME_EXCHANGE) !=
      0) {
    ::close(real);
    GTEST_SKIP() << "no atomic exchange on this file system";
  }
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop)
      ::renameat2(AT_FDCWD, (w / "sw").c_str(), AT_FDCWD, (w / "swl").c_str(), RENAME_EXCHANGE);
  });
  const std::string target = (w / "sw" / "home").string();
  const int dest = ::open((root / "dest").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dest, 0);
  // Puts the decoy "home" back into the real folder, wherever its name is now.
  auto decoy = [&] {
    ::unlinkat(real, "renamed", AT_REMOVEDIR);
    ::unlinkat(dest, "home", AT_REMOVEDIR);
    ::mkdirat(real, "home", 0700);
  };
  int done = 0;
  for (int i = 0; i < 600 && fs::exists(home / "precious"); ++i) {
    decoy();
    done += !fs_delete(target);
    decoy();
    done += !fs_rename(target, "renamed");
    decoy();
    done += !fs_paste("cut", target, (root / "dest").string());
  }
  stop = true;
  swapper.join();
  ::close(real);
  ::close(dest);
  EXPECT_EQ(slurp(home / "precious"), "keep me");
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_GT(done, 0) << "no operation reached the real folder: the race was not exercised";
}

// The chosen entry itself is swapped back and forth with a link to another
// folder while the explorer deletes, renames, moves or copies it: each call
// acts on the folder or on the link as it finds them, or stops with the
// "replaced or moved" refusal; the link's target is never removed, renamed,
// moved or copied.
TEST_F(FsOpsTest, AnEntrySwappedForALinkIsNeverFollowedToItsTarget) {
  const fs::path w = work();
  const fs::path r = w / "r", canary = w / "canary", dest = w / "dest";
  fs::create_directories(canary);
  write(canary / "f", "canary");
  const std::string chosen = (r / "t").string();
  // The canary as it must stay: in its place, holding "f" alone.
  auto canary_intact = [&] {
    std::vector<std::string> held;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(canary, ec)) held.push_back(e.path().filename());
    return fs::is_directory(fs::symlink_status(canary)) && !ec &&
           held == std::vector<std::string>{"f"} && slurp(canary / "f") == "canary";
  };
  // Nothing the operation made holds the canary's file: a folder there is
  // the chosen one (with "mine"), a link stays a link.
  auto nothing_pulled_in = [&] {
    for (const fs::path& dir : {r, dest})
      for (const auto& e : fs::directory_iterator(dir))
        if (fs::is_directory(fs::symlink_status(e.path())) && fs::exists(e.path() / "f"))
          return false;
    return true;
  };
  const struct {
    const char* what;
    std::function<std::optional<std::string>()> run;
  } ops[] = {
      {"delete", [&] { return fs_delete(chosen); }},
      {"rename", [&] { return fs_rename(chosen, "renamed"); }},
      {"cut", [&] { return fs_paste("cut", chosen, dest.string()); }},
      {"copy", [&] { return fs_paste("copy", chosen, dest.string()); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    int done = 0;
    for (int i = 0; i < 250; ++i) {
      std::error_code ec;
      fs::remove_all(r, ec);
      fs::remove_all(dest, ec);
      fs::create_directories(r / "t");
      fs::create_directories(dest);
      write(r / "t" / "mine", "mine");
      fs::create_symlink(canary, r / "tl");
      std::atomic<bool> stop{false};
      std::atomic<int> swaps{0};
      std::thread swapper([&] {
        while (!stop) {
          ::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, (r / "tl").c_str(), RENAME_EXCHANGE);
          ++swaps;
        }
      });
      while (swaps < 2) std::this_thread::yield();
      const auto err = op.run();
      stop = true;
      swapper.join();
      ASSERT_TRUE(canary_intact()) << "after " << i + 1 << " tries";
      ASSERT_TRUE(nothing_pulled_in()) << "after " << i + 1 << " tries";
      if (err)
        EXPECT_NE(err->find("replaced or moved"), std::string::npos) << *err;
      else
        ++done;
    }
    EXPECT_GT(done, 0) << "the operation never went through";
  }
}

// Something swapped for the chosen entry, or for an entry inside it, while
// the explorer deletes, moves or copies it: a folder holding other things, a
// file or a link. Whatever the system answered when it met the newcomer, a
// failure says the entry was "replaced or moved", never the system's bare
// words ("Not a directory", "Directory not empty", "Invalid argument" ...).
TEST_F(FsOpsTest, AnEntrySwappedMidOperationIsReportedAsReplacedOrMoved) {
  const fs::path w = work();
  const fs::path r = w / "r", dest = w / "dest";
  char tmpl[] = "/dev/shm/zorvik-swap-XXXXXX";
  struct stat here, shm;
  std::optional<fs::path> other;
  if (::stat("/dev/shm", &shm) == 0 && ::stat(w.c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(tmpl))
    other = tmpl;
  const std::string chosen = (r / "t").string();
  struct Op {
    const char* what;
    std::function<std::optional<std::string>()> run;
  };
  std::vector<Op> ops = {
      {"delete", [&] { return fs_delete(chosen); }},
      {"move", [&] { return fs_paste("cut", chosen, dest.string()); }},
      {"copy", [&] { return fs_paste("copy", chosen, dest.string()); }},
  };
  if (other) {
    ops.push_back(
        {"move to another file system", [&] { return fs_paste("cut", chosen, other->string()); }});
    ops.push_back(
        {"copy to another file system", [&] { return fs_paste("copy", chosen, other->string()); }});
  }
  enum class Kind { Folder, File, Link };
  for (const bool inside : {false, true}) {
    // The swapped pair: the chosen folder itself and its neighbour, or a
    // folder inside it and its neighbour there.
    const fs::path a = inside ? r / "t" / "sub" : r / "t";
    const fs::path b = inside ? r / "t" / "other" : r / "tl";
    for (const Kind kind : {Kind::Folder, Kind::File, Kind::Link}) {
      for (const auto& op : ops) {
        SCOPED_TRACE(std::string(op.what) + (inside ? ", inside" : ", the entry itself") +
                     (kind == Kind::Folder ? ", a folder"
                      : kind == Kind::File ? ", a file"
                                           : ", a link"));
        int bare = 0;
        std::string last;
        for (int i = 0; i < 200; ++i) {
          std::error_code ec;
          fs::remove_all(r, ec);
          fs::remove_all(dest, ec);
          if (other) {
            fs::remove_all(*other, ec);
            fs::create_directories(*other);
          }
          fs::create_directories(r / "t" / "sub");
          fs::create_directories(dest);
          write(r / "t" / "mine", "mine");
          write(r / "t" / "sub" / "x", "x");
          if (kind == Kind::Folder) {
            fs::create_directories(b);
            write(b / "theirs", "theirs");
          } else if (kind == Kind::File) {
            write(b, "theirs");
          } else {
            fs::create_symlink(w, b);
          }
          std::atomic<bool> stop{false};
          std::atomic<int> swaps{0};
          std::thread swapper([&] {
            while (!stop) {
              ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
              ++swaps;
            }
          });
          while (swaps < 2) std::this_thread::yield();
          const auto err = op.run();
          stop = true;
          swapper.join();
          if (err && err->find("replaced or moved") == std::string::npos) {
            ++bare;
            last = *err;
          }
        }
        EXPECT_EQ(bare, 0) << "last: " << last;
      }
    }
  }
  if (other) fs::remove_all(*other);
}

// The chosen folder swapped for a link in two steps, as a script or an
// agent does it without an atomic exchange (the folder set aside, a link
// made in its place, and back again), while the explorer deletes, renames or
// moves it: between the steps its name is missing. A call that finds the
// name missing from the start says so ("Invalid path"); one that found the
// folder and then lost it says it was "replaced or moved", never the
// system's bare "No such file or directory". The link's target is never
// touched.
TEST_F(FsOpsTest, AnEntrySwappedInTwoStepsIsReportedAsReplacedOrMoved) {
  const fs::path w = work();
  const fs::path r = w / "r", canary = w / "canary", dest = w / "dest";
  fs::create_directories(canary);
  write(canary / "f", "canary");
  const fs::path chosen = r / "t", aside = r / "t.aside";
  const struct {
    const char* what;
    const char* failed;
    std::function<std::optional<std::string>()> run;
  } ops[] = {
      {"delete", "Delete failed: ", [&] { return fs_delete(chosen.string()); }},
      {"rename", "Rename failed: ", [&] { return fs_rename(chosen.string(), "renamed"); }},
      {"move", "Move failed: ", [&] { return fs_paste("cut", chosen.string(), dest.string()); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    int bare = 0, clear = 0;
    std::string last;
    for (int i = 0; i < 300; ++i) {
      std::error_code ec;
      fs::remove_all(r, ec);
      fs::remove_all(dest, ec);
      fs::create_directories(chosen);
      fs::create_directories(dest);
      write(chosen / "mine", "mine");
      std::atomic<bool> stop{false};
      std::atomic<int> swaps{0};
      std::thread swapper([&] {
        while (!stop) {
          ::rename(chosen.c_str(), aside.c_str());
          ::symlink(canary.c_str(), chosen.c_str());
          ::unlink(chosen.c_str());
          ::rename(aside.c_str(), chosen.c_str());
          ++swaps;
        }
      });
      while (swaps < 2) std::this_thread::yield();
      const auto err = op.run();
      stop = true;
      swapper.join();
      ASSERT_EQ(slurp(canary / "f"), "canary") << "after " << i + 1 << " tries";
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(canary)));
      if (!err) continue;
      if (err->rfind(op.failed, 0) != 0) {
        EXPECT_EQ(err->rfind("Invalid path: ", 0), 0u) << *err;
      } else if (err->find("replaced or moved") != std::string::npos) {
        ++clear;
      } else {
        ++bare;
        last = *err;
      }
    }
    EXPECT_EQ(bare, 0) << "last: " << last << " (" << clear << " said replaced or moved)";
  }
}

// Trees far deeper than a thread's stack allows for a walk that recurses:
// copied and deleted on a thread with a small stack, without a crash.
TEST_F(FsOpsTest, DeepTreesAreCopiedAndDeletedWithoutRecursion) {
  fs::path w = work();
  constexpr int kDepth = 6000;
  {
    int fd = ::open(w.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "deep", 0700), 0);
    int cur = ::openat(fd, "deep", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(cur, "d", 0700), 0);
      int next = ::openat(cur, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(cur);
      ASSERT_GE(next, 0);
      cur = next;
    }
    int f = ::openat(cur, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "end", 3), 3);
    ::close(f);
    ::close(cur);
  }
  fs::create_directories(w / "out");
  // What lies at the bottom of the tree `top`, read one level at a time.
  auto bottom = [&](const fs::path& top) {
    int cur = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth && cur >= 0; ++i) {
      int next = ::openat(cur, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(cur);
      cur = next;
    }
    if (cur < 0) return std::string("(missing)");
    char buf[8] = {};
    int f = ::openat(cur, "bottom", O_RDONLY | O_CLOEXEC);
    ::close(cur);
    if (f < 0) return std::string("(missing)");
    ssize_t n = ::read(f, buf, sizeof buf);
    ::close(f);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  // Runs `fn` on a thread with a 256 KiB stack: a walk that recursed would
  // overflow it a few thousand levels down.
  auto on_small_stack = [](std::function<std::optional<std::string>()> fn) {
    std::optional<std::string> result = std::string("not run");
    struct Job {
      std::function<std::optional<std::string>()>& fn;
      std::optional<std::string>& result;
    } job{fn, result};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{256} * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* j) -> void* {
          auto* job = static_cast<Job*>(j);
          job->result = job->fn();
          return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::optional<std::string>("no thread");
    pthread_join(thread, nullptr);
    return result;
  };
  EXPECT_EQ(
      on_small_stack([&] { return fs_paste("copy", (w / "deep").string(), (w / "out").string()); }),
      std::nullopt);
  EXPECT_EQ(bottom(w / "out" / "deep"), "end");
  EXPECT_EQ(on_small_stack([&] { return fs_delete((w / "deep").string()); }), std::nullopt);
  EXPECT_EQ(on_small_stack([&] { return fs_delete((w / "out" / "deep").string()); }), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "deep"));
  EXPECT_TRUE(fs::is_empty(w / "out"));
}

TEST_F(FsOpsTest, DeleteRemovesTreesWithoutFollowingLinks) {
  fs::path w = work();
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  write(outside / "precious", "p");
  fs::create_directories(w / "tree" / "deep" / "deeper");
  write(w / "tree" / "deep" / "deeper" / "f", "f");
  fs::create_symlink(outside, w / "tree" / "deep" / "link-dir");
  fs::create_symlink(outside / "precious", w / "tree" / "link-file");
  fs::create_symlink(outside, w / "top-link");

  EXPECT_EQ(fs_delete((w / "tree").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "tree"));
  EXPECT_EQ(fs_delete((w / "top-link").string() + "/"), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(w / "top-link"));
  EXPECT_EQ(slurp(outside / "precious"), "p");

  write(w / "file", "x");
  EXPECT_EQ(fs_delete((w / "file").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "file"));
}

TEST_F(FsOpsTest, RenameRefusesBadNamesAndClashesAndRenamesLinksThemselves) {
  fs::path w = work();
  write(w / "a.txt", "A");
  write(w / "b.txt", "B");
  fs::create_directories(root / "elsewhere");
  write(root / "elsewhere" / "target.txt", "T");
  fs::create_symlink(root / "elsewhere" / "target.txt", w / "link");

  for (const std::string& bad :
       {std::string(".."), std::string("."), std::string(""), std::string("x/y"),
        std::string("../a"), std::string("n\0ul", 4)}) {
    SCOPED_TRACE(bad);
    auto err = fs_rename((w / "a.txt").string(), bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Rename failed: ", 0), 0u) << *err;
  }
  auto clash = fs_rename((w / "a.txt").string(), "b.txt");
  ASSERT_TRUE(clash);
  EXPECT_EQ(*clash, "Rename failed: " + (w / "b.txt").string() + " already exists");
  EXPECT_EQ(slurp(w / "a.txt"), "A");
  EXPECT_EQ(slurp(w / "b.txt"), "B");

  // A name is used as sent, blanks included.
  EXPECT_EQ(fs_rename((w / "a.txt").string(), " a b "), std::nullopt);
  EXPECT_EQ(slurp(w / " a b "), "A");

  EXPECT_EQ(fs_rename((w / "link").string(), "renamed-link"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(w / "renamed-link"));
  EXPECT_EQ(slurp(root / "elsewhere" / "target.txt"), "T");
  EXPECT_EQ(fs::read_symlink(w / "renamed-link"), root / "elsewhere" / "target.txt");

  fs::create_directories(w / "dir");
  EXPECT_EQ(fs_rename((w / "dir").string() + "/", "dir2"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(w / "dir2"));
}

TEST_F(FsOpsTest, PasteChecksInTheirOrder) {
  fs::path w = work();
  write(w / "f.txt", "F");
  fs::create_directories(w / "sub");
  const struct {
    std::string action, src, target, error;
  } cases[] = {
      {"move", (w / "f.txt").string(), (w / "sub").string(), "Unknown action: move"},
      {"move", "/", (w / "sub").string(),
       "Operation rejected: path is too shallow (system-level directory)"},
      {"copy", (w / "f.txt").string(), "/usr",
       "Operation rejected: target is a system-level directory"},
      {"copy", (w / "f.txt").string(), (w / "nope").string(),
       "Invalid target directory: No such file or directory (os error 2)"},
      {"copy", (w / "f.txt").string(), (w / "f.txt").string(),
       "Invalid target directory: Not a directory (os error 20)"},
      {"copy", (w / "f.txt").string(), w.string(),
       "Copy failed: the destination is the source itself or lies inside it"},
      {"copy", w.string(), (w / "sub").string(),
       "Copy failed: the destination is the source itself or lies inside it"},
      {"cut", w.string(), (w / "sub").string(),
       "Move failed: a folder cannot be moved into itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.src + " -> " + c.target);
    EXPECT_EQ(fs_paste(c.action, c.src, c.target).value_or("accepted"), c.error);
  }
  EXPECT_EQ(slurp(w / "f.txt"), "F");
  EXPECT_TRUE(fs::is_empty(w / "sub"));
  // A cut onto itself changes nothing and succeeds.
  EXPECT_EQ(fs_paste("cut", (w / "f.txt").string(), w.string()), std::nullopt);
  EXPECT_EQ(slurp(w / "f.txt"), "F");
}

TEST_F(FsOpsTest, PasteNeverReplacesAnExistingEntry) {
  fs::path w = work();
  fs::create_directories(w / "src");
  fs::create_directories(w / "dst" / "folder");
  write(w / "src" / "note.txt", "new");
  write(w / "dst" / "note.txt", "old");
  fs::create_directories(w / "src" / "folder");
  write(w / "src" / "folder" / "x", "x");
  write(w / "dst" / "folder" / "y", "y");

  for (const char* action : {"copy", "cut"}) {
    SCOPED_TRACE(action);
    auto err = fs_paste(action, (w / "src" / "note.txt").string(), (w / "dst").string());
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("already exists"), std::string::npos) << *err;
    err = fs_paste(action, (w / "src" / "folder").string(), (w / "dst").string());
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("already exists"), std::string::npos) << *err;
  }
  EXPECT_EQ(slurp(w / "dst" / "note.txt"), "old");
  EXPECT_EQ(slurp(w / "src" / "note.txt"), "new");
  EXPECT_FALSE(fs::exists(w / "dst" / "folder" / "x"));
  EXPECT_EQ(slurp(w / "src" / "folder" / "x"), "x");
}

TEST_F(FsOpsTest, CopyTakesFilesFoldersAndLinksAndSkipsSpecialFiles) {
  fs::path w = work();
  fs::path t = w / "tree";
  fs::create_directories(t / "sub");
  fs::create_directories(w / "out");
  write(t / "script.sh", "#!/bin/sh\n");
  fs::permissions(t / "script.sh", fs::perms(0750));
  write(t / "sub" / "data", std::string(300000, 'd'));
  fs::create_symlink("script.sh", t / "link-file");
  fs::create_symlink(root, t / "sub" / "link-dir");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(fs_paste("copy", t.string(), (w / "out").string()), std::nullopt);
  fs::path c = w / "out" / "tree";
  EXPECT_EQ(slurp(c / "script.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(c / "script.sh").permissions(), fs::perms(0750));
  EXPECT_EQ(slurp(c / "sub" / "data"), std::string(300000, 'd'));
  EXPECT_TRUE(fs::is_symlink(c / "link-file"));
  EXPECT_EQ(fs::read_symlink(c / "link-file"), "script.sh");
  EXPECT_TRUE(fs::is_symlink(c / "sub" / "link-dir"));
  EXPECT_FALSE(fs::exists(c / "fifo"));
  // The source is untouched and a copy can be pasted again elsewhere.
  EXPECT_TRUE(fs::is_fifo(t / "fifo"));
  fs::create_directories(w / "out2");
  EXPECT_EQ(fs_paste("copy", (t / "script.sh").string(), (w / "out2").string()), std::nullopt);
  EXPECT_EQ(slurp(w / "out2" / "script.sh"), "#!/bin/sh\n");

  // A FIFO on its own is refused at once instead of hanging the copy.
  auto err = fs_paste("copy", (t / "fifo").string(), (w / "out2").string());
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("not a regular file, folder or link"), std::string::npos) << *err;
  EXPECT_FALSE(fs::exists(w / "out2" / "fifo"));
}

TEST_F(FsOpsTest, CutMovesAndAMoveToAnotherFileSystemCopiesFirst) {
  fs::path w = work();
  fs::create_directories(w / "a" / "inner");
  write(w / "a" / "inner" / "f", "payload");
  fs::create_directories(w / "b");
  EXPECT_EQ(fs_paste("cut", (w / "a").string(), (w / "b").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "a"));
  EXPECT_EQ(slurp(w / "b" / "a" / "inner" / "f"), "payload");

  struct stat here, shm;
  if (stat("/dev/shm", &shm) != 0 || stat(w.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  char tmpl[] = "/dev/shm/zorvik-fs-XXXXXX";
  fs::path other = mkdtemp(tmpl);
  EXPECT_EQ(fs_paste("cut", (w / "b" / "a").string(), other.string()), std::nullopt);
  EXPECT_FALSE(fs::exists(w / "b" / "a"));
  EXPECT_EQ(slurp(other / "a" / "inner" / "f"), "payload");

  // A tree holding a FIFO cannot move whole: nothing moves, nothing is lost.
  fs::create_directories(w / "special");
  write(w / "special" / "keep", "k");
  ASSERT_EQ(mkfifo((w / "special" / "pipe").c_str(), 0600), 0);
  auto err = fs_paste("cut", (w / "special").string(), other.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Move failed: ", 0), 0u);
  EXPECT_TRUE(fs::is_fifo(w / "special" / "pipe"));
  EXPECT_EQ(slurp(w / "special" / "keep"), "k");
  EXPECT_FALSE(fs::exists(other / "special"));
  fs::remove_all(other);
}

// Through the real dispatcher: the calls run off the dispatching thread, yet
// in the order they were made.
TEST_F(FsOpsTest, CommandsRunOffTheCallingThreadInTheirOrder) {
  Runtime runtime{2, 2};
  testing::HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  register_fs_commands(dispatcher, make_files_module());

  fs::path w = work();
  fs::create_directories(w / "big");
  for (int i = 0; i < 200; ++i)
    write(w / "big" / ("f" + std::to_string(i)), std::string(4096, 'x'));
  fs::create_directories(w / "dest");

  const auto caller = std::this_thread::get_id();
  std::thread::id paste_thread;
  testing::CallWaiter paste, listing;
  auto call = [&](const char* name, Json args, Resolver resolve) {
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.resolve = std::move(resolve);
    ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
  };
  call(
      "fs_paste",
      {{"action", "copy"}, {"srcPath", (w / "big").string()}, {"targetDir", (w / "dest").string()}},
      [&, r = paste.resolver()](Outcome o) {
        paste_thread = std::this_thread::get_id();
        r(std::move(o));
      });
  call("list_directory", {{"path", (w / "dest" / "big").string()}}, listing.resolver());
  ASSERT_TRUE(paste.wait());
  ASSERT_TRUE(listing.wait());
  EXPECT_TRUE(*paste.ok) << paste.error;
  EXPECT_NE(paste_thread, caller);
  ASSERT_TRUE(*listing.ok) << listing.error;
  EXPECT_EQ(listing.value.size(), 200u);

  testing::CallWaiter bad;
  call("fs_rename", {{"path", w.string()}}, bad.resolver());
  ASSERT_TRUE(bad.wait());
  EXPECT_FALSE(*bad.ok);
  EXPECT_NE(bad.error.find("missing required key newName"), std::string::npos) << bad.error;
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// show_in_folder hands one absolute folder to xdg-open (a stub on PATH that
// records its arguments), never through a shell. The two calls' children run
// at once, so the stub builds its line first and appends it in one write:
// piece by piece, the two lines interleaved on a busy machine.
TEST_F(FsOpsTest, ShowInFolderHandsTheFolderToTheDesktopAsOneArgument) {
  fs::path w = work();
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "xdg-open")
      << "#!/bin/sh\nline=$(printf 'argc=%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
         "done)\nprintf '%s\\n' \"$line\" >> \"$SHOW_RECORD\"\n";
  chmod((root / "bin" / "xdg-open").c_str(), 0755);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("SHOW_RECORD", (root / "record").c_str(), 1);
  fs::create_directories(w / "a dir; $(touch x)");
  write(w / "a dir; $(touch x)" / "f.txt", "f");

  EXPECT_EQ(show_in_folder((w / "a dir; $(touch x)" / "f.txt").string()), std::nullopt);
  EXPECT_EQ(show_in_folder(w.string()), std::nullopt);
  for (const std::string& refused :
       {std::string("-x"), std::string("relative/f.txt"), w.string() + std::string("\0x", 2)}) {
    auto err = show_in_folder(refused);
    ASSERT_TRUE(err) << refused;
    EXPECT_EQ(err->rfind("Failed to open file manager: ", 0), 0u) << *err;
  }
  const std::string expected =
      "argc=1 [" + (w / "a dir; $(touch x)").string() + "]\nargc=1 [" + w.string() + "]\n";
  bool recorded = false;
  for (int i = 0; i < 400 && !recorded; ++i) {
    std::string text = slurp(root / "record");
    // The two children run detached; their lines may land in either order.
    recorded = text.size() == expected.size() &&
               text.find("[" + (w / "a dir; $(touch x)").string() + "]") != std::string::npos &&
               text.find("[" + w.string() + "]\n") != std::string::npos;
    if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(recorded) << slurp(root / "record");
  EXPECT_FALSE(fs::exists(w / "a dir; $(touch x)" / "x"));
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("SHOW_RECORD");
}

}  // namespace
}  // namespace zorvik
