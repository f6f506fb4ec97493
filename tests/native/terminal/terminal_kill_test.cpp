// Ending a session reaches every process of it, also one that ignores the
// hangup: SIGHUP, then SIGTERM after a short grace, then SIGKILL. An
// interactive shell runs each job in a process group of its own; the jobs
// belong to the session all the same, and end with it. The same escalation
// ends every session when the program ends. A process that left the session
// (setsid) is not the session's and is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <set>

#include "support/terminal_test_support.hpp"
#include "terminal/session_child.hpp"
#include "terminal/session_members.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Stubborn {
  std::string id;
  std::string record;
  pid_t pid = -1;
};

// Starts the fake Gemini ignoring `signals` and waits for its prompt.
Stubborn start_stubborn(const std::string& id, const std::string& signals) {
  World& w = World::get();
  Stubborn s;
  s.id = id;
  std::string dir = w.fresh_dir("stubborn");
  s.record = dir + "/record.json";
  setenv("FAKE_AGENT_RECORD", s.record.c_str(), 1);
  setenv("FAKE_AGENT_IGNORE", signals.c_str(), 1);
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args(id, std::string("gemini"), dir));
  unsetenv("FAKE_AGENT_RECORD");
  unsetenv("FAKE_AGENT_IGNORE");
  EXPECT_TRUE(o.ok) << o.error;
  auto rec = wait_record(s.record);
  EXPECT_TRUE(rec);
  if (rec) s.pid = (*rec)["pid"].get<pid_t>();
  EXPECT_TRUE(w.app->sink.wait_output(id, "\u2726 ", from));
  return s;
}

bool exit_code_is(const std::string& id, int code) {
  return World::get()
      .app->sink
      .wait_event("mird-terminal-exit", id, 0,
                  [code](const Json& p) { return p["exit_code"] == code; })
      .has_value();
}

TEST(SessionEnd, TabCloseEndsAChildThatIgnoresTheHangup) {
  struct Case {
    const char* ignores;
    int exit_code;  // 128 + the signal that ended it
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"HUP", 128 + SIGTERM, {"ignored SIGHUP"}},
      {"HUP,TERM", 128 + SIGKILL, {"ignored SIGHUP", "ignored SIGTERM"}},
  };
  World& w = World::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignores);
    Stubborn s = start_stubborn(std::string("stubborn-") + c.ignores, c.ignores);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(process_alive(s.pid));
    ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", s.id}}).ok);
    EXPECT_TRUE(exit_code_is(s.id, c.exit_code));
    EXPECT_TRUE(eventually([&] { return !process_alive(s.pid); }));
    for (const auto& line : c.log) EXPECT_TRUE(log_has(s.record, line)) << line;
    // The hangup came first and was survived: the child read its end of input.
    EXPECT_TRUE(log_has(s.record, "EOF")) << read_text(s.record + ".log").value_or("");
    EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", s.id));
    EXPECT_FALSE(w.has_session(s.id));
  }
}

TEST(SessionEnd, ProgramEndEndsEverySession) {
  World& w = World::get();
  Stubborn a = start_stubborn("end-a", "HUP");
  Stubborn b = start_stubborn("end-b", "HUP");
  ASSERT_TRUE(process_alive(a.pid) && process_alive(b.pid));
  end_all_session_children();
  // On return each child is reaped or has been sent SIGKILL; both took SIGTERM.
  EXPECT_TRUE(exit_code_is(a.id, 128 + SIGTERM));
  EXPECT_TRUE(exit_code_is(b.id, 128 + SIGTERM));
  EXPECT_FALSE(process_alive(a.pid));
  EXPECT_FALSE(process_alive(b.pid));
  EXPECT_TRUE(log_has(a.record, "ignored SIGHUP"));
  EXPECT_TRUE(log_has(b.record, "ignored SIGHUP"));
  // The sessions then end as after any exit of their child.
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", b.id));
}

// A bash tab whose jobs ignore the hangup and SIGTERM: one in the
// foreground, one in the background, each in a process group of its own, and
// one that left the session.
struct ShellWithJobs {
  std::string id;
  pid_t shell = -1, foreground = -1, background = -1, escaped = -1;
};

