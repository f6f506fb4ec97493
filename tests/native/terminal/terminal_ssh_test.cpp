// Remote connections: the SSH command line, the password's way to sshpass,
// and the requests that are refused before anything is stopped or started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/terminal_test_support.hpp"
#include "terminal/tool_table.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

using Argv = std::vector<std::string>;

const Argv kSshDefaults = {
    "-o", "StrictHostKeyChecking=accept-new", "-p", "22", "--", "root@localhost"};

// Passed to remote_command as its check for whether a program can be found. always answers yes and
// never answers no, so a test can choose the sshpass or plain-ssh branch without changing PATH.
bool always(const std::string&) {
  return true;
}
bool never(const std::string&) {
  return false;
}

// Runs `fn` with standard error going to a file; returns what was written.
std::string capture_stderr(const std::function<void()>& fn) {
  World& w = World::get();
  std::string path = w.fresh_dir("stderr") + "/err.txt";
  // Flush first so text buffered before the swap still reaches the real stderr and not the capture
  // file.
  fflush(stderr);
  // Keep a copy of descriptor 2 so the original stream can be put back once fn has run.
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Descriptor 2 now refers to the file, so the file's own descriptor can be closed right away
  // without closing the file.
  dup2(fd, 2);
  close(fd);
  fn();
  // Flush again before restoring, or output that fn left buffered would go to the real stderr
  // instead of the file.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // If the file cannot be read the result is an empty string, so a failed capture shows up as a
  // missing log line rather than an exception.
  return read_text(path).value_or("");
}

}  // namespace

TEST(RemoteCommand, ArgumentsFromTheConnectionData) {
  struct Case {
    std::optional<std::string> data;
    Argv args;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kSshDefaults},
      {"{}", kSshDefaults},
      {"[1,2]", kSshDefaults},
      {"\"text\"", kSshDefaults},
      {R"({"port":"2222"})", kSshDefaults},
      {R"({"port":-5})", kSshDefaults},
      {R"({"port":70000})", kSshDefaults},
      {R"({"port":22.5})", kSshDefaults},
      {R"({"host":7,"username":null})", kSshDefaults},
      {R"({"protocol":"ssh","host":"example.org","port":2222,"username":"alice"})",
       {"-o", "StrictHostKeyChecking=accept-new", "-p", "2222", "--", "alice@example.org"}},
      {R"({"host":"10.0.0.5","username":"deploy.user","password":""})",
       {"-o", "StrictHostKeyChecking=accept-new", "-p", "22", "--", "deploy.user@10.0.0.5"}},
  };
  // Even though always reports sshpass as present, no case here switches to it. In the last case
  // the empty password is treated as no password.
  for (const auto& c : cases) {
    auto r = remote_command(c.data, always);
    ASSERT_TRUE(std::holds_alternative<ToolCommand>(r)) << c.data.value_or("(none)");
    const auto& cmd = std::get<ToolCommand>(r);
    EXPECT_EQ(cmd.program, "ssh") << c.data.value_or("(none)");
    EXPECT_EQ(cmd.args, c.args) << c.data.value_or("(none)");
    EXPECT_TRUE(cmd.extra_env.empty());
    // Plain ssh never gets extra environment or a password for descriptor 3.
    EXPECT_FALSE(cmd.password_for_fd3);
  }
}

TEST(RemoteCommand, PasswordGoesToSshpassThroughDescriptorThree) {
  const std::string data = R"({"host":"h","username":"bob","password":"s3cr et\"x"})";
  auto r = remote_command(data, always);
  ASSERT_TRUE(std::holds_alternative<ToolCommand>(r));
  const auto& cmd = std::get<ToolCommand>(r);
  EXPECT_EQ(cmd.program, "sshpass");
  // sshpass -d 3 reads the password from descriptor 3. The ssh command line that follows it is
  // exactly the plain one, so only the wrapper differs.
  EXPECT_EQ(cmd.args, (Argv{"-d", "3", "ssh", "-o", "StrictHostKeyChecking=accept-new", "-p", "22",
                            "--", "bob@h"}));
  // The password reaches descriptor 3 unchanged, including its space and its escaped quote. It
  // never appears in args or extra_env.
  EXPECT_EQ(cmd.password_for_fd3, std::optional<std::string>("s3cr et\"x"));
  EXPECT_TRUE(cmd.extra_env.empty());

  // Without sshpass the password is not used at all: ssh asks in the terminal.
  auto plain = remote_command(data, never);
  ASSERT_TRUE(std::holds_alternative<ToolCommand>(plain));
  EXPECT_EQ(std::get<ToolCommand>(plain).program, "ssh");
  EXPECT_FALSE(std::get<ToolCommand>(plain).password_for_fd3);
}

