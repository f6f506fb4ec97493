// Real sessions: output batches and events, OSC 7, agent activity, input,
// kill, restart, and writes to a program that does not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/terminal_test_support.hpp"
#include "terminal/session_threads.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

Outcome input(const std::string& id, const std::string& data) {
  return World::get().call("mird_terminal_input", Json{{"sessionId", id}, {"data", data}});
}
Outcome raw_write(const std::string& id, const std::string& data) {
  return World::get().call("mird_terminal_raw_write", Json{{"sessionId", id}, {"data", data}});
}
Outcome kill_session(const std::string& id) {
  return World::get().call("mird_terminal_kill", Json{{"sessionId", id}});
}

struct Agent {
  std::string id;
  std::string record;   // the fake agent's record file
  std::string release;  // the file that lets "work" and "noread" go on
  Json info;
};

// Starts a fake agent and waits until it shows its prompt.
Agent start_agent(const std::string& id, const std::string& tool, const std::string& prompt) {
  World& w = World::get();
  Agent a;
  a.id = id;
  std::string dir = w.fresh_dir("agent");
  a.record = dir + "/record.json";
  a.release = dir + "/release";
  setenv("FAKE_AGENT_RECORD", a.record.c_str(), 1);
  setenv("FAKE_AGENT_RELEASE", a.release.c_str(), 1);
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args(id, tool, dir));
  unsetenv("FAKE_AGENT_RECORD");
  unsetenv("FAKE_AGENT_RELEASE");
  EXPECT_TRUE(o.ok) << o.error;
  auto rec = wait_record(a.record);
  EXPECT_TRUE(rec);
  if (rec) a.info = *rec;
  EXPECT_TRUE(w.app->sink.wait_output(id, prompt, from)) << id;
  return a;
}

void release(const Agent& a) {
  std::ofstream(a.release) << "go";
}

std::vector<Event> events_of(const std::string& id, size_t from = 0) {
  std::vector<Event> out;
  auto all = World::get().app->sink.events();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].payload.value("id", "") == id) out.push_back(all[i]);
  return out;
}

std::shared_ptr<Locked<PaneActivity>> activity_of(const std::string& id) {
  World& w = World::get();
  return w.state->sessions->with(id, [](PtySession* s) { return s ? s->activity : nullptr; });
}

const std::string kClaudePrompt = "\u276F ";

}  // namespace

TEST(TerminalSession, OutputInputExitAndTheEndOfASession) {
  World& w = World::get();
  Agent a = start_agent("life-1", "claude", kClaudePrompt);
  // The start reports the working directory it chose.
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-cwd", a.id, 0,
                                     [&](const Json& p) { return p["cwd"] == a.info["cwd"]; }));
  // Alternate screen and colours reach the page untouched.
  std::string out = w.app->sink.output_of(a.id);
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[1mFake claude\x1b[0m"), std::string::npos);

  // The conversation id is captured once into the record.
  ASSERT_TRUE(eventually([&] {
    return w.state->sessions->with(a.id, [](PtySession* s) {
      if (!s) return false;
      std::lock_guard t(s->session_token->mutex);
      return s->session_token->value ==
             std::optional<std::string>("3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f");
    });
  }));

  size_t from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "hello there\r").ok);
  EXPECT_TRUE(w.app->sink.wait_output(a.id, "you said: hello there", from));

  // The session's output history keeps each batch as it was sent (stored
  // just after the event goes out).
  std::string joined;
  EXPECT_TRUE(eventually([&] {
    std::string expected = w.app->sink.output_of(a.id);
    return w.state->sessions->with(a.id, [&](PtySession* rec) {
      if (!rec) return false;
      std::lock_guard c(rec->output_chunks->mutex);
      joined.clear();
      for (const auto& chunk : rec->output_chunks->value) joined += chunk;
      return joined == expected;
    });
  })) << joined;

  from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "exit 3\r").ok);
  // The child's real exit code comes with "mird-terminal-exit", from the exit
  // watcher, independently of the end of the output.
  auto exit_at = w.app->sink.wait_event("mird-terminal-exit", a.id, from);
  ASSERT_TRUE(exit_at);
  EXPECT_EQ(dump_json(w.app->sink.events()[*exit_at].payload), R"({"id":"life-1","exit_code":3})");
  // The emitter's last events: "agent-status" idle, then running false with
  // always exit code 0.
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id, from));
  std::vector<Event> evs;
  for (auto& e : events_of(a.id, from))
    if (e.name != "mird-terminal-exit") evs.push_back(e);
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs.back().name, "mird-terminal-status");
  EXPECT_EQ(dump_json(evs.back().payload), R"({"id":"life-1","running":false,"exit_code":0})");
  EXPECT_EQ(evs[evs.size() - 2].name, "agent-status");
  EXPECT_EQ(dump_json(evs[evs.size() - 2].payload),
            R"({"id":"life-1","status":"idle","silence_ms":0,"tool":null})");
  EXPECT_TRUE(w.app->sink.wait_output(a.id, "bye", from));
  EXPECT_FALSE(w.has_session(a.id));
  Outcome late = input(a.id, "x");
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "No active terminal session for id: life-1");
}