std::optional<pid_t> wait_pid_file(const std::string& path) {
  std::optional<pid_t> pid;
  eventually([&] {
    auto t = read_text(path);
    if (!t || t->empty() || t->back() != '\n') return false;
    pid = std::stoi(*t);
    return true;
  });
  return pid;
}

ShellWithJobs start_shell_with_jobs(const std::string& id) {
  World& w = World::get();
  ShellWithJobs s;
  s.id = id;
  const std::string dir = w.fresh_dir("jobs");
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args(id, std::string("terminal"), dir));
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(w.app->sink.wait_output(id, "\x1b]7;", from)) << "the shell's first prompt";
  auto job = [&](const std::string& name, const std::string& seconds) {
    return "sh -c 'echo $$ > " + dir + "/" + name + "; exec sleep " + seconds + "'";
  };
  const std::string line = "echo $$ > " + dir + "/shell; trap '' HUP TERM; " + job("bg", "298") +
                           " & setsid " + job("escaped", "296") + " & " + job("fg", "299") + "\r";
  EXPECT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", line}}).ok);
  for (auto [name, pid] : {std::pair{"shell", &s.shell}, std::pair{"fg", &s.foreground},
                           std::pair{"bg", &s.background}, std::pair{"escaped", &s.escaped}}) {
    auto p = wait_pid_file(dir + "/" + name);
    EXPECT_TRUE(p) << name;
    if (p) *pid = *p;
  }
  return s;
}

void expect_jobs_of_their_own(const ShellWithJobs& s) {
  auto shell = read_process_stat(s.shell);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->session, s.shell) << "the shell leads the tab's session";
  for (pid_t job : {s.foreground, s.background}) {
    auto st = read_process_stat(job);
    ASSERT_TRUE(st) << job;
    EXPECT_EQ(st->session, s.shell) << job;
    EXPECT_NE(st->pgrp, s.shell) << "job control gave " << job << " a group of its own";
  }
  auto escaped = read_process_stat(s.escaped);
  ASSERT_TRUE(escaped);
  EXPECT_NE(escaped->session, s.shell);
}

void expect_session_gone(const ShellWithJobs& s) {
  for (pid_t pid : {s.shell, s.foreground, s.background})
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid << " outlived its tab";
  auto left = live_session_members(s.shell);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty()) << left->size() << " processes of the session are left";
  // Not of the session: never signalled.
  EXPECT_TRUE(process_alive(s.escaped));
  kill(s.escaped, SIGKILL);
}

}  // namespace

TEST(SessionEnd, TabCloseEndsTheShellsJobsInTheirOwnGroups) {
  World& w = World::get();
  ShellWithJobs s = start_shell_with_jobs("jobs-tab");
  ASSERT_GT(s.escaped, 0);
  expect_jobs_of_their_own(s);
  ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", s.id}}).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", s.id));
  expect_session_gone(s);
}

TEST(SessionEnd, ProgramEndEndsTheShellsJobsInTheirOwnGroups) {
  ShellWithJobs s = start_shell_with_jobs("jobs-program");
  ASSERT_GT(s.escaped, 0);
  expect_jobs_of_their_own(s);
  end_all_session_children();
  // On return the session is empty: nothing is left to outlive the program.
  for (pid_t pid : {s.shell, s.foreground, s.background})
    EXPECT_FALSE(process_alive(pid)) << pid << " outlived the program";
  expect_session_gone(s);
}

namespace {

// Every live process whose process group is `pgrp`.
std::vector<pid_t> group_members(pid_t pgrp) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto st = read_process_stat(std::stoi(name));
    if (st && st->pgrp == pgrp && st->state != 'Z' && st->state != 'X') out.push_back(st->pid);
  }
  return out;
}

}  // namespace

