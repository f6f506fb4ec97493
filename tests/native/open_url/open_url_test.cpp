// open_url hands web and mail addresses to xdg-open as one argument, never
// through a shell, and refuses everything else before anything is started.
#include "open_url/open_url.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/file_util.hpp"
#include "support/test_support.hpp"

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using testing::CallWaiter;
using testing::HeadlessApp;

using testing::slurp;

// Polls `pred` for up to 20 s; the stub runs detached, so its record lags.
template <class F>
bool eventually(F pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class OpenUrlTest : public ::testing::Test {
 protected:
  Runtime runtime{1, 1};
  HeadlessApp app{runtime};
  Dispatcher dispatcher{app};
  fs::path dir;
  std::string old_path;

  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-open-url-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "empty");
    // Records, per call, its pid, how many arguments it got and each one
    // between markers, so a split or re-quoted argument shows.
    std::ofstream(dir / "bin" / "xdg-open")
        << "#!/bin/sh\n"
           "{ printf 'pid=%s argc=%s' \"$$\" \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
           "done; printf '\\n'; } >> \"$OPEN_URL_RECORD\"\n";
    chmod((dir / "bin" / "xdg-open").c_str(), 0755);
    setenv("OPEN_URL_RECORD", (dir / "record").c_str(), 1);
    if (const char* p = std::getenv("PATH")) old_path = p;
    setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    register_open_url_command(dispatcher);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("OPEN_URL_RECORD");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  CallWaiter& open(const std::string& url) {
    auto w = std::make_shared<CallWaiter>();
    waiters_.push_back(w);
    Call c;
    c.name = "open_url";
    c.args = Json{{"url", url}};
    c.resolve = w->resolver();
    EXPECT_TRUE(dispatcher.dispatch(std::move(c)));
    EXPECT_TRUE(w->wait());
    return *w;
  }

 private:
  std::vector<std::shared_ptr<CallWaiter>> waiters_;
};

TEST_F(OpenUrlTest, WebAndMailAddressesReachXdgOpenAsOneArgument) {
  const std::vector<std::string> accepted = {
      "https://example.com/path?q=1&r=2#frag",
      "HTTP://EXAMPLE.COM/",
      "mailto:someone@example.com?subject=hi there",
      // Shell syntax stays literal text: no shell ever sees it.
      "https://example.com/$(touch${IFS}pwned);`id`|x>y",
      "http://example.com/a b'c\"d",
  };
  std::string expected;
  for (const auto& url : accepted) {
    auto& w = open(url);
    ASSERT_TRUE(*w.ok) << url << ": " << w.error;
    EXPECT_TRUE(w.value.is_null());
    std::string line = "argc=1 [" + url + "]\n";
    expected += line;
    // Wait for this call's record before the next, so the order is fixed.
    ASSERT_TRUE(eventually([&] { return slurp(dir / "record").find(line) != std::string::npos; }))
        << url << "; record:\n"
        << slurp(dir / "record");
  }
  std::string record = slurp(dir / "record");
  std::string without_pids;
  std::istringstream lines(record);
  std::vector<pid_t> pids;
  for (std::string l; std::getline(lines, l);) {
    auto sp = l.find(' ');
    pids.push_back(std::stoi(l.substr(4, sp - 4)));
    without_pids += l.substr(sp + 1) + "\n";
  }
  EXPECT_EQ(without_pids, expected);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  // Every stub was reaped: a zombie keeps its /proc entry until waited for.
  for (pid_t pid : pids)
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "xdg-open " << pid << " left as a zombie";
}

TEST_F(OpenUrlTest, EverythingElseIsRefusedBeforeAnythingStarts) {
  const std::vector<std::string> refused = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/",
      "/usr/bin/xterm",
      "-h",
      "--help",
      "",
      " https://example.com/",
      "https://",
      "mailto:",
      "https://example.com/\nsecond-line",
      "https://example.com/\x1b]0;x\x07",
      "httpx://example.com/",
      "mailto//x",
  };
  for (const auto& url : refused) {
    auto& w = open(url);
    EXPECT_FALSE(*w.ok) << "accepted: " << url;
    EXPECT_EQ(w.error.rfind("Failed to open URL: ", 0), 0u) << w.error;
  }
  EXPECT_EQ(open("ftp://example.com/").error,
            "Failed to open URL: only http, https and mailto addresses can be opened");
  // A later accepted call is the only one the stub ever saw.
  ASSERT_TRUE(*open("https://example.com/last").ok);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "record"); }));
  ASSERT_TRUE(eventually([&] { return slurp(dir / "record").find('\n') != std::string::npos; }));
  std::string record = slurp(dir / "record");
  EXPECT_NE(record.find("argc=1 [https://example.com/last]\n"), std::string::npos) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
}

TEST_F(OpenUrlTest, MissingXdgOpenRejectsWithTheSystemText) {
  setenv("PATH", (dir / "empty").c_str(), 1);
  auto& w = open("https://example.com/");
  EXPECT_FALSE(*w.ok);
  EXPECT_EQ(w.error, "Failed to open URL: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zorvik
