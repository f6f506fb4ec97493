// The `mcp-status` report, line for line, for the manifests an instance can
// leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp_server/status_report.hpp"

using namespace zorvik;

namespace {

const std::string kHead = "Zorvik CLI \u2014 MCP server status\n";

// Each test gets a fresh temporary directory. The manifest path inside it does not exist until
// write() creates it, so report() with no write sees no manifest.
class StatusReport : public ::testing::Test {
 protected:
  std::string dir;
  std::string path;
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so the template has to be a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/zorvik-status-test-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/mcp-state.json";
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights on path are restored before removal so remove_all is not held back by the
    // entry's mode. The error_code overloads keep a missing path, or a path that is now a
    // directory, from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  // Binary mode writes the text byte for byte, including the lone \xff used below. The temporary
  // stream closes at the end of the statement, so the file is complete before report() reads it,
  // and each call truncates what the last one wrote.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  struct Printed {
    int code;
    std::string out, err;
  };
  // now is the clock every age is measured against. For example, written_at 999925 with now
  // 1000000 gives a manifest age of 75s.
  Printed report(uint64_t now = 1000000) {
    std::ostringstream out, err;
    int code = print_mcp_status(out, err, path, now);
    return {code, out.str(), err.str()};
  }
};

// A pid that belonged to a process that has ended and been reaped.
pid_t dead_pid() {
  // The child exits at once and waitpid reaps it, so the returned pid names no process, not even a
  // zombie.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st;
  waitpid(pid, &st, 0);
  return pid;
}

}  // namespace

TEST_F(StatusReport, NoManifestPrintsTheNineLineExplanation) {
  auto r = report();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHead + "Manifest: " + path +
                       "\n"
                       "\n"
                       "(no manifest found)\n"
                       "\n"
                       "This means either:\n"
                       "  - Zorvik CLI isn't currently running, OR\n"
                       "  - It's running but hasn't spawned any MCP server yet\n"
                       "    (no multi-agent tab has been opened in this session).\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StatusReport, InvalidManifestsPrintTheErrorAndTheRawText) {
  // Each text fails on one rule: a top-level array, no panes, a key given twice, a string pid, a
  // pid of 2^32 (one past the u32 maximum), a pane row lacking url, port and started_at, and text
  // after the closing brace.
  const std::vector<std::string> bad = {
      "[]",
      "{\"pid\": 1, \"written_at\": 2}",                                     // no panes
      "{\"pid\": 1, \"pid\": 1, \"written_at\": 2, \"panes\": []}",          // repeated key
      "{\"pid\": \"1\", \"written_at\": 2, \"panes\": []}",                  // wrong type
      "{\"pid\": 4294967296, \"written_at\": 2, \"panes\": []}",             // beyond u32
      "{\"pid\": 1, \"written_at\": 2, \"panes\": [{\"pane_id\": \"a\"}]}",  // short row
      "{\"pid\": 1, \"written_at\": 2, \"panes\": []} trailing",
  };
  for (const auto& text : bad) {
    write(text);
    auto r = report();
    // A manifest that reads but fails to parse is still a report and exits 0, unlike an unreadable
    // file, which exits 1.
    EXPECT_EQ(r.code, 0) << text;
    const std::string prefix =
        kHead + "Manifest: " + path + "\n\nERROR: manifest is corrupt or schema-mismatched: ";
    ASSERT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    const std::string tail = "\nRaw contents:\n" + text + "\n";
    ASSERT_GE(r.out.size(), prefix.size() + tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << text;
    // The complaint is one line of its own between the two.
    std::string complaint = r.out.substr(prefix.size(), r.out.size() - prefix.size() - tail.size());
    EXPECT_FALSE(complaint.empty()) << text;
    EXPECT_EQ(complaint.find('\n'), std::string::npos) << text;
  }
}

// Our own pid is used so the liveness check finds it alive. Panes come out sorted by pane_id
// (a-tab before b-tab, though b was written first), and the unknown key "extra" is ignored. Pane
// a: 1000000 - 999941 = 59s. Pane b: 1000000 - 992740 = 7260s, shown as 2h1m.
TEST_F(StatusReport, LiveInstanceWithSortedPanesAndNoNote) {
  const std::string self = std::to_string(getpid());
  write("{\"pid\": " + self +
        ", \"written_at\": 999925, \"extra\": true, \"panes\": ["
        "{\"pane_id\": \"b-tab::pane-1\", \"url\": \"http://127.0.0.1:4002/t/mcp\", \"port\": "
        "4002, \"started_at\": 992740},"
        "{\"pane_id\": \"a-tab::pane-3\", \"url\": \"http://127.0.0.1:4001/t/mcp\", \"port\": "
        "4001, \"started_at\": 999941}]}");
  auto r = report(1000000);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHead + "Manifest: " + path +
                       "\n"
                       "\n"
                       "  PID            " +
                       self +
                       "  (alive)\n"
                       "  Manifest age   75s  (1m15s)\n"
                       "\n"
                       "Anonymous server: (not spawned \u2014 pure-Claude session)\n"
                       "\n"
                       "Per-pane servers (2):\n"
                       "\n"
                       "  pane_id      a-tab::pane-3\n"
                       "  URL          http://127.0.0.1:4001/t/mcp\n"
                       "  Port         4001\n"
                       "  Up for       59s  (59s)\n"
                       "\n"
                       "  pane_id      b-tab::pane-1\n"
                       "  URL          http://127.0.0.1:4002/t/mcp\n"
                       "  Port         4002\n"
                       "  Up for       7260s  (2h1m)\n"
                       "\n");
}