TEST(TerminalSession, FloodArrivesWholeInBatchesOfAtMostOneMebibyte) {
  World& w = World::get();
  Agent a = start_agent("flood-1", "codex", "codex> ");
  size_t from = w.app->sink.size();
  const size_t n = 20 * 1024 * 1024;
  ASSERT_TRUE(input(a.id, "flood " + std::to_string(n) + "\r").ok);
  ASSERT_TRUE(w.app->sink.wait_output(a.id, "FLOOD-END", from));
  std::string out = w.app->sink.output_of(a.id, from);
  size_t start = out.find("0123456789abcdef");
  ASSERT_NE(start, std::string::npos);
  size_t end = out.find("FLOOD-END");
  ASSERT_NE(end, std::string::npos);
  while (end > start && (out[end - 1] == '\r' || out[end - 1] == '\n')) --end;
  std::string body = out.substr(start, end - start);
  if (body.size() != n) {
    for (size_t i = 0; i < body.size(); i += 16)
      if (body.compare(i, 16, "0123456789abcdef") != 0) {
        ADD_FAILURE() << "mismatch at " << i << ": "
                      << ::testing::PrintToString(body.substr(i, 40));
        break;
      }
  }
  ASSERT_EQ(body.size(), n);
  for (size_t i = 0; i < body.size(); i += 16)
    ASSERT_EQ(body.compare(i, 16, "0123456789abcdef"), 0) << "at " << i;
  size_t batches = 0;
  for (const auto& e : events_of(a.id, from))
    if (e.name == "mird-terminal-output") {
      ++batches;
      // A batch is flushed once the burst limit has gathered; one read may top it up.
      EXPECT_LE(e.payload["data"].get<std::string>().size(), kBatchFlushBytes + kReadChunkBytes);
    }
  EXPECT_GE(batches, 20u);
  // The session's output list keeps the newest output, within its budget.
  EXPECT_TRUE(eventually([&] {
    return w.state->sessions->with(a.id, [&](PtySession* rec) {
      if (!rec) return false;
      std::lock_guard c(rec->output_chunks->mutex);
      size_t bytes = 0;
      std::string joined;
      for (const auto& chunk : rec->output_chunks->value) bytes += chunk.size();
      if (bytes > kMaxOutputChunkBytes || rec->output_chunks->value.size() > kMaxOutputChunks)
        return false;
      for (const auto& chunk : rec->output_chunks->value) joined += chunk;
      std::string sent = w.app->sink.output_of(a.id);
      return joined.size() > 8u << 20 && sent.size() >= joined.size() &&
             sent.compare(sent.size() - joined.size(), joined.size(), joined) == 0;
    });
  }));
  ASSERT_TRUE(kill_session(a.id).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
}

TEST(TerminalSession, SplitCharacterAndSplitReportArriveWhole) {
  World& w = World::get();
  Agent a = start_agent("split-1", "codex", "codex> ");
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "split\r").ok);
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-cwd", a.id, from,
                                     [](const Json& p) { return p["cwd"] == "/tmp/split dir"; }));
  EXPECT_TRUE(w.app->sink.wait_output(a.id, "A\u2726B", from));
  EXPECT_EQ(w.app->sink.output_of(a.id, from).find("\uFFFD"), std::string::npos);
  ASSERT_TRUE(kill_session(a.id).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
}

TEST(TerminalSession, ShellReportsItsDirectoryEvenAfterAUserPromptCommand) {
  World& w = World::get();
  std::string first = w.fresh_dir("shell");
  std::string second = w.fresh_dir("shell") + "/with space";
  std::filesystem::create_directories(second);
  // A user prompt command that ends in ";" must not break ours.
  setenv("PROMPT_COMMAND", "true;", 1);
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args("shell-1", std::string("terminal"), first));
  unsetenv("PROMPT_COMMAND");
  ASSERT_TRUE(o.ok) << o.error;
  auto cwd_is = [&](const std::string& dir, size_t after) {
    return w.app->sink.wait_event("mird-terminal-cwd", "shell-1", after,
                                  [&](const Json& p) { return p["cwd"] == dir; });
  };
  // Once from the start itself, once from the shell's first prompt.
  auto at = cwd_is(first, from);
  ASSERT_TRUE(at);
  ASSERT_TRUE(cwd_is(first, *at + 1));
  size_t before_cd = w.app->sink.size();
  ASSERT_TRUE(input("shell-1", "cd '" + second + "'\r").ok);
  EXPECT_TRUE(cwd_is(second, before_cd));
  ASSERT_TRUE(kill_session("shell-1").ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", "shell-1"));
}

