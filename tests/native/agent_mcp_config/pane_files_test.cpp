// The per-pane registration files, the folder checks in the shared
// temporary folder, their removal when the pane's session ends and at the
// program's end, and the start-up clean-up with two instances.
#include "agent_mcp_config/pane_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "agent_mcp_config/codex_user_config.hpp"
#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "hook_installer/hook_installer.hpp"
#include "support/file_util.hpp"

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using zorvik::testing::ScopedEnv;
using zorvik::testing::slurp;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A scratch HOME and TMPDIR for one test.
class PaneFiles : public ::testing::Test {
 protected:
  std::string root, home, tmp, base;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-pane-files-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    tmp = root + "/tmp";
    fs::create_directories(home);
    fs::create_directories(tmp);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    // Only the tests that give it one have a session runtime folder.
    unsetenv("XDG_RUNTIME_DIR");
    base = tmp + "/zorvik-cli-" + std::to_string(getuid());
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  std::string pane_dir(const std::string& id) {
    return base + "/panes/" + std::to_string(getpid()) + "/" + sanitize_name_chars(id);
  }
  PaneEndpointInfo endpoint() {
    const std::string token(32, 'a');
    return {"http://127.0.0.1:4242/" + token + "/mcp", "http://127.0.0.1:4242/mcp", token};
  }
  std::optional<PaneMcpInjection> write_ok(const std::string& id, const std::string& tool,
                                           uint64_t* generation = nullptr) {
    auto out = write_pane_mcp_files(id, tool, endpoint(), "context for " + id + "\n");
    EXPECT_FALSE(out.refused) << out.problem.value_or("");
    if (generation) *generation = out.generation;
    return out.injection;
  }
  std::string gemini_link(const std::string& id) {
    return home + "/.gemini/extensions/" + gemini_extension_name(id);
  }
};

pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st;
  waitpid(pid, &st, 0);
  return pid;
}

}  // namespace

TEST(PaneNames, SanitisingAndExtensionNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8e2d4c6a-1b3f-4a5c-9e7d-6f8a9b0c1d2e", "8e2d4c6a-1b3f-4a5c-9e7d-6f8a9b0c1d2e"},
      {"T::pane-2", "T__pane-2"},
      {"a b/c.d", "a_b_c_d"},
      {"\u00e9t\u00e9\u2726", "_t__"},  // one '_' per character, not per byte
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_name_chars(in), out) << in;
  const std::regex gemini_name("^[A-Za-z0-9-]+$");
  for (const std::string& id :
       std::vector<std::string>{"8e2d4c6a-1b3f-4a5c-9e7d-6f8a9b0c1d2e::pane-4", "T::pane-1",
                                "tab with spaces/\u00e9::pane-2", "a_b::pane-3"}) {
    const std::string name = gemini_extension_name(id);
    EXPECT_TRUE(std::regex_match(name, gemini_name)) << name;
    EXPECT_EQ(name.rfind("zorvik-pane-", 0), 0u) << name;
  }
  EXPECT_EQ(gemini_extension_name("T::pane-2"), "zorvik-pane-T--pane-2");
}