// written_at 1000050 is later than now, and the age prints as 0s rather than wrapping around. The
// anonymous server started at 996400, so it is up 3600s, shown as 1h0m. The dead pid adds the
// closing Note, whose first line keeps its trailing space.
TEST_F(StatusReport, DeadInstanceWithAnonymousServerGetsTheNote) {
  const std::string pid = std::to_string(dead_pid());
  write("{\"pid\": " + pid +
        ", \"written_at\": 1000050, \"anonymous\": {\"url\": \"http://127.0.0.1:5000/x/mcp\", "
        "\"port\": 5000, \"started_at\": 996400}, \"panes\": []}");
  auto r = report(1000000);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHead + "Manifest: " + path +
                       "\n"
                       "\n"
                       "  PID            " +
                       pid +
                       "  (DEAD \u2014 manifest is stale)\n"
                       "  Manifest age   0s  (0s)\n"
                       "\n"
                       "Anonymous server (used by codex/gemini global injection):\n"
                       "  URL          http://127.0.0.1:5000/x/mcp\n"
                       "  Port         5000\n"
                       "  Up for       3600s  (1h0m)\n"
                       "\n"
                       "Per-pane servers: (none)\n"
                       "\n"
                       "Note: Zorvik CLI process " +
                       pid +
                       " is not running. The endpoints above \n"
                       "are stale \u2014 restart Zorvik CLI and reopen your multi-agent tabs.\n");
}

// 2147483648 is 2^31, which does not fit a positive 32-bit pid_t and would become a negative pid,
// that is, a process group.
TEST_F(StatusReport, PidsThatWouldSignalAGroupOrEveryoneAreNeverAlive) {
  // 0 would signal our own process group; 4294967295 wraps to -1, everyone.
  for (const std::string& pid : std::vector<std::string>{"0", "4294967295", "2147483648"}) {
    write("{\"pid\": " + pid + ", \"written_at\": 1, \"panes\": []}");
    auto r = report();
    EXPECT_NE(r.out.find("  (DEAD \u2014 manifest is stale)\n"), std::string::npos) << pid;
  }
}

TEST_F(StatusReport, UnreadableManifestEndsWithTheErrorAndStatusOne) {
  // A directory at the manifest path cannot be read. Output stops after the Manifest line, and the
  // message goes to the error stream.
  std::filesystem::create_directory(path);  // a folder where the file should be
  auto r = report();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kHead + "Manifest: " + path + "\n");
  // rfind from position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  std::filesystem::remove(path);
  // The byte \xff is not valid UTF-8. It lands on the unreadable path (status 1) rather than the
  // corrupt-manifest path that echoes the raw text.
  write("{\"pid\": 1, \"written_at\": 1, \"panes\": [], \"x\": \"\xff\"}");
  r = report();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kHead + "Manifest: " + path + "\n");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

// Under 60 seconds only seconds show. Up to 3599 seconds, minutes and seconds show. From 3600 on,
// hours and minutes show and seconds are dropped. For example, 90061 = 25h 1m 1s becomes 25h1m,
// with no roll-over into days.
TEST(StatusReportAge, Boundaries) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0s"},        {59, "59s"},    {60, "1m0s"},   {75, "1m15s"},
      {3599, "59m59s"}, {3600, "1h0m"}, {7260, "2h1m"}, {90061, "25h1m"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(format_age(s), text) << s;
}

namespace {

// Runs the program with `args` in an environment whose HOME is `home`;
// its exit status, standard output and standard error.
struct Run {
  int code;
  std::string out, err;
};
// ZORVIK_BINARY_DIR is given at build time. argv points into the strings in args, which live until
// the function returns, past execve.
Run run_program(const std::string& home, std::vector<std::string> args) {
  std::string exe = ZORVIK_BINARY_DIR;
  exe.append("/zorvik-cli");
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home;
  // The environment holds only HOME and PATH. The const_cast only fits execve's char* signature,
  // and the literal is never written.
  std::vector<char*> envp = {home_var.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The pipes' write ends become the child's stdout and stderr. _exit(127) ends the child if
    // execve fails, so it never goes on running the test.
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or read would never see end of file after
  // the child exits.
  close(out[1]);
  close(err[1]);
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    close(fd);
    return s;
  };
  std::string o = drain(out[0]);
  std::string e = drain(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal reports -1 rather than an exit status.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, o, e};
}

}  // namespace

// With HOME set to dir, the program looks for its manifest under dir/.zorvik-cli.
TEST_F(StatusReport, TheProgramPrintsTheReportAndExitsWithoutAWindow) {
  // No display: reaching the window would fail, so a clean exit shows the
  // report path ended the program. Arguments after the word are ignored.
  auto r = run_program(dir, {"mcp-status", "--verbose", "x"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string manifest = dir + "/.zorvik-cli/mcp-state.json";
  EXPECT_EQ(r.out, kHead + "Manifest: " + manifest +
                       "\n\n(no manifest found)\n\nThis means either:\n"
                       "  - Zorvik CLI isn't currently running, OR\n"
                       "  - It's running but hasn't spawned any MCP server yet\n"
                       "    (no multi-agent tab has been opened in this session).\n");
  // A directory in place of the manifest sends the second run down the unreadable branch, with
  // status 1.
  std::filesystem::create_directories(manifest);  // exists, cannot be read as text
  r = run_program(dir, {"mcp-status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kHead + "Manifest: " + manifest + "\n");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}
