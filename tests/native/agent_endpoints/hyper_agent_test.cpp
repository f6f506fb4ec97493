// `start_hyper_agent_server` and `get_hyper_agent_endpoint` through the real
// dispatcher: the remembered port and token, one endpoint for concurrent
// calls, and the OpenClaw outcome in the answer.
#include "agent_endpoints/hyper_agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "support/file_util.hpp"
#include "support/test_support.hpp"

using namespace zorvik;
namespace fs = std::filesystem;

namespace {

using zorvik::testing::slurp;

// A fresh program (its own endpoint slot) in a scratch HOME. Never torn
// down: its endpoints run until the test process ends.
struct Program {
  // The constructor sets this as the process-wide HOME, so each new Program replaces the HOME of
  // the ones made before it.
  std::string home;
  // Every member is allocated and never deleted, so threads and endpoints the program starts never
  // outlive what they refer to.
  Runtime* runtime = new Runtime(2, 4);
  ProgramState* state = new ProgramState(runtime->io());
  zorvik::testing::HeadlessApp* app = new zorvik::testing::HeadlessApp(*runtime);
  Dispatcher* dispatcher = new Dispatcher(*app);
  Program() {
    char tmpl[] = "/tmp/zorvik-hyper-test-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    // With OPENCLAW_CONFIG_PATH unset, the registration goes to the path under HOME that the tests
    // read.
    unsetenv("OPENCLAW_CONFIG_PATH");
    register_program_commands(*dispatcher, *state);
  }
  // Dispatches `name` with no arguments and blocks until the resolver runs; the outcome is copied
  // out under the waiter's mutex.
  Outcome call(const std::string& name) {
    auto w = std::make_shared<zorvik::testing::CallWaiter>();
    Call c;
    c.name = name;
    c.resolve = w->resolver();
    EXPECT_TRUE(dispatcher->dispatch(std::move(c)));
    EXPECT_TRUE(w->wait());
    std::lock_guard lock(w->mutex);
    return Outcome{*w->ok, w->value, w->error, nullptr};
  }
  std::string port_file() const { return home + "/.zorvik-cli/hyper-agent-port"; }
  // Also creates the .zorvik-cli folder, which the busy-port test relies on when it writes a token
  // file there.
  void put_port(const std::string& text) const {
    fs::create_directories(home + "/.zorvik-cli");
    std::ofstream(port_file(), std::ios::binary) << text;
  }
};

// A port that nothing listens on right now.
uint16_t free_port() {
  // Binding loopback port 0 lets the system choose an unused port; the acceptor closes on return,
  // leaving that port unbound.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

}  // namespace

TEST(PreferredPort, ParsingRules) {
  // Surrounding white space and a leading plus are accepted, so " 43117\n" gives 43117; zero,
  // values above 65535, inner spaces, a minus sign, hex and empty text give nothing.
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {
      {" 43117\n", 43117},   {"+8080", 8080},         {"65535", 65535},   {"0", std::nullopt},
      {"abc", std::nullopt}, {"70000", std::nullopt}, {"", std::nullopt}, {"12 34", std::nullopt},
      {"-5", std::nullopt},  {"0x50", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_preferred_port(text), port) << text;
}

TEST(HyperAgent, StartsOnceRemembersItsPortAndTokenAndRegistersOpenClaw) {
  Program p;
  const uint16_t wanted = free_port();
  // The preferred port is written with white space around it, and before any start the endpoint
  // query answers null.
  p.put_port(" " + std::to_string(wanted) + "\n");
  EXPECT_TRUE(p.call("get_hyper_agent_endpoint").value.is_null());

  auto first = p.call("start_hyper_agent_server");
  ASSERT_TRUE(first.ok) << first.error;
  const Json endpoint = first.value["endpoint"];
  EXPECT_EQ(endpoint["port"], wanted);
  // The port file is rewritten bare: " N\n" becomes "N".
  EXPECT_EQ(slurp(p.port_file()), std::to_string(wanted));
  const std::string url = endpoint["url"];
  const std::string token = slurp(p.home + "/.zorvik-cli/hyper-agent-token");
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(wanted) + "/" + token + "/mcp");
  // The token is kept in its own file, readable and writable by the owner only, and it forms the
  // URL's path segment.
  struct stat st {};
  ASSERT_EQ(stat((p.home + "/.zorvik-cli/hyper-agent-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(first.value["registration"]["message"], "registered (restart OpenClaw to load)");
  EXPECT_EQ(first.value["registration"]["changed"], true);
  EXPECT_NE(slurp(p.home + "/.openclaw/openclaw.json").find(url), std::string::npos);

  // The second call reads and writes nothing and answers the same endpoint.
  fs::remove(p.port_file());
  fs::remove(p.home + "/.openclaw/openclaw.json");
  auto second = p.call("start_hyper_agent_server");
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["endpoint"], endpoint);
  EXPECT_FALSE(fs::exists(p.port_file()));
  EXPECT_FALSE(fs::exists(p.home + "/.openclaw/openclaw.json"));
  // The endpoint query now answers the same object that start returned.
  EXPECT_EQ(p.call("get_hyper_agent_endpoint").value, endpoint);
}

TEST(HyperAgent, ConcurrentCallsStartOneEndpoint) {
  Program p;
  std::vector<std::thread> threads;
  // Six threads call start at once; each must succeed and report the endpoint the first one got.
  std::vector<Outcome> results(6);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = p.call("start_hyper_agent_server"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["endpoint"], results[0].value["endpoint"]);
  }
}

TEST(HyperAgent, InvalidPortFilesMeanAnyPortAndAreRewritten) {
  // Each text gets a fresh Program in a new HOME; the file is rewritten with whatever port the
  // endpoint took.
  for (const std::string& text : std::vector<std::string>{"0", "abc", "70000"}) {
    Program p;
    p.put_port(text);
    auto r = p.call("start_hyper_agent_server");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(p.port_file()), std::to_string(r.value["endpoint"]["port"].get<int>())) << text;
  }
}

TEST(HyperAgent, ABusyPreferredPortFallsBackAndIsKeptForNextTime) {
  boost::asio::io_context io;
  // The holder acceptor keeps this port bound for the whole test, so the preferred port is busy.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const uint16_t busy = holder.local_endpoint().port();
  Program p;
  p.put_port(std::to_string(busy));
  // A token remembered from an earlier run is used again.
  const std::string token(32, 'c');
  // The URL must carry this token between the port and /mcp.
  std::ofstream(p.home + "/.zorvik-cli/hyper-agent-token") << token;
  auto r = p.call("start_hyper_agent_server");
  ASSERT_TRUE(r.ok) << r.error;
  const uint16_t got = r.value["endpoint"]["port"];
  EXPECT_NE(got, busy);
  EXPECT_EQ(r.value["endpoint"]["url"],
            "http://127.0.0.1:" + std::to_string(got) + "/" + token + "/mcp");
  // The port file still names the busy port, while the OpenClaw config carries the port actually
  // taken.
  EXPECT_EQ(slurp(p.port_file()), std::to_string(busy));
  EXPECT_NE(slurp(p.home + "/.openclaw/openclaw.json").find(":" + std::to_string(got) + "/"),
            std::string::npos);
}

TEST(HyperAgent, ARefusedRegistrationStillStartsAndSaysWhy) {
  Program p;
  fs::create_directories(p.home + "/.openclaw");
  // A root that is an array rather than an object is refused: start still succeeds, the message
  // says why, and the file keeps "[]".
  std::ofstream(p.home + "/.openclaw/openclaw.json") << "[]";
  auto r = p.call("start_hyper_agent_server");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value["endpoint"].is_object());
  EXPECT_EQ(r.value["registration"]["message"],
            "config root is not a JSON object; refusing to clobber");
  EXPECT_EQ(slurp(p.home + "/.openclaw/openclaw.json"), "[]");
}