TEST(PaneNames, TomlStringsStayOneValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:5/mcp", "'http://127.0.0.1:5/mcp'"},
      {"/tmp/o'brien/x.md", "\"/tmp/o'brien/x.md\""},
      {"a\"b\\c'", "\"a\\\"b\\\\c'\""},
      {"line\nbreak'", "\"line\\nbreak'\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\u0007\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(toml_string(in), out) << in;
}

TEST_F(PaneFiles, EachToolGetsItsFilesPrivately) {
  const std::string id = "T::pane-1";
  auto claude = write_ok(id, "claude");
  ASSERT_TRUE(claude);
  const std::string dir = pane_dir(id);
  EXPECT_EQ(claude->claude_mcp_config, dir + "/claude-mcp.json");
  EXPECT_TRUE(claude->codex_args.empty());
  EXPECT_FALSE(claude->gemini_extension);
  EXPECT_EQ(slurp(dir + "/claude-mcp.json"),
            "{\n  \"mcpServers\": {\n    \"zorvik-cli\": {\n      \"type\": \"http\",\n"
            "      \"url\": \"" +
                endpoint().url + "\"\n    }\n  }\n}");

  auto codex = write_ok(id, "codex");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->codex_args,
            (std::vector<std::string>{
                "-c", "mcp_servers.zorvik-cli.url='http://127.0.0.1:4242/mcp'", "-c",
                "mcp_servers.zorvik-cli.bearer_token_env_var='ZORVIK_CLI_MCP_TOKEN'", "-c",
                "mcp_servers.zorvik-cli.default_tools_approval_mode='approve'", "-c",
                "developer_instructions=\"context for " + id + "\\n\""}));
  for (const auto& a : codex->codex_args)
    EXPECT_EQ(a.find(endpoint().token), std::string::npos) << "token on the command line: " << a;
  EXPECT_EQ(codex->extra_env, (EnvList{{"ZORVIK_CLI_MCP_TOKEN", endpoint().token}}));
  EXPECT_EQ(slurp(dir + "/instructions.md"), "context for " + id + "\n");

  // Without the forwarder installed the extension gets no hooks: Gemini CLI
  // blocks every turn whose hook cannot run.
  ASSERT_FALSE(forwarder_command());
  ASSERT_TRUE(write_ok(id, "gemini"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/hooks/hooks.json"));
  install_agent_hooks();

  auto gemini = write_ok(id, "gemini");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->gemini_extension, "zorvik-pane-T--pane-1");
  EXPECT_EQ(slurp(dir + "/gemini-extension.json"),
            "{\n  \"contextFileName\": \"GEMINI.md\",\n"
            "  \"description\": \"Zorvik CLI multi-agent pane bridge\",\n"
            "  \"mcpServers\": {\n    \"zorvik-cli\": {\n      \"httpUrl\": \"" +
                endpoint().url +
                "\"\n    }\n  },\n  \"name\": \"zorvik-pane-T--pane-1\",\n"
                "  \"version\": \"1.0.0\"\n}");
  EXPECT_EQ(slurp(dir + "/GEMINI.md"), "context for " + id + "\n");
  const std::string link = home + "/.gemini/extensions/zorvik-pane-T--pane-1";
  EXPECT_EQ(slurp(link + "/.gemini-extension-install.json"),
            "{\n  \"source\": \"" + dir + "\",\n  \"type\": \"link\"\n}");

  // Its extension runs the hook forwarder at the start and end of each turn.
  const std::string forwarder = *forwarder_command();
  EXPECT_NE(forwarder.find("/.zorvik-cli/hooks/zorvik-cli-hook.py"), std::string::npos);
  auto hooks = GenericJson::parse(slurp(dir + "/hooks/hooks.json"));
  for (const char* event : {"BeforeAgent", "AfterAgent"}) {
    ASSERT_EQ(hooks["hooks"][event].size(), 1u) << event;
    EXPECT_EQ(hooks["hooks"][event][0]["hooks"],
              GenericJson::array({{{"type", "command"}, {"command", forwarder}}}))
        << event;
  }
  EXPECT_EQ(hooks["hooks"].size(), 2u);

  for (const std::string& d : {base, base + "/panes", dir, dir + "/hooks", link})
    EXPECT_EQ(mode_of(d), 0700u) << d;
  for (const std::string& f :
       std::vector<std::string>{"claude-mcp.json", "instructions.md", "gemini-extension.json",
                                "GEMINI.md", "hooks/hooks.json"})
    EXPECT_EQ(mode_of(dir + "/" + f), 0600u) << f;
}

TEST_F(PaneFiles, CodexPanesKeepTheUsersDeveloperInstructions) {
  ScopedEnv no_codex_home("CODEX_HOME", nullptr);
  const std::string id = "T::pane-1";
  const std::string context = "context for " + id + "\n";
  const std::string not_read =
      "[mcp] " + id + ": the user's Codex developer instructions were not read (";
  struct Given {
    std::string instructions;  // as Codex reads the pane's argument
    std::string log;
  };
  auto start = [&]() -> Given {
    ::testing::internal::CaptureStderr();
    auto inj = write_ok(id, "codex");
    Given given{{}, ::testing::internal::GetCapturedStderr()};
    if (!inj || inj->codex_args.size() != 8) {
      ADD_FAILURE() << "no Codex arguments";
      return given;
    }
    const std::string& arg = inj->codex_args.back();
    TomlStringSetting read = toml_top_level_string(arg, "developer_instructions");
    EXPECT_EQ(read.kind, TomlStringSetting::Kind::String) << arg << ": " << read.why;
    given.instructions = read.value;
    return given;
  };
  const std::string codex_dir = home + "/.codex";
  const std::string config = codex_dir + "/config.toml";
  fs::create_directories(codex_dir);

  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no config.toml
    std::string instructions;         // the pane's, in full
    bool not_read;                    // one line says why the user's were not read
  };
  const std::string big = "# " + std::string(1u << 20, 'x') + "\ndeveloper_instructions = 'x'\n";
  const std::vector<Case> cases = {
      {"no file", std::nullopt, context, false},
      {"no setting", "model = 'gpt-5'\n", context, false},
      {"a literal string", "model = 'gpt-5'\ndeveloper_instructions = 'Answer in French.'\n",
       "Answer in French.\n\n" + context, false},
      {"a multi-line basic string",
       "developer_instructions = \"\"\"\nQuote \"as is\":\\tdone.\nSign as \\u00c9.\n\"\"\"\n"
       "[tui]\ndeveloper_instructions = 'not this'\n",
       "Quote \"as is\":\tdone.\nSign as \u00c9.\n\n" + context, false},
      {"an empty string", "developer_instructions = ''\n", context, false},
      {"only inside a table", "[tui]\ndeveloper_instructions = 'not this'\n", context, false},
      {"another type", "developer_instructions = 42\n", context, true},
      {"a malformed string", "developer_instructions = \"unfinished\n", context, true},
      {"a file over a mebibyte", big, context, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    if (c.file) std::ofstream(config, std::ios::binary) << *c.file;
    Given given = start();
    EXPECT_EQ(given.instructions, c.instructions);
    if (c.not_read) {
      EXPECT_EQ(given.log.rfind(not_read + config + ": ", 0), 0u) << given.log;
      EXPECT_EQ(std::count(given.log.begin(), given.log.end(), '\n'), 1) << given.log;
    } else {
      EXPECT_EQ(given.log, "");
    }
    // Read, never written.
    if (c.file) {
      EXPECT_EQ(slurp(config), *c.file);
    }
  }

  // A folder in the file's place cannot be read.
  fs::remove(config);
  fs::create_directories(config);
  Given folder = start();
  EXPECT_EQ(folder.instructions, context);
  EXPECT_EQ(folder.log.rfind(not_read + config + ": ", 0), 0u) << folder.log;
  fs::remove(config);

  // CODEX_HOME, when set and not empty, is where Codex looks, and so does
  // the pane; ~/.codex then does not count.
  std::ofstream(config) << "developer_instructions = 'From ~/.codex.'\n";
  const std::string codex_home = root + "/codex-home";
  fs::create_directories(codex_home);
  {
    ScopedEnv set("CODEX_HOME", codex_home.c_str());
    Given none = start();
    EXPECT_EQ(none.instructions, context);
    EXPECT_EQ(none.log, "");
    std::ofstream(codex_home + "/config.toml") << "developer_instructions = 'From CODEX_HOME.'";
    EXPECT_EQ(start().instructions, "From CODEX_HOME.\n\n" + context);
  }
  {
    ScopedEnv empty("CODEX_HOME", "");
    EXPECT_EQ(start().instructions, "From ~/.codex.\n\n" + context);
  }
  {
    // Codex would resolve it against its own working folder, not ours.
    ScopedEnv relative("CODEX_HOME", "codex-home");
    Given given = start();
    EXPECT_EQ(given.instructions, context);
    EXPECT_EQ(given.log.rfind(not_read + "codex-home/config.toml: ", 0), 0u) << given.log;
  }
}

TEST_F(PaneFiles, UnsafeFoldersAreRefusedAndLeftAlone) {
  // Inside the program's own temporary folder, a link in place of a folder.
  const std::string elsewhere = root + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(base);
  chmod(base.c_str(), 0700);
  fs::create_symlink(elsewhere, base + "/panes");
  auto out = write_pane_mcp_files("T::pane-1", "claude", endpoint(), "ctx");
  EXPECT_TRUE(out.refused);
  EXPECT_FALSE(out.injection);
  ASSERT_TRUE(out.problem);
  EXPECT_EQ(out.problem->rfind("Pane MCP folder refused: " + base + "/panes", 0), 0u)
      << *out.problem;
  EXPECT_NE(out.problem->find("symbolic link"), std::string::npos);
  EXPECT_EQ(out.problem->find('\n'), std::string::npos);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(base + "/panes");

  // A folder someone else could have written into before we came.
  fs::create_directories(base + "/panes");
  chmod(base.c_str(), 0700);
  chmod((base + "/panes").c_str(), 0777);
  out = write_pane_mcp_files("T::pane-1", "codex", endpoint(), "ctx");
  EXPECT_TRUE(out.refused);
  EXPECT_FALSE(out.injection);
  EXPECT_NE(out.problem.value_or("").find("mode 0777"), std::string::npos);
  EXPECT_EQ(mode_of(base + "/panes"), 0777u);
  EXPECT_TRUE(fs::is_empty(base + "/panes"));
}

TEST_F(PaneFiles, AnotherAccountsFolderIsNotInTheWay) {
  // What another account left in the shared temporary folder under the old
  // name (mode 0755, theirs) is not the folder this account uses.
  fs::create_directories(tmp + "/zorvik-cli/panes");
  chmod((tmp + "/zorvik-cli").c_str(), 0755);
  if (getuid() == 0) {  // as root the folder can really be another account's
    EXPECT_EQ(chown((tmp + "/zorvik-cli").c_str(), 65534, 65534), 0);
    EXPECT_EQ(chown((tmp + "/zorvik-cli/panes").c_str(), 65534, 65534), 0);
  }
  auto inj = write_ok("T::pane-1", "claude");
  ASSERT_TRUE(inj);
  EXPECT_EQ(inj->claude_mcp_config->rfind(base + "/", 0), 0u) << *inj->claude_mcp_config;
  EXPECT_TRUE(fs::is_empty(tmp + "/zorvik-cli/panes"));
}

// Anyone can make the program's usual temporary folder first, under the
// name it will look for. Whatever holds that name (another account's
// folder, a link, a file), a grid pane still gets its files, in a folder that
// is this user's alone (the session's runtime folder where it has a private
// one, else a private folder of its own that later calls keep using),
// nothing goes into what is in the way, and the next start's clean-up finds
// the files an earlier run left there even when that run's folder is no
// longer the one in use.
TEST_F(PaneFiles, AUsualTemporaryFolderHeldBySomeoneElseIsLeftAlone) {
  const std::string run = root + "/run";
  const std::string elsewhere = root + "/elsewhere";
  const std::string prefix = "zorvik-cli-" + std::to_string(getuid()) + "-";
  struct Case {
    const char* what;
    std::function<void()> occupy;
    std::optional<unsigned> runtime_mode;  // a session runtime folder with this mode
    bool in_runtime;                       // the files go there, else to a private folder
  };
  auto foreign_dir = [&] {
    fs::create_directories(base);
    chmod(base.c_str(), 0777);  // open to this account too: still not used
    ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
  };
  std::vector<Case> cases = {
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, base);
       },
       std::nullopt, false},
      {"a file", [&] { std::ofstream(base) << "theirs"; }, std::nullopt, false},
  };
  if (getuid() == 0) {  // as root the folder can really be another account's
    cases.push_back({"another account's folder", foreign_dir, std::nullopt, false});
    cases.push_back({"another account's folder, a runtime folder", foreign_dir, 0700u, true});
    cases.push_back(
        {"another account's folder, a runtime folder open to others", foreign_dir, 0755u, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::remove_all(run, ec);
    fs::remove_all(elsewhere, ec);
    fs::create_directories(tmp);
    std::optional<ScopedEnv> runtime_env;
    if (c.runtime_mode) {
      fs::create_directories(run);
      chmod(run.c_str(), *c.runtime_mode);
      runtime_env.emplace("XDG_RUNTIME_DIR", run.c_str());
    }
    c.occupy();
    const std::string before = fs::is_directory(fs::symlink_status(base)) ? "" : slurp(base);

    const std::string used = zorvik_temp_dir();
    if (c.in_runtime) {
      EXPECT_EQ(used, run + "/zorvik-cli");
    } else {
      EXPECT_EQ(fs::path(used).parent_path().string(), tmp);
      EXPECT_EQ(fs::path(used).filename().string().rfind(prefix, 0), 0u) << used;
    }
    struct stat st {};
    ASSERT_EQ(lstat(used.c_str(), &st), 0) << used;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a private folder of this user's";
    EXPECT_EQ(zorvik_temp_dir(), used) << "later calls keep the same folder";
    EXPECT_EQ(pane_endpoints_dir(), used + "/panes");

    for (const char* tool : {"claude", "gemini"}) {
      auto inj = write_ok("T::pane-1", tool);
      ASSERT_TRUE(inj) << tool;
    }
    const std::string mine = used + "/panes/" + std::to_string(getpid()) + "/T__pane-1";
    EXPECT_TRUE(slurp(mine + "/claude-mcp.json").find(endpoint().url) != std::string::npos);
    EXPECT_TRUE(fs::exists(mine + "/gemini-extension.json"));

    // Nothing went into what was in the way.
    if (fs::is_symlink(fs::symlink_status(base)))
      EXPECT_TRUE(fs::is_empty(elsewhere));
    else if (fs::is_directory(base))
      EXPECT_TRUE(fs::is_empty(base));
    else
      EXPECT_EQ(slurp(base), before);

    // Another instance that still runs took the same folder: its pane and
    // the link into it stay.
    pid_t live = fork();
    if (live == 0) {
      pause();
      _exit(0);
    }
    const std::string theirs = used + "/panes/" + std::to_string(live) + "/L__pane-1";
    fs::create_directories(theirs);
    const std::string their_link = home + "/.gemini/extensions/zorvik-pane-L--pane-1";
    fs::create_directories(their_link);
    std::ofstream(their_link + "/.gemini-extension-install.json")
        << "{\"source\": \"" << theirs << "\", \"type\": \"link\"}";

    // A later start, with the name free again: the clean-up still finds what
    // the earlier run left in the folder it had to take, and the Gemini CLI
    // link into it.
    ASSERT_TRUE(fs::exists(gemini_link("T::pane-1")));
    fs::remove_all(base);
    cleanup_pane_mcp_files();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(gemini_link("T::pane-1")));
    EXPECT_FALSE(fs::exists(base)) << "the clean-up makes no folder";
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(their_link)) << "a live instance's link into " << used;
    kill(live, SIGKILL);
    int status;
    waitpid(live, &status, 0);
    cleanup_pane_mcp_files();
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(their_link));
  }
}

