// The per-pane registration files, the folder checks in the shared
// temporary folder, and the start-up clean-up with two instances.
#include "agent_mcp_config/pane_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/file_util.hpp"

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using zorvik::testing::slurp;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A scratch HOME and TMPDIR for one test.
class PaneFiles : public ::testing::Test {
 protected:
  std::string root, home, tmp;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-pane-files-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    tmp = root + "/tmp";
    fs::create_directories(home);
    fs::create_directories(tmp);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  std::string pane_dir(const std::string& id) {
    return tmp + "/zorvik-cli/panes/" + std::to_string(getpid()) + "/" + sanitize_name_chars(id);
  }
  PaneEndpointInfo endpoint() {
    const std::string token(32, 'a');
    return {"http://127.0.0.1:4242/" + token + "/mcp", "http://127.0.0.1:4242/mcp", token};
  }
  std::optional<PaneMcpInjection> write_ok(const std::string& id, const std::string& tool) {
    auto out = write_pane_mcp_files(id, tool, endpoint(), "context for " + id + "\n");
    EXPECT_TRUE(std::holds_alternative<std::optional<PaneMcpInjection>>(out));
    if (auto* r = std::get_if<PaneFilesRefused>(&out)) ADD_FAILURE() << r->error;
    return std::get<std::optional<PaneMcpInjection>>(out);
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
                "model_instructions_file='" + dir + "/instructions.md'"}));
  for (const auto& a : codex->codex_args)
    EXPECT_EQ(a.find(endpoint().token), std::string::npos) << "token on the command line: " << a;
  EXPECT_EQ(codex->extra_env, (EnvList{{"ZORVIK_CLI_MCP_TOKEN", endpoint().token}}));
  EXPECT_EQ(slurp(dir + "/instructions.md"), "context for " + id + "\n");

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

  for (const std::string& d : {tmp + "/zorvik-cli", tmp + "/zorvik-cli/panes", dir, link})
    EXPECT_EQ(mode_of(d), 0700u) << d;
  for (const std::string& f : std::vector<std::string>{"claude-mcp.json", "instructions.md",
                                                       "gemini-extension.json", "GEMINI.md"})
    EXPECT_EQ(mode_of(dir + "/" + f), 0600u) << f;
}

TEST_F(PaneFiles, UnsafeFoldersRefuseTheStartAndAreLeftAlone) {
  const std::string elsewhere = root + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, tmp + "/zorvik-cli");
  auto out = write_pane_mcp_files("T::pane-1", "claude", endpoint(), "ctx");
  ASSERT_TRUE(std::holds_alternative<PaneFilesRefused>(out));
  EXPECT_NE(std::get<PaneFilesRefused>(out).error.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(tmp + "/zorvik-cli");

  // A folder someone else could have written into before we came.
  fs::create_directories(tmp + "/zorvik-cli/panes");
  chmod((tmp + "/zorvik-cli").c_str(), 0700);
  chmod((tmp + "/zorvik-cli/panes").c_str(), 0777);
  out = write_pane_mcp_files("T::pane-1", "codex", endpoint(), "ctx");
  ASSERT_TRUE(std::holds_alternative<PaneFilesRefused>(out));
  EXPECT_NE(std::get<PaneFilesRefused>(out).error.find("mode 0777"), std::string::npos);
  EXPECT_EQ(mode_of(tmp + "/zorvik-cli/panes"), 0777u);
  EXPECT_TRUE(fs::is_empty(tmp + "/zorvik-cli/panes"));
}

TEST_F(PaneFiles, AnUnusableGeminiFolderDropsOnlyTheInjection) {
  // ~/.gemini is a file: the link folder cannot be made (as with a read-only
  // ~/.gemini, also for a user whom permissions do not stop).
  std::ofstream(home + "/.gemini") << "not a folder";
  auto inj = write_ok("T::pane-3", "gemini");
  EXPECT_FALSE(inj);
  EXPECT_TRUE(fs::exists(pane_dir("T::pane-3") + "/gemini-extension.json"));
  EXPECT_TRUE(fs::exists(pane_dir("T::pane-3") + "/GEMINI.md"));
}

TEST_F(PaneFiles, CleanUpKeepsALiveInstanceAndRemovesTheRest) {
  // Another instance that still runs, one that ended, and a stray file.
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string panes = tmp + "/zorvik-cli/panes";
  const std::string live_dir = panes + "/" + std::to_string(live) + "/T__pane-1";
  const std::string dead_dir = panes + "/" + std::to_string(dead_pid()) + "/U__pane-1";
  fs::create_directories(live_dir);
  fs::create_directories(dead_dir);
  for (const std::string& d : {tmp + "/zorvik-cli", panes}) chmod(d.c_str(), 0700);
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
  linked("zorvik-pane-rebooted", tmp + "/gone/zorvik-cli/panes/1/x");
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
  fs::create_symlink(elsewhere, tmp + "/zorvik-cli");
  cleanup_pane_mcp_files();  // nothing to list either: no failure
  EXPECT_TRUE(fs::exists(elsewhere + "/panes/1"));
}