TEST(TerminalSession, AgentActivityFollowsSubmittedWorkAndThePrompt) {
  World& w = World::get();
  Agent a = start_agent("busy-1", "claude", kClaudePrompt);
  auto activity = activity_of(a.id);
  ASSERT_TRUE(activity);
  // A key without Enter, and raw writes, never mark the agent busy.
  ASSERT_TRUE(input(a.id, "w").ok);
  ASSERT_TRUE(raw_write(a.id,
                        "\x7f"
                        "secret\r")
                  .ok);
  {
    std::lock_guard lock(activity->mutex);
    EXPECT_FALSE(activity->value.busy_since);
  }
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "work\r").ok);
  {
    std::lock_guard lock(activity->mutex);
    EXPECT_TRUE(activity->value.busy_since);
  }
  auto working = w.app->sink.wait_event("agent-status", a.id, from,
                                        [](const Json& p) { return p["status"] == "working"; });
  ASSERT_TRUE(working);
  auto evs = w.app->sink.events();
  const Json& p = evs[*working].payload;
  EXPECT_EQ(p["tool"], "claude");
  EXPECT_TRUE(p["silence_ms"].is_number_unsigned());
  std::vector<std::string> keys;
  for (auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "silence_ms", "tool"}));

  release(a);
  ASSERT_TRUE(w.app->sink.wait_event("agent-status", a.id, *working + 1,
                                     [](const Json& p) { return p["status"] == "wait_input"; }));
  std::lock_guard lock(activity->mutex);
  EXPECT_EQ(activity->value.status, "wait_input");
  EXPECT_FALSE(activity->value.busy_since);
  EXPECT_NE(activity->value.tail.find("all done"), std::string::npos);
  EXPECT_EQ(activity->value.tail.find('\x1b'), std::string::npos);
}

TEST(TerminalSession, DoneMarkerReachesThePage) {
  World& w = World::get();
  Agent a = start_agent("T::pane-2", "gemini", "\u2726 ");
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "done 2 1\r").ok);
  EXPECT_TRUE(w.app->sink.wait_output(a.id, "\n[ZORVIK-DONE:pane2->pane1]\r", from));
  ASSERT_TRUE(kill_session(a.id).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
}

TEST(TerminalSession, KillHangsUpTheChildAndLeavesNothing) {
  World& w = World::get();
  Agent a = start_agent("kill-1", "claude", kClaudePrompt);
  pid_t pid = a.info["pid"].get<pid_t>();
  ASSERT_TRUE(process_alive(pid));
  size_t from = w.app->sink.size();
  ASSERT_TRUE(kill_session(a.id).ok);
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id, from));
  EXPECT_FALSE(w.has_session(a.id));
  EXPECT_TRUE(eventually([&] { return log_has(a.record, "SIGHUP"); }));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-exit", a.id, from,
                                     [](const Json& p) { return p["exit_code"] == 129; }));
  // Kill, resize and input after the end.
  EXPECT_TRUE(kill_session(a.id).ok);
  EXPECT_TRUE(
      w.call("mird_terminal_resize", Json{{"sessionId", a.id}, {"cols", 80}, {"rows", 20}}).ok);
  EXPECT_FALSE(input(a.id, "x").ok);
  EXPECT_TRUE(kill_session("never-started").ok);
}