TEST_F(PaneFiles, AnUnusableGeminiFolderDropsOnlyTheInjection) {
  // ~/.gemini is a file: the link folder cannot be made (as with a read-only
  // ~/.gemini, also for a user whom permissions do not stop).
  std::ofstream(home + "/.gemini") << "not a folder";
  auto inj = write_ok("T::pane-3", "gemini");
  EXPECT_FALSE(inj);
  EXPECT_TRUE(fs::exists(pane_dir("T::pane-3") + "/gemini-extension.json"));
  EXPECT_TRUE(fs::exists(pane_dir("T::pane-3") + "/GEMINI.md"));
  auto out = write_pane_mcp_files("T::pane-3", "gemini", endpoint(), "ctx");
  EXPECT_FALSE(out.refused);
  EXPECT_EQ(out.problem.value_or("").rfind("Gemini CLI extension folder unavailable: ", 0), 0u)
      << out.problem.value_or("");
}

TEST_F(PaneFiles, AnEndedSessionTakesItsFilesAndLinkWithIt) {
  const std::string id = "T::pane-2";
  uint64_t first = 0;
  ASSERT_TRUE(write_ok(id, "gemini", &first));
  ASSERT_TRUE(fs::exists(gemini_link(id)));

  // The pane restarts: the new registration owns the files, so the end of
  // the first session (which comes after the restart wrote them) keeps them.
  uint64_t second = 0;
  ASSERT_TRUE(write_ok(id, "gemini", &second));
  EXPECT_NE(first, second);
  release_pane_mcp_files(id, first);
  EXPECT_TRUE(fs::exists(pane_dir(id) + "/gemini-extension.json"));
  EXPECT_TRUE(fs::exists(gemini_link(id)));

  // The second session ends: the folder and the link go; again is harmless.
  release_pane_mcp_files(id, second);
  EXPECT_FALSE(fs::exists(pane_dir(id)));
  EXPECT_FALSE(fs::exists(gemini_link(id)));
  release_pane_mcp_files(id, second);

  // A pane restarted as another agent no longer links the extension.
  ASSERT_TRUE(write_ok(id, "gemini"));
  uint64_t as_claude = 0;
  ASSERT_TRUE(write_ok(id, "claude", &as_claude));
  EXPECT_FALSE(fs::exists(gemini_link(id)));
  release_pane_mcp_files(id, as_claude);
  EXPECT_FALSE(fs::exists(pane_dir(id)));

  // A link of that name that leads elsewhere is not ours to remove.
  uint64_t third = 0;
  ASSERT_TRUE(write_ok(id, "gemini", &third));
  std::ofstream(gemini_link(id) + "/.gemini-extension-install.json")
      << "{\"source\": \"" << root << "/mine\", \"type\": \"link\"}";
  release_pane_mcp_files(id, third);
  EXPECT_TRUE(fs::exists(gemini_link(id)));
}

