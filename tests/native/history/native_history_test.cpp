// The scan of the agents' saved conversations over a temporary HOME: each
// agent's on-disk format, OpenCode's real SQLite database and file store, the
// choice of the newest files, the order of the rows, and the files a scan
// must survive (malformed, invalid UTF-8, huge, a FIFO, links out of the
// agent's folder and link loops).
#include "history/native_history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/dispatcher.hpp"
#include "history/history_commands.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace zorvik {
namespace {

// 2026-01-01T00:00:00Z and later, in seconds.
constexpr int64_t kBase = 1767225600;

class HistoryHome : public ::testing::Test {
 protected:
  fs::path root, home;
  std::string saved_home;
  void SetUp() override {
    char tmpl[] = "/tmp/zorvik-history-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    fs::create_directories(home);
    saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home.c_str(), 1);
    fs::remove_all(root);
  }
  // Writes a file under HOME with its modification time `sec` (0: leave it).
  fs::path write(const fs::path& rel, const std::string& content, int64_t sec = 0) {
    fs::path p = home / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (sec) set_time(p, sec);
    return p;
  }
  static void set_time(const fs::path& p, int64_t sec, bool own_link = false) {
    timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, own_link ? AT_SYMLINK_NOFOLLOW : 0), 0) << p;
  }
  static std::map<std::string, SavedSession> by_id(const std::vector<SavedSession>& rows) {
    std::map<std::string, SavedSession> m;
    for (const auto& r : rows) m[r.id] = r;
    return m;
  }
};