TEST(MultiAgentMode, EnableChecksTheFolderAndDisableAlwaysAnswers) {
  Program p;
  const std::string dir = p.home + "/work";
  fs::create_directories(dir);
  fs::create_symlink(dir, p.home + "/link");
  std::ofstream(p.home + "/file") << "x";
  // Like Program::call, but with arguments.
  auto call = [&](const std::string& name, Json args) {
    auto w = std::make_shared<zorvik::testing::CallWaiter>();
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.resolve = w->resolver();
    EXPECT_TRUE(p.dispatcher->dispatch(std::move(c)));
    EXPECT_TRUE(w->wait());
    std::lock_guard lock(w->mutex);
    return Outcome{*w->ok, w->value, w->error, nullptr};
  };
  // Compared as dumped text, so any extra or changed field fails the check.
  const Json report = Json::parse(R"({"ok": true, "warnings": []})");
  // A directory and a symbolic link to it are both accepted.
  for (const std::string& ws : {dir, p.home + "/link"}) {
    auto r = call("enable_multi_agent_mode", Json{{"workspace", ws}, {"tools", {"claude"}}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.dump(), report.dump());
  }
  // A regular file, a missing path and the empty string each fail, the message ending in the path
  // as given.
  for (const std::string& ws : {p.home + "/file", p.home + "/missing", std::string()}) {
    auto r = call("enable_multi_agent_mode", Json{{"workspace", ws}, {"tools", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "workspace is not a directory: " + ws);
  }
  // Disabling answers the same report even for a folder that does not exist.
  auto r = call("disable_multi_agent_mode", Json{{"workspace", p.home + "/missing"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.dump(), report.dump());
  EXPECT_FALSE(call("enable_multi_agent_mode", Json{{"workspace", dir}}).ok);  // tools missing
}
