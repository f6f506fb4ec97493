// Endpoint start, the per-pane lookup-or-create under the spawn lock and the
// two manifest files, in a private HOME with real listening sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "mcp_server/endpoint.hpp"
#include "multi_agent_protocol/pane_ids.hpp"
#include "runtime/runtime.hpp"
#include "support/mcp_test_util.hpp"
#include "terminal/sessions.hpp"

using namespace zorvik;
using namespace mcp_test;

namespace {

// Returns the permission bits, including setuid, setgid and sticky, and 0 when stat fails, so a
// missing path never matches 0600 or 0700. stat follows links, so a link reports its target's
// mode.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Returns 0 when stat fails. The tests compare inodes before and after a call: an unchanged inode
// shows the path was not replaced by a new file.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Builds the exact bytes expected in mcp-endpoint.json: two-space indent, keys in the order url,
// port, pid, started_at, and no final line feed. Comparisons are byte for byte, so any change to
// the writer's layout fails them.
std::string endpoint_text(const McpEndpoint& e) {
  return "{\n  \"url\": \"" + e.url + "\",\n  \"port\": " + std::to_string(e.port) +
         ",\n  \"pid\": " + std::to_string(e.pid) +
         ",\n  \"started_at\": " + std::to_string(e.started_at) + "\n}";
}

// Each test gets its own HOME and runtime. home is declared first, so it is built before and
// destroyed after runtime and state.
class McpEndpointTest : public ::testing::Test {
 protected:
  TempHome home;
  Runtime runtime{2, 4};
  McpEndpoints state{runtime.io(), std::make_shared<TerminalSessions>()};

  std::string zdir() const { return home.path + "/.zorvik-cli"; }

  // Blocks the calling thread until ensure_pane_endpoint finishes on the runtime's io. It is safe
  // to call from several threads at once, which the concurrency test relies on.
  EndpointResult ensure(const std::string& pane) {
    return run_sync(runtime.io(), ensure_pane_endpoint(state, runtime, pane));
  }
};

}  // namespace

// The third argument is the preferred port; 0 leaves the choice to the system.
TEST_F(McpEndpointTest, StartRecordsAPrivateEndpointFileAndServesOnlyItsToken) {
  int listeners = count_own_listeners();
  uint64_t before = unix_now_secs();
  auto r = run_sync(runtime.io(), start_mcp_endpoint(
                                      runtime, new_pane_bridge(state.sessions(), std::nullopt), 0));
  uint64_t after = unix_now_secs();
  ASSERT_TRUE(r.ok()) << r.error;
  const McpEndpoint& e = *r.endpoint;

  // Group 1 is the port and group 2 the 32 lowercase hex digit token that the path must carry.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(e.url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/mcp)")))
      << e.url;
  EXPECT_EQ(std::stoi(m[1]), e.port);
  EXPECT_EQ(e.pid, static_cast<uint32_t>(getpid()));
  // Both bounds are whole seconds read around the call, so started_at may equal either one.
  EXPECT_GE(e.started_at, before);
  EXPECT_LE(e.started_at, after);
  // Exactly one new listening socket is expected for the started endpoint.
  EXPECT_EQ(count_own_listeners(), listeners + 1);

  EXPECT_EQ(read_text(zdir() + "/mcp-endpoint.json"), endpoint_text(e));
  EXPECT_EQ(mode_of(zdir()), 0700u);
  EXPECT_EQ(mode_of(zdir() + "/mcp-endpoint.json"), 0600u);
  // An admin endpoint is not a pane endpoint: no state manifest.
  EXPECT_FALSE(std::filesystem::exists(zdir() + "/mcp-state.json"));

  // Only the token path answers 200. Both the bare /mcp path and a token that differs in its first
  // character get 404. The character swap always changes the character: an 'a' becomes 'b', and
  // anything else becomes 'a'.
  const std::string token = m[2];
  auto init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  EXPECT_EQ(http_call(e.port, http::verb::post, "/" + token + "/mcp", init).status, 200);
  EXPECT_EQ(http_call(e.port, http::verb::post, "/mcp", init).status, 404);
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(http_call(e.port, http::verb::post, "/" + wrong + "/mcp", init).status, 404);
}

// The holder binds port 0 on its own io_context to get a free port and keeps it bound. The start
// is then asked for that busy port and must pick another one and put it in the url.
TEST_F(McpEndpointTest, BusyPreferredPortFallsBackToAChosenOne) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  uint16_t busy = holder.local_endpoint().port();
  auto r =
      run_sync(runtime.io(),
               start_mcp_endpoint(runtime, new_pane_bridge(state.sessions(), std::nullopt), busy));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.endpoint->port, busy);
  EXPECT_NE(r.endpoint->url.find("127.0.0.1:" + std::to_string(r.endpoint->port) + "/"),
            std::string::npos);
}