// What `fn` writes to standard error, which is sent to a file meanwhile.
template <class F>
std::string stderr_of(F&& fn) {
  char tmpl[] = "/tmp/zorvik-history-stderr-XXXXXX";
  int file = mkstemp(tmpl);
  EXPECT_GE(file, 0);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  fn();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(tmpl, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(tmpl);
  return out;
}

std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

TEST(HistoryHelpers, TitlesAndInjectedContext) {
  const std::string forty(40, 'a');
  struct {
    std::string text, title;
  } titles[] = {
      {forty, forty},
      {forty + "b", forty + "..."},
      {"line one\nline two", "line one line two"},
      {"keeps\rreturns", "keeps\rreturns"},
      // Characters, not bytes: 41 two-byte letters are cut after 40.
      {[] {
         std::string s;
         for (int i = 0; i < 41; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xc3\xa9";
         return s + "...";
       }()},
      {"", ""},
  };
  for (const auto& c : titles) EXPECT_EQ(preview_40_chars(c.text), c.title) << c.text;

  for (const char* injected :
       {"<environment_context>cwd</environment_context>", "  \n<system-reminder> x",
        "<ide_opened_file>a", "<ide_closed_file>", "<ide_selection>", "<command-message>",
        "<command-name>/clear", "# AGENTS.md rules", "\t# GEMINI.md"})
    EXPECT_TRUE(has_injected_prefix(injected)) << injected;
  for (const char* plain : {"fix the bug", "see <system-reminder>", "# AGENTS", ""})
    EXPECT_FALSE(has_injected_prefix(plain)) << plain;
}

TEST_F(HistoryHome, ReadsEachAgentsFormat) {
  // Claude Code: the first user text that is not injected context is the
  // title; sessionId and the first cwd of the lines win.
  write(
      ".claude/projects/-home-me-proj/11111111-1111-4111-8111-111111111111.jsonl",
      lines(
          {R"({"type":"summary"})",
           R"({"sessionId":"aaaaaaaa-1111-4111-8111-111111111111","cwd":"/home/me/proj","message":{"role":"user","content":"  <system-reminder>ignore</system-reminder>"}})",
           "not json at all",
           R"({"cwd":"/elsewhere","message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})",
           R"({"message":{"role":"user","content":[{"type":"image"},{"type":"text","text":"Fix the parser please"}]}})"}),
      kBase + 50);
  // Claude Code without any cwd: the folder name gives it when it holds "--".
  write(".claude/projects/C--Users-me/22222222-2222-4222-8222-222222222222.jsonl",
        lines({R"({"message":{"role":"assistant","content":"x"}})"}), kBase + 40);
  write(".claude/projects/-home-me-other/33333333-3333-4333-8333-333333333333.jsonl", "",
        kBase + 39);
  // Codex: the second session_meta wins; only message items count.
  write(
      ".codex/sessions/2026/01/01/rollout-1.jsonl",
      lines(
          {R"({"type":"session_meta","payload":{"id":"first","cwd":"/a"}})",
           R"({"type":"session_meta","payload":{"id":"codex-id","cwd":"/work/repo"}})",
           R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x</environment_context>"},{"type":"input_text","text":"Write tests"}]}})",
           R"({"type":"response_item","payload":{"type":"reasoning","role":"assistant"}})",
           R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}})",
           R"({"type":"user_message","payload":{"role":"user"}})"}),
      kBase + 30);
  write(".codex/sessions/2026/01/02/rollout-plain.jsonl", lines({R"({"type":"x"})"}), kBase + 29);
  // Gemini CLI: the project folder two levels up, mapped through projects.json.
  write(".gemini/projects.json", R"({"projects":{"/home/me/gem":"gemproj"}})");
  write(
      ".gemini/tmp/gemproj/chats/chat-1.jsonl",
      lines(
          {R"({"sessionId":"gem-session","type":"user","content":[{"text":"# GEMINI.md"},{"text":"Plan the release"}]})",
           R"({"type":"gemini","content":"ok"})", R"({"type":"info"})"}),
      kBase + 20);
  write(".gemini/tmp/unmapped/chats/chat-2.jsonl", lines({R"({"type":"user","content":"x"})"}),
        kBase + 19);
  // Hermes Agent: one JSON document; "[Note:" messages give no title.
  write(
      ".hermes/sessions/session_20260101_101530_a1b2c3.json",
      R"({"session_id":"20260101_101530_a1b2c3","messages":[{"role":"user","content":"[Note: context]"},{"role":"assistant","content":"a"},{"role":"user","content":"  Deploy it  "}]})",
      kBase + 10);
  write(".hermes/sessions/session_noid.json", R"({"messages":[]})", kBase + 9);
  write(".hermes/sessions/other.json", R"({"session_id":"x"})", kBase + 60);

  auto rows = native_history_scan();
  auto m = by_id(rows);
  ASSERT_EQ(rows.size(), 9u);

  const auto& c = m.at("claude_native_aaaaaaaa-1111-4111-8111-111111111111");
  EXPECT_EQ(c.name, "Fix the parser please");
  EXPECT_EQ(c.tool, "claude");
  EXPECT_EQ(c.cwd, "/home/me/proj");
  EXPECT_EQ(c.session_token, "aaaaaaaa-1111-4111-8111-111111111111");
  EXPECT_EQ(c.saved_at, std::to_string((kBase + 50) * 1000));
  EXPECT_EQ(c.turn_count, 1u);  // an answer and a prompt; the reminder is no turn
  EXPECT_EQ(c.file_path, (home / ".claude/projects/-home-me-proj/"
                                 "11111111-1111-4111-8111-111111111111.jsonl")
                             .string());
  const auto& c2 = m.at("claude_native_22222222-2222-4222-8222-222222222222");
  EXPECT_EQ(c2.cwd, "/C/Users-me");
  EXPECT_EQ(c2.name, "Claude Session");
  EXPECT_EQ(c2.turn_count, 1u);
  const auto& c3 = m.at("claude_native_33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(c3.cwd, "");
  EXPECT_EQ(c3.turn_count, 0u);

  const auto& x = m.at("codex_native_codex-id");
  EXPECT_EQ(x.name, "Write tests");
  EXPECT_EQ(x.cwd, "/work/repo");
  EXPECT_EQ(x.turn_count, 1u);  // a prompt and an answer; the line without text is none
  EXPECT_EQ(m.at("codex_native_rollout-plain").name, "Codex Session");

  const auto& g = m.at("gemini_native_gem-session");
  EXPECT_EQ(g.name, "Plan the release");
  EXPECT_EQ(g.cwd, "/home/me/gem");
  EXPECT_EQ(g.turn_count, 1u);
  EXPECT_EQ(m.at("gemini_native_chat-2").cwd, "unmapped");

  const auto& h = m.at("hermes_native_20260101_101530_a1b2c3");
  EXPECT_EQ(h.name, "Deploy it");
  EXPECT_EQ(h.cwd, "");
  EXPECT_EQ(h.turn_count, 2u);
  EXPECT_EQ(m.at("hermes_native_session_noid").name, "Hermes Agent Session");

  // Newest first.
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_GE(std::stoll(rows[i - 1].saved_at), std::stoll(rows[i].saved_at));

  // The record keeps its eight keys in order, absent fields as null.
  SavedSession bare{"id", "n", "opencode", "", std::nullopt, "", std::nullopt, std::nullopt};
  EXPECT_EQ(dump_json(to_json(bare)),
            R"({"id":"id","name":"n","tool":"opencode","cwd":"","session_token":null,)"
            R"("saved_at":"","file_path":null,"turn_count":null})");
}