TEST(RemoteCommand, RefusedRequests) {
  struct Case {
    std::string data;
    std::string error;
  };
  // Every validation message starts with this prefix. An unsupported protocol is the exception:
  // its error is just the protocol name.
  const std::string bad = "Invalid remote connection data: ";
  // A host or user name that begins with "-" would be read by ssh as an option. An "@" in the host
  // would change which user connects. White space and control characters are refused as well: tab,
  // NUL, DEL (0x7f), line feed, and the no-break space U+00A0.
  const std::vector<Case> cases = {
      {R"({"protocol":"ws","host":"h"})", "ws"},
      {R"({"protocol":"SSH"})", "ws"},
      {R"({"host":"-oProxyCommand=touch /tmp/x"})", bad + "host must not begin with \"-\""},
      {R"({"username":"-lroot"})", bad + "user name must not begin with \"-\""},
      {R"({"host":"a b"})", bad + "host must not contain white space or control characters"},
      {R"({"username":"root","host":"root@evil@x"})", bad + "host must not contain \"@\""},
      {R"({"host":"@x"})", bad + "host must not contain \"@\""},
      {R"({"host":"a\tb"})", bad + "host must not contain white space or control characters"},
      {R"({"host":"a\u0000b"})", bad + "host must not contain white space or control characters"},
      {R"({"host":"h\u007f"})", bad + "host must not contain white space or control characters"},
      {R"({"username":"x\ny"})",
       bad + "user name must not contain white space or control characters"},
      {R"({"username":"x\u00a0y"})",
       bad + "user name must not contain white space or control characters"},
  };
  for (const auto& c : cases) {
    auto r = remote_command(c.data, always);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.data;
    EXPECT_EQ(std::get<std::string>(r), c.error) << c.data;
  }
  // Data that cannot be read says why in plain words: never the JSON
  // library's own message, which names its exception classes and quotes the
  // input it read (which could hold the password).
  const std::vector<Case> unreadable = {
      {"", bad + "the connection details are empty"},
      {" \n", bad + "the connection details are empty"},
      {"not json", bad + "the connection details are not valid JSON (at byte 2)"},
      {R"({"password": hunter2})", bad + "the connection details are not valid JSON (at byte 14)"},
      {R"({"host":"a")", bad + "the connection details are not valid JSON (at byte 12)"},
      {R"({"host":"a","host":"b"})", bad + "duplicate field `host`"},
      {std::string(200, '[') + std::string(200, ']'), bad + "nesting too deep"},
  };
  for (const auto& c : unreadable) {
    auto r = remote_command(c.data, always);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.data;
    const std::string& err = std::get<std::string>(r);
    EXPECT_EQ(err, c.error) << c.data;
    // The message must not leak the library's exception names or any text taken from the input,
    // such as the unquoted password.
    EXPECT_EQ(err.find("json.exception"), std::string::npos) << err;
    EXPECT_EQ(err.find("hunter"), std::string::npos) << err;
  }
}