// Twenty threads ask for one pane at the same time. Equal started_at values, a single new listener
// and a single map entry show that one start served them all.
TEST_F(McpEndpointTest, TwentyConcurrentStartsOfOnePaneMakeOneEndpoint) {
  int listeners = count_own_listeners();
  std::vector<std::future<EndpointResult>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(std::async(std::launch::async, [this] { return ensure("T::pane-1"); }));
  }
  std::vector<EndpointResult> got;
  for (auto& f : results) got.push_back(f.get());
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.endpoint->url, got[0].endpoint->url);
    EXPECT_EQ(r.endpoint->port, got[0].endpoint->port);
    EXPECT_EQ(r.endpoint->started_at, got[0].endpoint->started_at);
  }
  EXPECT_EQ(count_own_listeners(), listeners + 1);
  EXPECT_EQ(state.pane_endpoints.value.size(), 1u);

  // The manifest must hold one row for the pane, not one row per call.
  auto manifest = GenericJson::parse(read_text(zdir() + "/mcp-state.json"));
  ASSERT_EQ(manifest["panes"].size(), 1u);
  EXPECT_EQ(manifest["panes"][0]["pane_id"], "T::pane-1");
  EXPECT_EQ(manifest["panes"][0]["url"], got[0].endpoint->url);
}

// Five panes across two tabs. written_at must fall between the clock readings taken before the
// first call and after the last one.
TEST_F(McpEndpointTest, ManifestListsEveryPaneEndpointExactly) {
  uint64_t t0 = unix_now_secs();
  std::map<std::string, McpEndpoint> made;
  for (std::string pane : {"A::pane-1", "A::pane-2", "A::pane-3", "B::pane-1", "B::pane-2"}) {
    auto r = ensure(pane);
    ASSERT_TRUE(r.ok()) << r.error;
    made[pane] = *r.endpoint;
  }
  uint64_t t1 = unix_now_secs();

  const std::string text = read_text(zdir() + "/mcp-state.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"("written_at": (\d+))")));
  uint64_t written_at = std::stoull(m[1]);
  EXPECT_GE(written_at, t0);
  EXPECT_LE(written_at, t1);

  // Rows come in the map's order; the test rebuilds the text in the order the
  // file lists them and compares byte for byte.
  auto parsed = GenericJson::parse(text);
  ASSERT_EQ(parsed["panes"].size(), 5u);
  // The header fields come first in a fixed order. Rows are joined by ",\n", and the last row ends
  // with "\n".
  std::string expected = "{\n  \"pid\": " + std::to_string(getpid()) +
                         ",\n  \"written_at\": " + std::to_string(written_at) +
                         ",\n  \"anonymous\": null,\n  \"panes\": [\n";
  std::set<std::string> seen;
  for (size_t i = 0; i < parsed["panes"].size(); ++i) {
    std::string pane = parsed["panes"][i]["pane_id"];
    ASSERT_TRUE(made.count(pane)) << pane;
    seen.insert(pane);
    const McpEndpoint& e = made[pane];
    expected += "    {\n      \"pane_id\": \"" + pane + "\",\n      \"url\": \"" + e.url +
                "\",\n      \"port\": " + std::to_string(e.port) +
                ",\n      \"started_at\": " + std::to_string(e.started_at) + "\n    }";
    expected += i + 1 < parsed["panes"].size() ? ",\n" : "\n";
  }
  expected += "  ]\n}";
  // With five parsed rows, five distinct pane ids means no pane is listed twice.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(mode_of(zdir() + "/mcp-state.json"), 0600u);

  // The endpoint file holds the last endpoint started.
  EXPECT_EQ(read_text(zdir() + "/mcp-endpoint.json"), endpoint_text(made["B::pane-2"]));
}

// A repeat call for a known pane must neither rewrite the manifests nor open a listener. Unchanged
// inodes and an unchanged listener count show this.
TEST_F(McpEndpointTest, ExistingPaneIsReturnedWithoutTouchingTheFiles) {
  auto first = ensure("T::pane-2");
  ASSERT_TRUE(first.ok());
  ino_t state_inode = inode_of(zdir() + "/mcp-state.json");
  ino_t endpoint_inode = inode_of(zdir() + "/mcp-endpoint.json");
  int listeners = count_own_listeners();

  auto again = ensure("T::pane-2");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.endpoint->url, first.endpoint->url);
  EXPECT_EQ(again.endpoint->started_at, first.endpoint->started_at);
  EXPECT_EQ(inode_of(zdir() + "/mcp-state.json"), state_inode);
  EXPECT_EQ(inode_of(zdir() + "/mcp-endpoint.json"), endpoint_inode);
  EXPECT_EQ(count_own_listeners(), listeners);
}