// Gemini CLI's conversation log as version 0.61 writes it: a metadata
// record, messages written again under their id as the CLI adds to them,
// "$set" records (metadata, or the whole message list) and a rewind. The
// list shows what the CLI itself would resume.
TEST_F(HistoryHome, GeminiConversationLogIsReplayed) {
  write(".gemini/projects.json", R"({"projects":{"/home/me/proj":"proj"}})");
  const std::string context =
      R"({"id":"c0","timestamp":"2026-12-16T09:34:45.833Z","type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI. We are setting up the context for our chat.\n</session_context>"}]})";
  const std::string answer =
      R"({"id":"g1","timestamp":"2026-12-16T09:35:02.100Z","type":"gemini","content":"Renamed it.","thoughts":[],"tokens":null,"model":"gemini-2.5-flash"})";
  const std::string with_tokens =
      R"({"id":"g1","timestamp":"2026-12-16T09:35:02.100Z","type":"gemini","content":"Renamed it.","thoughts":[],"tokens":{"input":5,"output":7,"cached":0,"thoughts":0,"tool":0,"total":12},"model":"gemini-2.5-flash"})";
  const std::string prompt =
      R"({"id":"u2","timestamp":"2026-12-16T09:35:00.000Z","type":"user","content":[{"text":"Rename the parser module"}],"displayContent":[{"text":"Rename the parser module"}]})";
  write(
      ".gemini/tmp/proj/chats/session-2026-12-16T09-34-5a14ad6a.jsonl",
      lines(
          {R"({"sessionId":"5a14ad6a-1065-49dc-8f6e-3fa0505d26b0","projectHash":"c36bbaee155540418ae5ecc15cdfe60de08a1263c2fe3d4ca49f9f041e8409e4","startTime":"2026-12-16T09:34:45.832Z","lastUpdated":"2026-12-16T09:34:45.832Z","kind":"main"})",
           R"({"$set":{"messages":[)" + context + R"(],"lastUpdated":"2026-12-16T09:34:45.900Z"}})",
           R"({"id":"u1","timestamp":"2026-12-16T09:34:50.000Z","type":"user","content":[{"text":"Try the first idea"}]})",
           R"({"$rewindTo":"u1"})", prompt,
           R"({"$set":{"lastUpdated":"2026-12-16T09:35:00.000Z"}})", answer, with_tokens,
           with_tokens,
           R"({"$set":{"messages":[)" + context + "," + prompt +
               R"(,{"id":"g1","timestamp":"2026-12-16T09:35:02.100Z","type":"gemini","content":[{"text":"Renamed it."}]}],"lastUpdated":"2026-12-16T09:35:03.000Z"}})",
           R"({"id":"u3","timestamp":"2026-12-16T09:36:00.000Z","type":"user","content":[{"text":"Now add tests"}]})",
           R"({"id":"g3","timestamp":"2026-12-16T09:36:05.000Z","type":"gemini","content":"Added."})"}),
      kBase + 20);
  // Only the context the CLI sets up before the first prompt.
  write(
      ".gemini/tmp/proj/chats/session-2026-12-16T10-00-0b0b0b0b.jsonl",
      lines(
          {R"({"sessionId":"0b0b0b0b-0000-4000-8000-000000000000","projectHash":"c36b","kind":"main"})",
           R"({"$set":{"messages":[)" + context + "]}}"}),
      kBase + 10);

  auto m = by_id(native_history_scan());
  const auto& g = m.at("gemini_native_5a14ad6a-1065-49dc-8f6e-3fa0505d26b0");
  EXPECT_EQ(g.name, "Rename the parser module");
  EXPECT_EQ(g.cwd, "/home/me/proj");
  EXPECT_EQ(g.session_token, "5a14ad6a-1065-49dc-8f6e-3fa0505d26b0");
  EXPECT_EQ(g.turn_count, 2u);  // two prompts and two answers; the context is none
  const auto& fresh = m.at("gemini_native_0b0b0b0b-0000-4000-8000-000000000000");
  EXPECT_EQ(fresh.name, "Gemini Session");
  EXPECT_EQ(fresh.turn_count, 0u);
}

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(ZORVIK_SOURCE_DIR) + "/tests/fixtures/history/" + name,
                  std::ios::binary);
  EXPECT_TRUE(f) << name;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Conversations of two exchanges as the real CLIs saved them (Claude Code
// 2.1.349, Codex 0.177.3, Gemini CLI 0.72.0): each is two turns, titled with
// the person's first prompt. Claude Code keeps the first prompt again in the
// request it sent (under a reminder), Codex and Gemini CLI open with context
// of their own in a user message; none of these is a turn.
TEST_F(HistoryHome, RealConversationsOfTwoExchanges) {
  write(".claude/projects/-home-me-project/d397f449-53d1-47a9-8923-39d18dfde234.jsonl",
        fixture("claude.jsonl"), kBase + 30);
  write(
      ".codex/sessions/2026/12/17/"
      "rollout-2026-12-17T05-36-35-01a28280-9a2f-77f1-b245-871d62f93f6c.jsonl",
      fixture("codex.jsonl"), kBase + 20);
  write(".gemini/tmp/project/chats/session-2026-12-17T05-38-46be22e0.jsonl",
        fixture("gemini.jsonl"), kBase + 10);

  auto m = by_id(native_history_scan());
  struct {
    const char* id;
    const char* name;
    const char* cwd;
  } expected[] = {
      {"claude_native_d397f449-53d1-47a9-8923-39d18dfde234", "[From pane-1] hello from claude pane",
       "/home/me/project"},
      {"codex_native_01a28280-9a2f-77f1-b245-871d62f93f6c", "[From pane-1] hello from codex pane",
       "/home/me/project"},
      {"gemini_native_46be22e0-f27e-4e0d-b18a-53213e194a15", "[From pane-1] hello from gemini pane",
       "project"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(m.count(e.id));
    EXPECT_EQ(m.at(e.id).name, e.name);
    EXPECT_EQ(m.at(e.id).cwd, e.cwd);
    EXPECT_EQ(m.at(e.id).turn_count, 2u);
  }
}

// Gemini CLI 0.72 changes messages it already wrote with "$patch" records:
// new content for some, some removed, some moved after the others. The list
// follows them as the CLI does when it resumes.
TEST_F(HistoryHome, GeminiPatchRecordsAreApplied) {
  const std::string real = fixture("gemini.jsonl");
  const std::string dir = ".gemini/tmp/project/chats/";
  struct {
    const char* file;
    std::string patches;
    const char* name;
    uint32_t turns;
  } cases[] = {
      // The first prompt's content replaced: the title follows it.
      {"session-a.jsonl",
       R"({"$patch":{"id":"a084237a-e2fd-4381-b097-bbf23c91d1df","content":[{"text":"The prompt as edited"}]}})",
       "The prompt as edited", 2},
      // The second exchange removed.
      {"session-b.jsonl",
       R"({"$patch":{"removeIds":["85ed8687-4508-442b-bcb6-132fe04bd913","3a45c338-1635-4dfb-887f-95abc6bd37fc"]}})",
       "[From pane-1] hello from gemini pane", 1},
      // The first prompt turned into context by an update, then the second
      // prompt moved after both answers: it gives the title, and the two
      // answers in a row are one.
      {"session-c.jsonl",
       R"({"$patch":{"updates":[{"id":"a084237a-e2fd-4381-b097-bbf23c91d1df","content":[{"text":"<session_context>x</session_context>"}]}]}})"
       "\n"
       R"({"$patch":{"orderIds":["3a45c338-1635-4dfb-887f-95abc6bd37fc","85ed8687-4508-442b-bcb6-132fe04bd913"]}})",
       "and a second question", 1},
      // An unknown id changes nothing.
      {"session-d.jsonl", R"({"$patch":{"id":"nope","content":"x","removeIds":["nope"]}})",
       "[From pane-1] hello from gemini pane", 2},
  };
  int64_t t = kBase;
  for (const auto& c : cases) write(dir + c.file, real + c.patches + "\n", ++t);
  auto rows = native_history_scan();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const SavedSession& r) {
      return r.file_path && r.file_path->find(c.file) != std::string::npos;
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->turn_count, c.turns);
  }
}