TEST(TerminalSession, RestartingAnIdLeavesTheNewSessionAlone) {
  World& w = World::get();
  size_t threads_before = thread_count();
  Agent first = start_agent("again-1", "claude", kClaudePrompt);
  pid_t first_pid = first.info["pid"].get<pid_t>();
  size_t second_from = w.app->sink.size();
  Agent second = start_agent("again-1", "claude", kClaudePrompt);
  ASSERT_NE(second.info["pid"], first.info["pid"]);
  std::shared_ptr<Locked<std::deque<std::string>>> chunks;
  {
    chunks = w.state->sessions->with("again-1", [](PtySession* s) { return s->output_chunks; });
  }
  // The first session ends: its child gets its hangup and all six of its
  // threads finish, the clean-up included.
  EXPECT_TRUE(eventually([&] { return log_has(first.record, "SIGHUP"); }));
  EXPECT_TRUE(eventually([&] { return !process_alive(first_pid); }));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 6; }))
      << thread_count() << " threads, expected " << threads_before + 6;
  // Its late events did not end the new pane, nor did its clean-up remove
  // the new record.
  for (const auto& e : events_of("again-1", second_from)) {
    EXPECT_NE(e.name, "mird-terminal-status");
    EXPECT_NE(e.name, "mird-terminal-exit");
    EXPECT_FALSE(e.name == "agent-status" && e.payload["status"] == "idle");
  }
  {
    auto now = w.state->sessions->with("again-1", [](PtySession* s) {
      return s ? std::optional<OutputChunks>(s->output_chunks) : std::nullopt;
    });
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(*now, chunks);
  }
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input("again-1", "still here\r").ok);
  EXPECT_TRUE(w.app->sink.wait_output("again-1", "you said: still here", from));
  EXPECT_TRUE(process_alive(second.info["pid"].get<pid_t>()));
  ASSERT_TRUE(kill_session("again-1").ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", "again-1", from));
}

TEST(TerminalSession, ConcurrentStartsOfOneIdLeaveOneWorkingSession) {
  World& w = World::get();
  size_t threads_before = thread_count();
  std::string dir = w.fresh_dir("twice");
  std::mutex m;
  std::condition_variable cv;
  std::vector<Outcome> answers;
  for (int i = 0; i < 2; ++i) {
    Call c;
    c.name = "mird_terminal_start";
    c.args = start_args("twice-1", std::string("claude"), dir);
    c.resolve = [&](Outcome o) {
      std::lock_guard lock(m);
      answers.push_back(std::move(o));
      cv.notify_all();
    };
    ASSERT_TRUE(w.dispatcher->dispatch(std::move(c)));
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[0].ok) << answers[0].error;
    EXPECT_TRUE(answers[1].ok) << answers[1].error;
  }
  // Whichever came second replaced the first, which ends completely without
  // taking the survivor's record with it.
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before + 6; }))
      << thread_count() << " threads, expected " << threads_before + 6;
  ASSERT_TRUE(w.has_session("twice-1"));
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input("twice-1", "who\r").ok);
  EXPECT_TRUE(w.app->sink.wait_output("twice-1", "you said: who", from));
  ASSERT_TRUE(kill_session("twice-1").ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", "twice-1", from));
}

namespace {
uint32_t crc32_of(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}
}  // namespace

TEST(TerminalSession, WritesToAProgramThatDoesNotReadNeverWait) {
  World& w = World::get();
  Agent a = start_agent("noread-1", "codex", "codex> ");
  size_t from = w.app->sink.size();
  ASSERT_TRUE(input(a.id, "noread\r").ok);
  ASSERT_TRUE(w.app->sink.wait_output(a.id, "noread-ready", from));
  // Far more than the terminal buffers; each call returns at once (this
  // thread stands for the window's main thread: were a write to wait for the
  // child, the test would hang here).
  std::string sent;
  for (int i = 0; i < 48; ++i) {
    std::string piece(65536, 'a' + (i % 26));
    for (size_t k = 0; k < piece.size(); k += 97) piece[k] = static_cast<char>('0' + (k % 10));
    Outcome o = raw_write(a.id, piece);
    ASSERT_TRUE(o.ok) << o.error;
    sent += piece;
  }
  // More than the input queue holds is refused whole, not cut.
  Outcome too_much = raw_write(a.id, std::string(8 << 20, 'z'));
  EXPECT_FALSE(too_much.ok);
  EXPECT_EQ(too_much.error.rfind("Write failed: the terminal is not reading its input", 0), 0u)
      << too_much.error;
  release(a);
  ASSERT_TRUE(raw_write(a.id,
                        "\x1d"
                        "END")
                  .ok);
  std::string expected =
      "noread-got " + std::to_string(sent.size()) + " " + std::to_string(crc32_of(sent));
  EXPECT_TRUE(w.app->sink.wait_output(a.id, expected, from)) << expected;
  ASSERT_TRUE(kill_session(a.id).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", a.id));
}

namespace {

// The pid of the process named `comm` whose parent's parent is this test.
std::optional<pid_t> grandchild_named(const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_text(entry.path().string() + "/stat");
    if (!stat) continue;
    size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat->substr(open + 1, close - open - 1) != comm) continue;
    pid_t parent = std::stoi(stat->substr(close + 4));
    auto parent_stat = read_text("/proc/" + std::to_string(parent) + "/stat");
    if (!parent_stat) continue;
    if (std::stoi(parent_stat->substr(parent_stat->rfind(')') + 4)) == getpid())
      return std::stoi(name);
  }
  return std::nullopt;
}