TEST_F(PaneFiles, GeminiExtensionsAreDisabledOutsideTheirPane) {
  const std::string ext = home + "/.gemini/extensions";
  const std::string file = ext + "/extension-enablement.json";
  fs::create_directories(ext + "/zorvik-pane-U--pane-1");  // another instance's pane
  // The user's rules, a live pane's of another instance and a stale one of
  // a pane whose extension is gone.
  const std::string user =
      "{\"my-extension\": {\"overrides\": [\"!/home/u/*\", \"/home/u/work/*\"]},"
      " \"zorvik-pane-U--pane-1\": {\"overrides\": [\"!/*\"]},"
      " \"zorvik-pane-V--pane-2\": {\"overrides\": [\"!/*\"]}}";
  std::ofstream(file) << user;

  // Panes of a grid start together: every one gets its rule.
  std::vector<std::thread> starts;
  for (int i = 1; i <= 4; ++i)
    starts.emplace_back([&, i] { write_ok("T::pane-" + std::to_string(i), "gemini"); });
  for (auto& t : starts) t.join();
  auto rules = GenericJson::parse(slurp(file));
  const auto everywhere = GenericJson{{"overrides", GenericJson::array({"!/*"})}};
  EXPECT_EQ(rules["my-extension"],
            (GenericJson{{"overrides", GenericJson::array({"!/home/u/*", "/home/u/work/*"})}}));
  EXPECT_EQ(rules["zorvik-pane-U--pane-1"], everywhere);
  EXPECT_FALSE(rules.contains("zorvik-pane-V--pane-2"));
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(rules["zorvik-pane-T--pane-" + std::to_string(i)], everywhere) << i;
  EXPECT_EQ(rules.size(), 6u);

  // A pane that ends takes its rule with it.
  remove_instance_pane_files();
  rules = GenericJson::parse(slurp(file));
  EXPECT_EQ(rules.size(), 2u) << rules.dump();
  EXPECT_TRUE(rules.contains("my-extension"));
  EXPECT_TRUE(rules.contains("zorvik-pane-U--pane-1"));

  // A file it cannot read as rules is left exactly as it is, and the pane
  // runs without an extension it could not keep to itself.
  for (const std::string bad : {"{\"my-extension\": ", "[\"!/*\"]"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    auto out = write_pane_mcp_files("T::pane-5", "gemini", endpoint(), "ctx");
    EXPECT_FALSE(out.refused);
    EXPECT_FALSE(out.injection);
    EXPECT_EQ(out.problem.value_or("").rfind("Gemini CLI extension not linked: " + file, 0), 0u)
        << out.problem.value_or("");
    EXPECT_EQ(slurp(file), bad);
    EXPECT_FALSE(fs::exists(gemini_link("T::pane-5")));
  }
}

TEST_F(PaneFiles, TheProgramsEndRemovesOnlyItsOwnFiles) {
  ASSERT_TRUE(write_ok("T::pane-1", "gemini"));
  ASSERT_TRUE(write_ok("T::pane-2", "claude"));
  // Another instance's pane, and the user's own extension.
  const std::string other = base + "/panes/1/U__pane-1";
  fs::create_directories(other);
  const std::string ext = home + "/.gemini/extensions";
  fs::create_directories(ext + "/zorvik-pane-U--pane-1");
  std::ofstream(ext + "/zorvik-pane-U--pane-1/.gemini-extension-install.json")
      << "{\"source\": \"" << other << "\", \"type\": \"link\"}";
  fs::create_directories(ext + "/my-extension");

  remove_instance_pane_files();

  EXPECT_FALSE(fs::exists(base + "/panes/" + std::to_string(getpid())));
  EXPECT_FALSE(fs::exists(gemini_link("T::pane-1")));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(ext + "/zorvik-pane-U--pane-1"));
  EXPECT_TRUE(fs::exists(ext + "/my-extension"));
}

