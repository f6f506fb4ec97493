// The hook installer against real files in a temporary HOME: the script, the
// merges into the agents' settings, and the files it must leave alone.
#include "hook_installer/hook_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/hook_test_util.hpp"

using namespace hooktest;

namespace {

// The installer's Claude Code settings file under the temporary HOME; the next helper gives the
// Qwen Code one beside it in the same way.
fs::path claude_settings(const TempHome& h) {
  return h.path() / ".claude" / "settings.json";
}
fs::path qwen_settings(const TempHome& h) {
  return h.path() / ".qwen" / "settings.json";
}

// Where the shell finds python3 on this PATH, asked of the shell itself.
std::string shell_python() {
  // Asks `sh` for `command -v python3` so the result matches what the installer finds on the same
  // PATH.
  auto r = run_process({"sh", "-c", "command -v python3"}, "");
  // Keeps only the first line of output, dropping its trailing newline; with no python3 found the
  // output is empty and the bare name "python3" is returned.
  std::string path = r.out.substr(0, r.out.find('\n'));
  return path.empty() ? "python3" : path;
}

// Builds a merge fixture's expected text by putting the temporary home path in place of @HOME@ and
// the interpreter in place of @PYTHON@, so golden files hold no machine-specific paths.
std::string expected(const std::string& name, const TempHome& h) {
  std::string python = shell_python();
  // An absolute interpreter is wrapped in backslash-escaped quotes because it sits inside a JSON
  // string: /usr/bin/python3 becomes \"/usr/bin/python3\". The bare fallback "python3" is
  // substituted unquoted.
  if (python.front() == '/') python = "\\\"" + python + "\\\"";  // quoted inside JSON text
  return replace_all(
      replace_all(slurp(fixture_dir() + "/merge/" + name), "@HOME@", h.path().string()), "@PYTHON@",
      python);
}

// Returns the permission bits plus setuid, setgid and sticky (07777) with the file-type bits
// masked off. A failed stat is recorded as a test failure and yields 0 from the zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The inode tells a file replaced through a rename (new inode) from one left alone or written in
// place (same inode).
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// The installer reports problems only on standard error, so capturing it lets a test require
// silence or exactly one line.
std::string install_capturing_stderr() {
  testing::internal::CaptureStderr();
  zorvik::install_agent_hooks();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

// A first install must log nothing, write a script byte-identical to the golden fixture with mode
// 0755, and create ~/.zorvik-cli as 0700.
TEST(HookInstaller, WritesTheGoldenScriptExecutableInAPrivateFolder) {
  TempHome home;
  std::string log = install_capturing_stderr();
  EXPECT_EQ(log, "");
  EXPECT_EQ(slurp(home.script()), slurp(fixture_dir() + "/zorvik-cli-hook.py"));
  EXPECT_EQ(mode_of(home.script()), 0755u);
  EXPECT_EQ(mode_of(home.path() / ".zorvik-cli"), 0700u);

  // An older script with other content and mode is replaced in full.
  hooktest::spit(home.script(), "print('old')\n");
  // Mode 0600 here, so the check below shows the install restores 0755 and does not merely keep an
  // existing file's mode.
  fs::permissions(home.script(), fs::perms::owner_read | fs::perms::owner_write);
  zorvik::install_agent_hooks();
  // Compared with hook_script_text() rather than the fixture; with the earlier check this also
  // pins the fixture and the built-in text as equal.
  EXPECT_EQ(slurp(home.script()), zorvik::hook_script_text());
  EXPECT_EQ(mode_of(home.script()), 0755u);
}

TEST(HookInstaller, MergesIntoAbsentEmptyAndForeignSettings) {
  struct Case {
    const char* name;
    const char* input;  // fixture, or null for a missing file and folder
    const char* expected;
  };
  const Case cases[] = {
      {"absent", nullptr, "only-hooks.expected.json"},
      {"empty object", "empty-object.json", "only-hooks.expected.json"},
      {"foreign keys and groups", "foreign.json", "foreign.expected.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // Without an input neither the settings file nor its folder exists, so the installer must
    // create both. Otherwise the same fixture is written for both agents.
    if (c.input) {
      for (auto p : {claude_settings(home), qwen_settings(home)}) {
        fs::create_directories(p.parent_path());
        hooktest::spit(p, slurp(fixture_dir() + "/merge/" + c.input));
      }
    }
    EXPECT_EQ(install_capturing_stderr(), "");
    // Both agents' files are expected to come out identical from identical input.
    EXPECT_EQ(slurp(claude_settings(home)), expected(c.expected, home));
    EXPECT_EQ(slurp(qwen_settings(home)), expected(c.expected, home));
  }
}

// Every fixture here is one the installer cannot patch: malformed JSON, a non-object root, or a
// non-object "hooks" or event value. The file must stay byte for byte, with one log line naming
// it.
TEST(HookInstaller, LeavesUnusableSettingsByteForByteAndGoesOn) {
  const char* inputs[] = {
      "malformed-empty.json",         "malformed-syntax.json",      "malformed-duplicate-key.json",
      "malformed-bad-utf8.json",      "non-object-array.json",      "non-object-string.json",
      "non-object-hooks-string.json", "non-object-hooks-null.json", "non-object-event.json",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    TempHome home;
    std::string original = slurp(fixture_dir() + "/merge/" + input);
    fs::create_directories(claude_settings(home).parent_path());
    hooktest::spit(claude_settings(home), original);

    std::string log = install_capturing_stderr();
    EXPECT_EQ(slurp(claude_settings(home)), original);
    std::string prefix =
        "[hook-installer] failed to patch " + claude_settings(home).string() + ": ";
    // rfind with position 0 returns 0 only when the log starts with the prefix.
    EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
    // Exactly one newline means exactly one log line for the whole run.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Longer than the prefix plus its newline, so some cause text follows the colon.
    EXPECT_GT(log.size(), prefix.size() + 1) << "the cause is named";
    // The Qwen Code file is still processed.
    EXPECT_EQ(slurp(qwen_settings(home)), expected("only-hooks.expected.json", home));
  }
}

// The first run rewrites foreign.json; the second must find nothing to add and leave both files
// alone.
TEST(HookInstaller, SecondRunChangesNothingAndDoesNotRewrite) {
  TempHome home;
  fs::create_directories(claude_settings(home).parent_path());
  hooktest::spit(claude_settings(home), slurp(fixture_dir() + "/merge/foreign.json"));
  // Not captured: this first run only sets up the state the second run is measured against.
  zorvik::install_agent_hooks();
  std::string first_claude = slurp(claude_settings(home));
  std::string first_qwen = slurp(qwen_settings(home));
  ino_t claude_inode = inode_of(claude_settings(home));
  ino_t qwen_inode = inode_of(qwen_settings(home));

  EXPECT_EQ(install_capturing_stderr(), "");
  EXPECT_EQ(slurp(claude_settings(home)), first_claude);
  EXPECT_EQ(slurp(qwen_settings(home)), first_qwen);
  // An equal inode shows no temporary file was renamed over the unchanged settings.
  EXPECT_EQ(inode_of(claude_settings(home)), claude_inode) << "unchanged file was rewritten";
  EXPECT_EQ(inode_of(qwen_settings(home)), qwen_inode) << "unchanged file was rewritten";
  // No temporary file is left beside the settings.
  for (auto& e : fs::directory_iterator(claude_settings(home).parent_path()))
    EXPECT_EQ(e.path().filename(), "settings.json");
}

// The Claude Code file is a plain 0600 file and must be replaced through a rename that keeps its
// mode and foreign keys. The Qwen Code file is a symbolic link whose target must be written
// instead.
TEST(HookInstaller, ReplacesThroughARenameKeepingModeAndSymbolicLink) {
  TempHome home;
  fs::create_directories(claude_settings(home).parent_path());
  hooktest::spit(claude_settings(home), "{\"model\": \"opus\"}");
  fs::permissions(claude_settings(home), fs::perms::owner_read | fs::perms::owner_write);
  ino_t before = inode_of(claude_settings(home));

  // The Qwen Code settings are a link into a dotfiles folder.
  fs::path dotfiles = home.path() / "dotfiles";
  fs::create_directories(dotfiles);
  hooktest::spit(dotfiles / "qwen.json", "{}");
  fs::permissions(dotfiles / "qwen.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(qwen_settings(home).parent_path());
  fs::create_symlink(dotfiles / "qwen.json", qwen_settings(home));

  EXPECT_EQ(install_capturing_stderr(), "");

  // A new inode shows a new file was renamed into place rather than the old one truncated and
  // rewritten.
  EXPECT_NE(inode_of(claude_settings(home)), before) << "written in place, not renamed";
  EXPECT_EQ(mode_of(claude_settings(home)), 0600u);
  EXPECT_NE(slurp(claude_settings(home)).find("\"model\": \"opus\""), std::string::npos);

  // The link itself survives; the rename went to the target, not over the link.
  EXPECT_TRUE(fs::is_symlink(qwen_settings(home)));
  EXPECT_EQ(slurp(dotfiles / "qwen.json"), expected("only-hooks.expected.json", home));
  // The target's 0640 mode carries over to the file that replaced it.
  EXPECT_EQ(mode_of(dotfiles / "qwen.json"), 0640u);
}

// With a regular file where the ~/.zorvik-cli folder belongs the script cannot be written, and the
// installer then stops: no settings file is changed or created.
TEST(HookInstaller, ScriptFailureTouchesNoSettings) {
  TempHome home;
  hooktest::spit(home.path() / ".zorvik-cli", "a file where the folder belongs");
  fs::create_directories(claude_settings(home).parent_path());
  hooktest::spit(claude_settings(home), "{}");

  std::string log = install_capturing_stderr();
  EXPECT_EQ(log.rfind("[hook-installer] failed to write hook script: ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(slurp(claude_settings(home)), "{}");
  EXPECT_FALSE(fs::exists(qwen_settings(home)));
}

// With a file at ~/.claude, only that agent's settings fail; the Qwen Code file is still created
// with the hooks.
TEST(HookInstaller, SettingsFolderFailureSkipsOnlyThatFile) {
  TempHome home;
  hooktest::spit(home.path() / ".claude", "not a folder");
  std::string log = install_capturing_stderr();
  std::string prefix = "[hook-installer] failed to patch " + claude_settings(home).string() + ": ";
  EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
  EXPECT_EQ(slurp(home.path() / ".claude"), "not a folder");
  EXPECT_EQ(slurp(qwen_settings(home)), expected("only-hooks.expected.json", home));
}

// The cases show has_hook_entry matching only a "hooks" array whose object element has a string
// "command" containing "zorvik-cli-hook.py" anywhere, even after non-matching entries. A ".sh"
// name, a command array, a bare string element, a "hooks" object, a top-level command, an array
// root and a string root all give false.
TEST(HookInstaller, ProgramGroupTest) {
  struct Case {
    const char* json;
    bool program;
  };
  const Case cases[] = {
      {R"({"hooks":[{"type":"command","command":"python3 \"/h/.zorvik-cli/hooks/zorvik-cli-hook.py\""}]})",
       true},
      {R"({"hooks":[{"command":"other"},{"command":"x zorvik-cli-hook.py y"}]})", true},
      {R"({"hooks":[{"command":"zorvik-cli-hook.sh"}]})", false},
      {R"({"hooks":[{"command":["zorvik-cli-hook.py"]}]})", false},
      {R"({"hooks":["zorvik-cli-hook.py"]})", false},
      {R"({"hooks":{"command":"zorvik-cli-hook.py"}})", false},
      {R"({"command":"zorvik-cli-hook.py"})", false},
      {R"(["zorvik-cli-hook.py"])", false},
      {R"("zorvik-cli-hook.py")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvik::has_hook_entry(zorvik::GenericJson::parse(c.json)), c.program) << c.json;
}

// A home directory whose name holds quotes, `$`, backticks and backslashes:
// the registered command must run the script and nothing else.
TEST(HookInstaller, HostileHomeDirectoryNeverBecomesACommand) {
  // The name holds command substitutions, backticks, escaped quotes and `${HOME}` so that any
  // unquoted expansion by the shell would show up below.
  TempHome home(R"(we"ird $(touch pwned1) `touch pwned2` \" ' ${HOME}x)");
  zorvik::install_agent_hooks();
  auto settings = zorvik::GenericJson::parse(slurp(claude_settings(home)));
  // The installer's own group is read as the last one under "Stop", after any foreign groups.
  std::string command = settings["hooks"]["Stop"].back()["hooks"][0]["command"];
  // With only the bare fallback the command would not begin with a quoted absolute path, so the
  // checks below would not apply.
  ASSERT_EQ(shell_python().front(), '/') << "this test needs python3 on the PATH";
  EXPECT_EQ(command, zorvik::hook_command(home.script().string(), shell_python()));
  // The command must begin with the quoted interpreter, a space and the opening quote of the
  // script path, and end with that path's closing quote.
  EXPECT_EQ(command.rfind("\"" + shell_python() + "\" \"", 0), 0u);
  EXPECT_EQ(command.back(), '"');

  // Run it the way the agents do, through the shell, and see that it reaches
  // a listener: the script was found under its real path.
  LineCatcher catcher;
  // Given the SessionEnd event and the variables the forwarder reads, one line reaching the
  // catcher proves the shell resolved the script's real path intact.
  auto r = run_process({"sh", "-c", command}, R"({"hook_event_name":"SessionEnd"})",
                       {{"ZORVIK_CLI_TAB_ID", "tab-1"},
                        {"ZORVIK_CLI_HOOK_PORT", std::to_string(catcher.port())},
                        {"ZORVIK_CLI_TOOL", "claude"}},
                       home.root().string());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = catcher.finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"tab_id": "tab-1", "tool": "claude", "status": "idle", "event": "SessionEnd"})"
            "\n");
  // Either file would only exist if text from the home directory's name had been run by the shell.
  EXPECT_FALSE(fs::exists(home.root() / "pwned1"));
  EXPECT_FALSE(fs::exists(home.root() / "pwned2"));
}

// "~/.zorvik-cli" may be a link (dotfile managers make them) to a folder that
// is the user's alone to change; any other link is refused with one line that
// says why, and nothing is written through it.
TEST(HookInstaller, FolderLinkIsFollowedOnlyToAFolderOfTheUsersOwn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> make;  // creates the target
    std::string why;                                   // empty: accepted
    // Left at 0 for refused cases, where the target's mode is not checked.
    unsigned mode = 0;                                 // the target's mode, unchanged
  };
  auto dir_with_mode = [](unsigned mode) {
    return [mode](const fs::path& t) {
      // chmod after creation sets the exact mode, which create_directories alone would have
      // filtered through the umask.
      fs::create_directories(t);
      ::chmod(t.c_str(), mode);
    };
  };
  std::vector<Case> cases = {
      {"private folder", dir_with_mode(0700), "", 0700},
      {"folder others may read", dir_with_mode(0755), "", 0755},
      {"group-writable folder", dir_with_mode(0770), "others can write to (mode 0770)"},
      {"world-writable folder", dir_with_mode(0707), "others can write to (mode 0707)"},
      {"sticky shared folder", dir_with_mode(01777), "others can write to (mode 1777)"},
      {"file", [](const fs::path& t) { hooktest::spit(t, "x"); }, "is not a directory"},
      {"missing target", [](const fs::path&) {}, "cannot be reached: No such file or directory"},
  };
  // Only root can give a folder to another owner, so this case exists only when run as root.
  if (::geteuid() == 0) {
    cases.push_back({"someone else's folder",
                     [](const fs::path& t) {
                       fs::create_directories(t);
                       ::chmod(t.c_str(), 0700);
                       EXPECT_EQ(::chown(t.c_str(), 65534, 65534), 0);
                     },
                     "is not owned by the current user"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    // The target lies under home.root(), outside the temporary HOME, as a dotfiles folder would.
    fs::path target = home.root() / "dotfiles" / "zorvik";
    fs::create_directories(target.parent_path());
    c.make(target);
    fs::path link = home.path() / ".zorvik-cli";
    fs::create_symlink(target, link);

    std::string log = install_capturing_stderr();
    // Accepted or refused, the installer never replaces the link itself.
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.why.empty()) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(slurp(target / "hooks" / "zorvik-cli-hook.py"), zorvik::hook_script_text());
      // An accepted target keeps its own mode; only the new hooks subfolder inside it is made
      // 0700.
      EXPECT_EQ(mode_of(target), c.mode);
      EXPECT_EQ(mode_of(target / "hooks"), 0700u);
      EXPECT_TRUE(fs::exists(claude_settings(home)));
    } else {
      // A refusal is one exact line naming the link, its target and the reason. Nothing is created
      // through the link, and as with any script failure no settings file is written.
      EXPECT_EQ(log, "[hook-installer] failed to write hook script: " + link.string() +
                         " is a symbolic link to " + target.string() + ", which " + c.why + "\n");
      EXPECT_FALSE(fs::exists(target / "hooks"));
      EXPECT_FALSE(fs::exists(claude_settings(home)));
    }
  }
}