TEST_F(HistoryHome, OnlyTheThirtyNewestFilesAreRead) {
  for (int i = 0; i < 40; ++i)
    write(".claude/projects/p/new-" + std::to_string(i) + ".jsonl", "", kBase + 1000 + i);
  for (int i = 0; i < 10; ++i)
    write(".codex/sessions/2026/01/01/old-" + std::to_string(i) + ".jsonl", "", kBase + i);
  auto rows = native_history_scan();
  ASSERT_EQ(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].tool, "claude");
    EXPECT_EQ(rows[i].id, "claude_native_new-" + std::to_string(39 - i));
  }
}

// Files the scan must step over without stopping, hanging or leaving the
// agents' folders.
TEST_F(HistoryHome, SurvivesBadFilesAndLinks) {
  const std::string good = R"({"message":{"role":"user","content":"good title"}})";
  write(".claude/projects/p/good.jsonl", lines({good}), kBase + 10);
  // Reading stops at a line that is not valid UTF-8; what came before counts.
  write(".claude/projects/p/badutf8.jsonl",
        lines({R"({"message":{"role":"user","content":"before"}})", "{\"x\":\"\xff\xfe\"}",
               R"({"message":{"role":"assistant","content":"after"}})"}),
        kBase + 9);
  // Truncated and nested-too-deep lines are skipped.
  write(".claude/projects/p/truncated.jsonl",
        lines({R"({"message":{"role":"user","cont)", std::string(100000, '[') + "1",
               R"({"message":{"role":"user","content":"survivor"}})"}),
        kBase + 8);
  // Over 64 MiB (sparse): skipped without being read.
  fs::path huge = write(".claude/projects/p/huge.jsonl", "", 0);
  fs::resize_file(huge, (64ull << 20) + 1);
  set_time(huge, kBase + 100);
  // A FIFO must not block the scan.
  ASSERT_EQ(mkfifo((home / ".claude/projects/p/fifo.jsonl").c_str(), 0600), 0);
  // A link to a conversation outside the agents' folders is not read.
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.jsonl")
      << R"({"message":{"role":"user","content":"SECRET OUTSIDE"}})"
      << "\n";
  fs::create_symlink(outside / "secret.jsonl", home / ".claude/projects/p/link-out.jsonl");
  fs::create_directories(home / ".codex/sessions/a");
  fs::create_symlink(outside, home / ".codex/sessions/dir-out");
  // A link that stays inside is followed; a loop of links ends at the depth.
  fs::create_symlink(home / ".claude/projects/p/good.jsonl",
                     home / ".claude/projects/p/link-in.jsonl");
  fs::create_directories(home / ".codex/sessions/a");
  fs::create_symlink(home / ".codex/sessions", home / ".codex/sessions/a/loop");
  fs::create_symlink(home / ".codex/sessions/a/loop", home / ".codex/sessions/a/loop2");
  fs::create_symlink("../a", home / ".codex/sessions/a/self");
  write(".codex/sessions/a/deep.jsonl", lines({R"({"type":"x"})"}), kBase + 5);
  fs::create_symlink(home / "nowhere.jsonl", home / ".claude/projects/p/dangling.jsonl");
  // A Hermes document that is not JSON, and one that is not UTF-8.
  write(".hermes/sessions/session_bad.json", "{\"messages\":[", kBase + 7);
  write(".hermes/sessions/session_bin.json", "{\"session_id\":\"\xff\"}", kBase + 6);
  // OpenCode's file store with a broken session file and an id that climbs out.
  write(".local/share/opencode/storage/session/p/ses_broken.json", "{", kBase);
  write(".local/share/opencode/storage/session/p/ses_up.json",
        R"({"id":"../../../../..","time":{"updated":5}})", kBase);

  std::vector<SavedSession> rows;
  std::string log = stderr_of([&] { rows = native_history_scan(); });
  // The file too large to read is named in one log line, with the reason.
  EXPECT_NE(log.find("[history] skipped " + huge.string() + ": File too large: 67108865 bytes"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("skipped", log.find("skipped") + 1), std::string::npos) << log;
  auto m = by_id(rows);
  for (const auto& r : rows) {
    EXPECT_NE(r.name, "SECRET OUTSIDE");
    EXPECT_EQ(r.id.find("huge"), std::string::npos);
    EXPECT_EQ(r.id.find("fifo"), std::string::npos);
    EXPECT_EQ(r.id.find("link-out"), std::string::npos);
    EXPECT_EQ(r.id.find("session_bad"), std::string::npos);
  }
  EXPECT_EQ(m.at("claude_native_good").name, "good title");
  EXPECT_EQ(m.at("claude_native_link-in").name, "good title");
  EXPECT_EQ(m.at("claude_native_badutf8").name, "before");
  EXPECT_EQ(m.at("claude_native_badutf8").turn_count, 1u);
  EXPECT_EQ(m.at("claude_native_truncated").name, "survivor");
  EXPECT_EQ(m.at("opencode_native_../../../../..").turn_count, 1u);
  EXPECT_FALSE(m.count("hermes_native_session_bin"));
  // Reached through the folder and through the link to itself, never endlessly.
  size_t deep = 0;
  for (const auto& r : rows) deep += r.id == "codex_native_deep";
  EXPECT_GE(deep, 1u);
  EXPECT_LE(deep, 4u);
}