// A job that ignores the hangup and SIGTERM and keeps forking, each process
// exiting once its child is started: whatever one look at the session finds
// has gone by the time it is signalled, and its child is new. Closing the tab
// still leaves nothing of it.
TEST(SessionEnd, TabCloseEndsAJobThatForksAndExitsInALoop) {
  World& w = World::get();
  const std::string id = "fork-job-tab";
  const std::string dir = w.fresh_dir("forks");
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args(id, std::string("terminal"), dir));
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(w.app->sink.wait_output(id, "\x1b]7;", from)) << "the shell's first prompt";
  // Four chains, each process starting the next one and ending.
  const std::string line = "echo $$ > " + dir +
                           "/shell; trap '' HUP TERM; hop() { sleep 0.0005; hop & }; "
                           "( cut -d' ' -f5 /proc/$BASHPID/stat > " +
                           dir + "/group; for i in 1 2 3 4; do hop & done ) &\r";
  ASSERT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", line}}).ok);
  auto shell = wait_pid_file(dir + "/shell");
  auto group = wait_pid_file(dir + "/group");
  ASSERT_TRUE(shell && group);
  ASSERT_NE(*group, *shell) << "the job runs in a group of its own";
  // The chains are running: processes of the job come and go.
  std::set<pid_t> seen;
  ASSERT_TRUE(eventually([&] {
    for (pid_t p : group_members(*group)) seen.insert(p);
    return seen.size() >= 20;
  }));

  ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
  // The shell is reaped once its session has been ended.
  EXPECT_TRUE(
      eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*shell)); }));
  auto left = live_session_members(*shell);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty()) << left->size() << " processes of the session are left";
  EXPECT_TRUE(group_members(*group).empty()) << "the job outlived its tab";

  // Whatever a failure left running goes now, not with the machine's patience.
  for (int i = 0; i < 100 && !group_members(*group).empty(); ++i) {
    ::kill(-*group, SIGKILL);
    std::this_thread::sleep_for(10ms);
  }
}

// A job's process orphaned by its parent's end and then ended by the hangup
// stays a zombie until whoever adopted it reaps it (init, which may take
// seconds). Nothing of the session is left to signal: ending it does not
// wait out its graces for that zombie. Here the test process adopts the
// orphan (as a child subreaper) and leaves it unreaped, as a slow init
// does; the graces are an hour, so only a wait on the zombie holds the end.
TEST(SessionEnd, EndingDoesNotWaitOnAnOrphanThatHasEnded) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string dir = World::get().fresh_dir("orphan");
  const std::string file = dir + "/orphan";
  // The leader starts a job in a group of its own; the job starts the
  // orphan-to-be and ends at once; the leader then waits.
  const std::string script =
      "import os, sys, time\n"
      "job = os.fork()\n"
      "if job == 0:\n"
      "    os.setpgid(0, 0)\n"
      "    if os.fork() == 0:\n"
      "        with open(sys.argv[1], 'w') as f: f.write(f'{os.getpid()}\\n')\n"
      "        time.sleep(297)\n"
      "    os._exit(0)\n"
      "os.waitpid(job, 0)\n"
      "time.sleep(298)\n";
  std::vector<std::string> args = {"python3", "-c", script, file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t leader = -1;
  ASSERT_EQ(posix_spawnp(&leader, "python3", nullptr, &attr, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  auto child = SessionChild::track(leader);

  auto orphan = wait_pid_file(file);
  ASSERT_TRUE(orphan);
  ASSERT_TRUE(eventually([&] {
    auto st = read_process_stat(*orphan);
    return st && st->ppid == getpid();
  })) << "the orphan was adopted here";
  auto st = read_process_stat(*orphan);
  ASSERT_TRUE(st);
  ASSERT_NE(st->pgrp, leader) << "the orphan's group is not the leader's";

  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread ender([child, done] {
    child->end(1h, 1h, 1h);
    done->store(true);
  });
  EXPECT_TRUE(eventually([&] { return done->load(); }))
      << "the end waited on a zombie that nothing can end";
  EXPECT_TRUE(eventually([&] {
    auto o = read_process_stat(*orphan);
    return o && o->state == 'Z';
  })) << "the orphan took the hangup";
  auto left = live_session_members(leader);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty()) << left->size() << " processes of the session are left";

  if (done->load()) {
    ender.join();
  } else {
    // Whatever the failure left running goes now.
    child->signal_all(SIGKILL);
    ender.detach();
  }
  ::waitpid(*orphan, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (done->load()) child->wait_exit();  // reaps the leader, whose session has ended
}