// A folder at the state path makes the manifest write fail. The pane must still start, and the
// second call must find it already recorded.
TEST_F(McpEndpointTest, UnwritableManifestDoesNotStopThePane) {
  std::filesystem::create_directories(zdir() + "/mcp-state.json");  // cannot be replaced by a file
  auto r = ensure("T::pane-1");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(std::filesystem::is_directory(zdir() + "/mcp-state.json"));
  auto again = ensure("T::pane-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.endpoint->url, r.endpoint->url);
}

// A regular file at ~/.zorvik-cli blocks the folder. The start must fail with a message and leave
// no listener or pane entry.
TEST_F(McpEndpointTest, UnusableFolderFailsTheStartAndLeavesNoListener) {
  // ~/.zorvik-cli is a file: the folder cannot be made, the start fails and
  // closes its listener, and nothing is recorded for the pane.
  std::ofstream(zdir()) << "not a folder";
  int listeners = count_own_listeners();
  auto r = ensure("T::pane-1");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(count_own_listeners(), listeners);
  EXPECT_TRUE(state.pane_endpoints.value.empty());
}

// A folder at 0755 and files at 0644 from an earlier run must be narrowed to 0700 and 0600.
TEST_F(McpEndpointTest, ReadableOldFilesAreNarrowedAndFolderMadePrivate) {
  std::filesystem::create_directories(zdir());
  ::chmod(zdir().c_str(), 0755);
  std::ofstream(zdir() + "/mcp-endpoint.json") << "{}";
  std::ofstream(zdir() + "/mcp-state.json") << "{}";
  ::chmod((zdir() + "/mcp-endpoint.json").c_str(), 0644);
  ::chmod((zdir() + "/mcp-state.json").c_str(), 0644);
  ASSERT_TRUE(ensure("T::pane-1").ok());
  EXPECT_EQ(mode_of(zdir()), 0700u);
  EXPECT_EQ(mode_of(zdir() + "/mcp-endpoint.json"), 0600u);
  EXPECT_EQ(mode_of(zdir() + "/mcp-state.json"), 0600u);
}

TEST_F(McpEndpointTest, ListenerAndConnectionsAreCloseOnExec) {
  auto r = ensure("T::pane-1");
  ASSERT_TRUE(r.ok()) << r.error;
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), r.endpoint->port});
  // Connections are accepted in order: once a later request is answered, the
  // server holds its end of `client` too.
  const std::string path =
      r.endpoint->url.substr(r.endpoint->url.rfind('/', r.endpoint->url.size() - 5));
  EXPECT_EQ(http_call(r.endpoint->port, http::verb::post, path,
                      R"({"jsonrpc":"2.0","id":1,"method":"initialize"})")
                .status,
            200);
  // Every socket the server holds must be close-on-exec, so that a terminal
  // child never inherits the listener or a connection.
  int checked = 0;
  // Checks every socket descriptor in the process except the test's own client end.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) != 0) continue;
    int fd = std::stoi(e.path().filename().string());
    if (fd == client.native_handle()) continue;  // the test's own end
    int flags = fcntl(fd, F_GETFD);
    // A descriptor listed but closed before fcntl runs gives -1 and is skipped.
    if (flags < 0) continue;
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
    ++checked;
  }
  EXPECT_GE(checked, 2);  // the listener and the server's end of `client`
}

// Both manifest paths are taken from HOME at call time, so a TempHome redirects them.
TEST(McpStatePath, FollowsHome) {
  TempHome home;
  EXPECT_EQ(mcp_state_path(), home.path + "/.zorvik-cli/mcp-state.json");
  EXPECT_EQ(mcp_endpoint_path(), home.path + "/.zorvik-cli/mcp-endpoint.json");
}

// A link at a manifest's path (to a readable file of the user's, say) is
// replaced by a private regular file; the link's target keeps its content and
// mode, and its mode is never copied.
TEST_F(McpEndpointTest, LinksAtTheManifestPathsBecomePrivateFiles) {
  // Both manifest paths are links to one 0644 file. After the start, each path must be a regular
  // 0600 file holding a url ending in /mcp, while the linked file keeps its text and mode.
  std::filesystem::create_directories(zdir());
  const std::string shared = home.path + "/shared.json";
  std::ofstream(shared) << "shared";
  ::chmod(shared.c_str(), 0644);
  for (const char* name : {"/mcp-endpoint.json", "/mcp-state.json"})
    std::filesystem::create_symlink(shared, zdir() + name);
  ASSERT_TRUE(ensure("T::pane-1").ok());
  for (const char* name : {"/mcp-endpoint.json", "/mcp-state.json"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    // lstat inspects the path itself rather than a link's target.
    ASSERT_EQ(::lstat((zdir() + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(read_text(zdir() + name).find("/mcp\""), std::string::npos);
  }
  EXPECT_EQ(read_text(shared), "shared");
  EXPECT_EQ(mode_of(shared), 0644u);
}