// Builds OpenCode's database with real SQLite.
void make_opencode_db(const fs::path& path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& sql : statements) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
  }
  sqlite3_close(db);
}

// Lines far larger than what is read of them (one is 30 MB of small
// arrays, under the 64 MiB file cap, in every agent's format): the scan keeps
// only the fields it reads, so its memory stays near the size of the files
// instead of some twenty-five times it, and the rows still come out whole.
TEST_F(HistoryHome, HugeLinesCostAboutTheirOwnSize) {
  {
    std::string wide;
    const size_t kItems = 10'000'000;
    wide.reserve(kItems * 3 + 64);
    for (size_t i = 0; i < kItems; ++i) wide += "[],";
    write(".claude/projects/-w/big.jsonl",
          lines({R"({"sessionId":"c1","cwd":"/w","toolUseResult":[)" + wide + "0]}",
                 R"({"message":{"role":"user","content":[)" + wide +
                     R"({"type":"text","text":"after the flood"}]}})",
                 R"({"message":{"role":"assistant","content":"ok"}})"}),
          kBase + 3);
    write(
        ".codex/sessions/2026/01/01/rollout.jsonl",
        lines(
            {R"({"type":"session_meta","payload":{"id":"x1","cwd":"/x","junk":[)" + wide + "0]}}",
             R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"codex title"}]}})"}),
        kBase + 2);
    write(".hermes/sessions/session_big.json",
          R"({"session_id":"h1","messages":[{"role":"user","content":"hermes title","extra":[)" +
              wide + R"(0]},{"role":"assistant","content":"a"}]})",
          kBase + 1);
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto peak_kib = [] {
      rusage u{};
      getrusage(RUSAGE_SELF, &u);
      return u.ru_maxrss;
    };
    const long before = peak_kib();
    auto rows = by_id(native_history_scan());
    const long grown = peak_kib() - before;
    bool ok = rows.size() == 3 && rows["claude_native_c1"].name == "after the flood" &&
              rows["claude_native_c1"].cwd == "/w" && rows["claude_native_c1"].turn_count == 1u &&
              rows["codex_native_x1"].name == "codex title" &&
              rows["codex_native_x1"].cwd == "/x" &&
              rows["hermes_native_h1"].name == "hermes title" &&
              rows["hermes_native_h1"].turn_count == 1u;
    std::fprintf(stderr, "scan: %zu rows, peak grew by %ld KiB\n", rows.size(), grown);
    // About 90 MB of files, each read whole; building every value of them
    // would take gigabytes.
    _exit(!ok ? 1 : grown > 400 * 1024 ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the scan ended by a signal";
  EXPECT_NE(WEXITSTATUS(status), 1) << "rows not read as expected";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the scan's memory grew far beyond the files' size";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HistoryHome, OpenCodeDatabaseRows) {
  fs::create_directories(home / ".local/share/opencode");
  std::vector<std::string> sql = {
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_updated "
      "INTEGER, time_archived INTEGER)",
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT)",
      "INSERT INTO session VALUES ('ses_a', 'Refactor', '/srv/app', 1767225600000, NULL)",
      "INSERT INTO session VALUES ('ses_b', NULL, NULL, 1767225500000, NULL)",
      "INSERT INTO session VALUES ('ses_gone', 'Archived', '/x', 1767225700000, 1767225800000)",
      "INSERT INTO message VALUES ('m1','ses_a'),('m2','ses_a'),('m3','ses_a'),('m4','ses_a'),"
      "('m5','ses_a'),('m6','ses_b')"};
  for (int i = 0; i < 35; ++i)
    sql.push_back("INSERT INTO session VALUES ('ses_old" + std::to_string(i) + "', 't', '/o', " +
                  std::to_string(1000 + i) + ", NULL)");
  make_opencode_db(home / ".local/share/opencode/opencode.db", sql);
  // With a database the file store is not consulted.
  write(".local/share/opencode/storage/session/p/ses_file.json", R"({"id":"ses_file"})");

  auto rows = native_history_scan();
  ASSERT_EQ(rows.size(), 30u);
  auto m = by_id(rows);
  EXPECT_FALSE(m.count("opencode_native_ses_gone"));
  EXPECT_FALSE(m.count("opencode_native_ses_file"));
  EXPECT_EQ(rows[0].id, "opencode_native_ses_a");
  EXPECT_EQ(rows[0].name, "Refactor");
  EXPECT_EQ(rows[0].cwd, "/srv/app");
  EXPECT_EQ(rows[0].saved_at, "1767225600000");
  EXPECT_EQ(rows[0].turn_count, 2u);
  EXPECT_EQ(rows[0].session_token, "ses_a");
  EXPECT_FALSE(rows[0].file_path);
  EXPECT_EQ(rows[1].name, "OpenCode Session");
  EXPECT_EQ(rows[1].cwd, "");
  EXPECT_EQ(rows[1].turn_count, 1u);
}