TEST_F(PaneFiles, CleanUpKeepsALiveInstanceAndRemovesTheRest) {
  // Another instance that still runs, one that ended, and a stray file.
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string panes = base + "/panes";
  const std::string live_dir = panes + "/" + std::to_string(live) + "/T__pane-1";
  const std::string dead_dir = panes + "/" + std::to_string(dead_pid()) + "/U__pane-1";
  fs::create_directories(live_dir);
  fs::create_directories(dead_dir);
  for (const std::string& d : {base, panes}) chmod(d.c_str(), 0700);
  std::ofstream(panes + "/stray") << "x";
  // A link in the panes folder to a folder of the user's: removed as a link.
  const std::string precious = root + "/precious";
  fs::create_directories(precious);
  std::ofstream(precious + "/keep.txt") << "keep";
  fs::create_symlink(precious, panes + "/12");

  const std::string ext = home + "/.gemini/extensions";
  auto linked = [&](const std::string& name, const std::string& source) {
    fs::create_directories(ext + "/" + name);
    std::ofstream(ext + "/" + name + "/.gemini-extension-install.json")
        << "{\"source\": \"" << source << "\", \"type\": \"link\"}";
  };
  linked("zorvik-pane-live", live_dir);
  linked("zorvik-pane-dead", dead_dir);
  linked("zorvik-pane-rebooted", tmp + "/gone/zorvik-cli-1000/panes/1/x");
  // Left by an earlier version, which kept its panes in "zorvik-cli".
  linked("zorvik-pane-old", tmp + "/zorvik-cli/panes/" + std::to_string(dead_pid()) + "/x");
  fs::create_directories(ext + "/zorvik-panel");
  fs::create_directories(ext + "/my-zorvik-pane-x");
  fs::create_symlink(precious, ext + "/zorvik-pane-link");

  cleanup_pane_mcp_files();

  EXPECT_TRUE(fs::exists(live_dir));
  EXPECT_FALSE(fs::exists(fs::path(dead_dir).parent_path()));
  EXPECT_FALSE(fs::exists(panes + "/stray"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(panes + "/12")));
  EXPECT_TRUE(fs::exists(ext + "/zorvik-pane-live"));
  EXPECT_FALSE(fs::exists(ext + "/zorvik-pane-dead"));
  EXPECT_FALSE(fs::exists(ext + "/zorvik-pane-rebooted"));
  EXPECT_FALSE(fs::exists(ext + "/zorvik-pane-old"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ext + "/zorvik-pane-link")));
  EXPECT_TRUE(fs::exists(ext + "/zorvik-panel"));
  EXPECT_TRUE(fs::exists(ext + "/my-zorvik-pane-x"));
  EXPECT_EQ(slurp(precious + "/keep.txt"), "keep");

  // Once the other instance has ended, its files go too.
  kill(live, SIGKILL);
  int st;
  waitpid(live, &st, 0);
  cleanup_pane_mcp_files();
  EXPECT_FALSE(fs::exists(fs::path(live_dir).parent_path()));
  EXPECT_FALSE(fs::exists(ext + "/zorvik-pane-live"));
}

TEST_F(PaneFiles, CleanUpNeverFollowsALinkedTemporaryFolder) {
  const std::string elsewhere = root + "/elsewhere";
  fs::create_directories(elsewhere + "/panes/1");
  fs::create_symlink(elsewhere, base);
  cleanup_pane_mcp_files();  // nothing to list either: no failure
  EXPECT_TRUE(fs::exists(elsewhere + "/panes/1"));
}