// How many bytes `pid` has written so far.
std::optional<uint64_t> bytes_written(pid_t pid) {
  auto io = read_text("/proc/" + std::to_string(pid) + "/io");
  if (!io) return std::nullopt;
  size_t at = io->find("wchar: ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(io->substr(at + 7));
}

}  // namespace

TEST(TerminalSession, CtrlCOnAFloodTheyCannotDrawLeavesLittleToDraw) {
  // A page that is behind holds a flood back; what the program has read from
  // the terminal by then is drawn after Ctrl+C, while what the terminal
  // itself still holds is dropped by it. So little may be read ahead.
  World& w = World::get();
  const std::string id = "ctrl-c-1";
  size_t from = w.app->sink.size();
  ASSERT_TRUE(w.call("mird_terminal_start", start_args(id, std::nullopt, w.fresh_dir("bash"))).ok);
  ASSERT_TRUE(input(id, "PS1='ZK''P> '\r").ok);
  ASSERT_TRUE(w.app->sink.wait_output(id, "ZKP> ", from));

  ASSERT_TRUE(input(id, "yes 0123456789abcdef0123456789abcdef\r").ok);
  std::optional<pid_t> yes;
  ASSERT_TRUE(eventually([&] { return (yes = grandchild_named("yes")).has_value(); }));
  ASSERT_TRUE(w.app->sink.wait_output(id, "0123456789abcdef\r\n0123456789abcdef", from));
  w.app->sink.hold_output(true);
  // Until `yes` is stuck in its write: everything between it and the page is full.
  uint64_t last = 0;
  int still = 0;
  ASSERT_TRUE(eventually([&] {
    auto now = bytes_written(*yes);
    if (!now) return false;
    still = *now == last ? still + 1 : 0;
    last = *now;
    return still >= 15 && w.app->sink.waiting_for_room() > 0;
  }));
  size_t before = w.app->sink.size();
  size_t drawn_before = w.app->sink.output_of(id, from).size();
  ASSERT_TRUE(input(id, "\x03").ok);
  ASSERT_TRUE(
      eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*yes)); }));
  w.app->sink.hold_output(false);
  ASSERT_TRUE(w.app->sink.wait_output(id, "ZKP> ", before));
  std::string after = w.app->sink.output_of(id, before);
  size_t read_ahead = after.rfind("ZKP> ");
  // The channel between the reader and the emitter and the read waiting to
  // enter it (and what bash prints on Ctrl+C), no more: not also a batch
  // gathered for a page without room (that came to 200-450 KiB).
  EXPECT_LE(read_ahead, 2 * kOutputChannelBytes + kReadChunkBytes + 4096)
      << "written by yes: " << last << ", drawn before Ctrl+C: " << drawn_before;
  ASSERT_TRUE(kill_session(id).ok);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-status", id));
}

TEST(TerminalSession, StartFallsBackToHomeAndReportsSpawnFailures) {
  World& w = World::get();
  // A working directory that is a file: the session starts at home.
  std::string file = w.fresh_dir("file") + "/not-a-dir";
  std::ofstream(file) << "x";
  std::string rec = w.fresh_dir("rec") + "/record.json";
  setenv("FAKE_AGENT_RECORD", rec.c_str(), 1);
  size_t from = w.app->sink.size();
  Outcome o = w.call("mird_terminal_start", start_args("home-1", std::string("qwen"), file));
  unsetenv("FAKE_AGENT_RECORD");
  ASSERT_TRUE(o.ok) << o.error;
  auto r = wait_record(rec);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["cwd"], w.home);
  EXPECT_EQ((*r)["env"]["ZORVIK_MODE_CWD"], w.home);
  EXPECT_TRUE(w.app->sink.wait_event("mird-terminal-cwd", "home-1", from,
                                     [&](const Json& p) { return p["cwd"] == w.home; }));
  ASSERT_TRUE(kill_session("home-1").ok);
  ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", "home-1"));

  // A program that is nowhere on the PATH: a clear error, no session, no child.
  ASSERT_TRUE(eventually([] { return child_count() == 0; }));
  std::string path = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  Outcome failed = w.call("mird_terminal_start", start_args("missing-1", std::string("hermes")));
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind("Failed to spawn PTY: ", 0), 0u) << failed.error;
  EXPECT_NE(failed.error.find("hermes"), std::string::npos) << failed.error;
  EXPECT_FALSE(w.has_session("missing-1"));
  EXPECT_EQ(child_count(), 0u);
}