TEST_F(HistoryHome, OpenCodeBrokenDatabaseGivesNoRowsAndNoFallback) {
  write(".local/share/opencode/opencode.db", "this is not a database");
  write(".local/share/opencode/storage/session/p/ses_file.json", R"({"id":"ses_file"})");
  EXPECT_TRUE(native_history_scan().empty());

  fs::remove(home / ".local/share/opencode/opencode.db");
  make_opencode_db(home / ".local/share/opencode/opencode.db", {"CREATE TABLE other (x)"});
  EXPECT_TRUE(native_history_scan().empty());
}

TEST_F(HistoryHome, OpenCodeFileStore) {
  write(
      ".local/share/opencode/storage/session/proj/ses_one.json",
      R"({"id":"ses_one","title":"Port the UI","directory":"/w","time":{"updated":1767225600000}})");
  write(".local/share/opencode/storage/session/proj/ses_two.json",
        R"({"id":"ses_two","title":"","time":{"updated":-5}})");
  write(".local/share/opencode/storage/session/proj/notes.json", R"({"id":"notes"})");
  write(".local/share/opencode/storage/session/proj/ses_noid.json", R"({"title":"x"})");
  for (int i = 0; i < 5; ++i)
    write(".local/share/opencode/storage/message/ses_one/msg_" + std::to_string(i) + ".json", "{}");
  auto rows = native_history_scan();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "opencode_native_ses_one");
  EXPECT_EQ(rows[0].name, "Port the UI");
  EXPECT_EQ(rows[0].cwd, "/w");
  EXPECT_EQ(rows[0].turn_count, 2u);
  EXPECT_EQ(rows[0].saved_at, "1767225600000");
  EXPECT_EQ(rows[1].name, "OpenCode Session");
  EXPECT_EQ(rows[1].saved_at, "");
  EXPECT_EQ(rows[1].turn_count, 1u);
}