// The hooks run the interpreter found at installation by its absolute path,
// so the agent's own PATH (and any shim first on it) is not searched per event.
TEST(HookInstaller, InterpreterIsResolvedOnThePathAtInstallation) {
  // The home name carries quotes, `$`, a backtick and a backslash, so the registered command must
  // quote the script path correctly.
  TempHome home(R"(h "$x` \ ')");
  const fs::path root = home.root();
  auto make_dir = [&](const std::string& name) {
    fs::create_directories(root / name);
    return (root / name).string();
  };
  // A stand-in interpreter that records that it ran and with what.
  auto make_python = [&](const std::string& dir) {
    fs::path p = fs::path(dir) / "python3";
    hooktest::spit(p, "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$1\" >> \"$HOOK_RECORD\"\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  };
  const std::string none = make_dir("none");
  const std::string good = make_dir("good $dir `x` \"q\"");
  const std::string later = make_dir("later");
  const std::string not_exec = make_dir("not-exec");
  const std::string a_dir = make_dir("a-dir");
  const std::string python = make_python(good);
  make_python(later);
  // Two decoys that must be passed over: a python3 without execute permission and a python3 that
  // is a directory.
  hooktest::spit(fs::path(not_exec) / "python3", "#!/bin/sh\n");
  ::chmod((fs::path(not_exec) / "python3").c_str(), 0644);
  fs::create_directories(fs::path(a_dir) / "python3");
  // A relative entry that does hold a python3, seen from the working folder.
  fs::create_directories("zk-relative-bin");
  make_python("zk-relative-bin");

  struct Case {
    std::string path;
    std::string interpreter;
  };
  // Each case lists a PATH and the interpreter expected from it. Non-executable and directory
  // entries are skipped, as are empty and relative entries; "good/" with a trailing slash still
  // gives the same path; with no usable entry the result is "python3".
  const Case cases[] = {
      {none + ":" + good + ":" + later, python},
      {not_exec + ":" + a_dir + ":" + good, python},
      {"::zk-relative-bin:" + good + "/", python},
      {later + ":" + good, (fs::path(later) / "python3").string()},
      {none, "python3"},
      {"", "python3"},
  };
  // PATH is saved so it can be restored after the install below.
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(zorvik::hook_interpreter(), c.interpreter) << c.path;
  }
  unsetenv("PATH");
  EXPECT_EQ(zorvik::hook_interpreter(), "python3");

  // Installed with the stand-in first: the registered command runs it by its
  // absolute path even where the agent's PATH has no python3 at all.
  setenv("PATH", (none + ":" + good + ":" + later).c_str(), 1);
  zorvik::install_agent_hooks();
  // Restored right after installing, so the interpreter in the settings can only come from the
  // PATH in force at installation.
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all("zk-relative-bin");
  auto settings = zorvik::GenericJson::parse(slurp(claude_settings(home)));
  std::string command = settings["hooks"]["Stop"].back()["hooks"][0]["command"];
  EXPECT_EQ(command, zorvik::hook_command(home.script().string(), python));
  // The agent's PATH holds only "none", with no python3, so the command can run only by the
  // absolute path recorded at installation.
  auto r = run_process({"/bin/sh", "-c", command}, "{}",
                       {{"PATH", none}, {"HOOK_RECORD", (root / "record").string()}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(slurp(root / "record"), python + "|" + home.script().string() + "\n");
}