TEST(RemoteSessions, SshAndSshpassAreStartedAsPlanned) {
  World& w = World::get();
  struct Case {
    std::string data;
    std::string path;  // PATH for this start
    std::string program;
    Argv args;
    std::optional<std::string> password_read;
  };
  // A folder with ssh but no sshpass.
  std::string no_sshpass = w.fresh_dir("bin");
  // The only ssh in this folder is a link to the fake agent, which records how it was started.
  // With no sshpass here, a password cannot be handed over and plain ssh is used.
  std::filesystem::create_symlink(fake_agents_dir() + "/fake-agent", no_sshpass + "/ssh");
  // The fake agents folder comes first on this PATH and supplies both ssh and sshpass, as the
  // expected programs in the cases show.
  const std::string with_sshpass = fake_agents_dir() + ":/usr/bin:/bin";
  const std::string without = no_sshpass + ":/usr/bin:/bin";
  const std::string pw_data =
      R"({"host":"box","port":2200,"username":"bob","password":"pa ss;word"})";
  const std::vector<Case> cases = {
      {"", with_sshpass, "ssh", kSshDefaults, std::nullopt},
      {R"({"port":"2222"})", with_sshpass, "ssh", kSshDefaults, std::nullopt},
      {pw_data, with_sshpass, "sshpass",
       Argv{"-d", "3", "ssh", "-o", "StrictHostKeyChecking=accept-new", "-p", "2200", "--",
            "bob@box"},
       "pa ss;word"},
      {pw_data, without, "ssh",
       Argv{"-o", "StrictHostKeyChecking=accept-new", "-p", "2200", "--", "bob@box"}, std::nullopt},
  };
  // Both test PATHs end in /usr/bin:/bin, so a system-wide sshpass would be found even in the case
  // that is meant to lack it.
  if (access("/usr/bin/sshpass", X_OK) == 0 || access("/bin/sshpass", X_OK) == 0)
    GTEST_SKIP() << "sshpass is installed system-wide; the no-sshpass case cannot be set up";
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "remote-" + std::to_string(++n);
    std::string rec = w.fresh_dir("rec") + "/record.json";
    // The program lookup happens during the start call, so PATH and the record path are set just
    // before it and restored right after.
    std::string old_path = getenv("PATH");
    setenv("PATH", c.path.c_str(), 1);
    setenv("FAKE_AGENT_RECORD", rec.c_str(), 1);
    Json args = start_args(id, std::string("remote"));
    if (!c.data.empty()) args["toolData"] = c.data;
    Outcome o;
    // stderr is captured only during the start, so the check sees that start's log line and can
    // confirm the password is absent from it.
    std::string log = capture_stderr([&] { o = w.call("mird_terminal_start", args); });
    unsetenv("FAKE_AGENT_RECORD");
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(o.ok) << o.error;
    auto r = wait_record(rec);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["program"], c.program) << c.data;
    EXPECT_EQ((*r)["argv"].get<Argv>(), c.args) << c.data;
    // The password must never travel through the SSHPASS variable, which sshpass can also read
    // from.
    EXPECT_FALSE((*r)["env"].contains("SSHPASS")) << c.data;
    if (c.password_read) {
      // password_from_fd is what the fake sshpass read from descriptor 3. It is absent whenever
      // nothing was handed over.
      EXPECT_EQ((*r)["password_from_fd"], *c.password_read);
    } else {
      EXPECT_FALSE(r->contains("password_from_fd"));
    }
    // The password is nowhere else: not in the arguments, the environment or
    // the log.
    EXPECT_EQ(dump_json((*r)["argv"]).find("ss;word"), std::string::npos);
    EXPECT_EQ(dump_json((*r)["env"]).find("ss;word"), std::string::npos);
    EXPECT_NE(log.find("Starting tool=Some(\"remote\")"), std::string::npos) << log;
    EXPECT_EQ(log.find("ss;word"), std::string::npos) << log;
    // Each case is ended and its status event awaited before the next case starts, so sessions
    // never overlap.
    ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
    ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", id));
  }
}

TEST(RemoteSessions, RefusedStartLeavesTheRunningSessionAlone) {
  World& w = World::get();
  const std::string id = "remote-keep";
  size_t from = w.app->sink.size();
  // Without toolData the session runs plain ssh, which resolves to the fake agent, and "fake ssh"
  // shows that it is running.
  ASSERT_TRUE(w.call("mird_terminal_start", start_args(id, std::string("remote"))).ok);
  ASSERT_TRUE(w.app->sink.wait_output(id, "fake ssh", from));
  std::shared_ptr<Locked<std::deque<std::string>>> chunks;
  {
    // Take the running session's output buffer now so that, after the refused starts, the test can
    // show it is still the same one.
    chunks = w.state->sessions->with(id, [](PtySession* s) { return s->output_chunks; });
  }
  // One case of each kind of refusal: protocol, unreadable data, a bad host, and a bad user name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"protocol":"ws"})", "ws"},
      {"not json", "Invalid remote connection data: "},
      {R"({"host":"-oProxyCommand=x"})", "Invalid remote connection data: host must not"},
      {R"({"username":"a b"})", "Invalid remote connection data: user name must not"},
  };
  for (const auto& [data, error] : refused) {
    Json args = start_args(id, std::string("remote"));
    args["toolData"] = data;
    Outcome o = w.call("mird_terminal_start", args);
    ASSERT_FALSE(o.ok) << data;
    // rfind(error, 0) == 0 tests for a prefix, because the full messages carry detail after it.
    EXPECT_EQ(o.error.rfind(error, 0), 0u) << o.error;
  }
  {
    // The callback gets a null pointer when no session exists under the id. A value here, equal to
    // the earlier one, means the session was neither removed nor replaced.
    auto now = w.state->sessions->with(id, [](PtySession* s) {
      return s ? std::optional<OutputChunks>(s->output_chunks) : std::nullopt;
    });
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(*now, chunks);
  }
  // No status event for this id means none of the refused starts ended the running session.
  for (const auto& e : w.app->sink.events()) {
    if (e.payload.value("id", "") == id) {
      EXPECT_NE(e.name, "mird-terminal-status");
    }
  }
  from = w.app->sink.size();
  // The session still takes input, and the fake agent answers with an echo.
  ASSERT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", "uptime\r"}}).ok);
  EXPECT_TRUE(w.app->sink.wait_output(id, "you said: uptime", from));
  ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", id));
}