// Rows are ordered by their time as a number: a 14-digit time is newer than a
// 13-digit one although it is smaller as text, and ten-digit seconds count as
// the same moment in milliseconds.
TEST(HistoryOrder, NumericNewestFirstAndStable) {
  auto row = [](std::string id, std::string at) {
    SavedSession s;
    s.id = std::move(id);
    s.saved_at = std::move(at);
    return s;
  };
  std::vector<SavedSession> rows = {
      row("empty", ""),          row("ms", "1767225600000"), row("big", "10000000000000"),
      row("secs", "1767225600"), row("neg", "-5"),           row("older", "1767225599999")};
  sort_rows_newest_first(rows);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"big", "ms", "secs", "older", "neg", "empty"}));
}

TEST_F(HistoryHome, CommandAnswersTheRowsFromTheBlockingPool) {
  write(".claude/projects/p/one.jsonl", lines({R"({"message":{"role":"user","content":"hello"}})"}),
        kBase);
  Runtime runtime(1, 1);
  testing::HeadlessApp app(runtime);
  Dispatcher dispatcher(app);
  register_history_commands(dispatcher, TerminalModule{std::make_shared<TerminalSessions>()});
  testing::CallWaiter waiter;
  Call c;
  c.name = "get_native_history";
  c.args = Json::object();
  c.resolve = waiter.resolver();
  ASSERT_TRUE(dispatcher.dispatch(std::move(c)));
  ASSERT_TRUE(waiter.wait());
  ASSERT_TRUE(*waiter.ok) << waiter.error;
  ASSERT_TRUE(waiter.value.is_array());
  ASSERT_EQ(waiter.value.size(), 1u);
  EXPECT_EQ(waiter.value[0]["id"], "claude_native_one");
  EXPECT_EQ(waiter.value[0]["name"], "hello");
  EXPECT_TRUE(waiter.value[0]["file_path"].is_string());
  runtime.shutdown();
}

}  // namespace
}  // namespace zorvik
