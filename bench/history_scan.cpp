// The history scan over a generated HOME of 10,000 conversation files spread
// over Claude Code, Codex, Gemini CLI, Hermes Agent and OpenCode's file store,
// plus an OpenCode database with 2,000 sessions. Prints the best of five scans
// against a plain pass over the same bytes in the same run (listing and
// stating every conversation file, reading the 30 newest whole and querying
// the database), their ratio, and the peak resident memory.
//
//   history_scan [number of files, default 10000]
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/fs_util.hpp"
#include "history/native_history.hpp"

namespace fs = std::filesystem;
using namespace zorvik;

namespace {

// Builds `lines` JSON lines for conversation i, with even l as a user turn and odd l as an
// assistant turn, so 40 lines give 20 of each, all carrying sessionId "s" followed by i.
std::string conversation(int i, int lines) {
  std::string out;
  for (int l = 0; l < lines; ++l) {
    out += R"({"sessionId":"s)" + std::to_string(i) +
           R"(","cwd":"/home/me/p","message":{"role":")" + (l % 2 ? "assistant" : "user") +
           R"(","content":[{"type":"text","text":"line )" + std::to_string(l) +
           R"( of a generated conversation with some words in it"}]}})" + "\n";
  }
  return out;
}

// Creates any missing parent folders, writes the text, then sets both the access and the
// modification time to `sec`, so that file age follows the file index and not the order of
// writing.
void write(const fs::path& p, const std::string& text, int64_t sec) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  timespec t[2] = {{sec, 0}, {sec, 0}};
  utimensat(AT_FDCWD, p.c_str(), t, 0);
}

void make_home(const fs::path& home, int files) {
  // File i gets the time base + i, so a higher index is newer: with 10,000 files, index 9999 is
  // the newest.
  const int64_t base = 1767225600;
  for (int i = 0; i < files; ++i) {
    int64_t when = base + i;
    // The index modulo 5 picks the store, so 10,000 files put 2,000 in each of the five folders.
    switch (i % 5) {
      case 0:
        // i % 50 spreads these files over 50 project folders, so each holds 40 of the 2,000 when
        // files is 10,000.
        write(home / ".claude/projects" / ("-p" + std::to_string(i % 50)) /
                  ("c" + std::to_string(i) + ".jsonl"),
              conversation(i, 40), when);
        break;
      case 1:
        write(home / ".codex/sessions/2026/01" / std::to_string(i % 28) /
                  ("rollout-" + std::to_string(i) + ".jsonl"),
              conversation(i, 40), when);
        break;
      case 2:
        write(home / ".gemini/tmp" / ("proj" + std::to_string(i % 40)) / "chats" /
                  ("g" + std::to_string(i) + ".jsonl"),
              conversation(i, 40), when);
        break;
      case 3:
        write(
            home / ".hermes/sessions" / ("session_" + std::to_string(i) + ".json"),
            R"({"session_id":"h)" + std::to_string(i) +
                R"(","messages":[{"role":"user","content":"hello"},{"role":"assistant","content":"hi"}]})",
            when);
        break;
      default:
        write(home / ".local/share/opencode/storage/session/p" /
                  ("ses_" + std::to_string(i) + ".json"),
              R"({"id":"ses_)" + std::to_string(i) + R"(","title":"t","time":{"updated":1}})",
              when);
        break;
    }
  }
  // The database gets 2,000 sessions with 5 messages each, 10,000 message rows in all, independent
  // of `files`.
  sqlite3* db = nullptr;
  fs::path db_path = home / ".local/share/opencode/opencode.db";
  sqlite3_open(db_path.c_str(), &db);
  std::string sql =
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_updated "
      "INTEGER, time_archived INTEGER);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT);"
      "CREATE INDEX message_session ON message(session_id);BEGIN;";
  for (int i = 0; i < 2000; ++i) {
    // time_updated is in milliseconds (base * 1000 + i) and time_archived is NULL, so every
    // session passes the plain pass's archived filter.
    sql += "INSERT INTO session VALUES ('o" + std::to_string(i) + "','title','/w'," +
           std::to_string(1767225600000LL + i) + ",NULL);";
    for (int m = 0; m < 5; ++m)
      sql += "INSERT INTO message VALUES ('m" + std::to_string(i) + "_" + std::to_string(m) +
             "','o" + std::to_string(i) + "');";
  }
  // BEGIN and COMMIT put all the inserts in one transaction; sqlite3_exec runs the statements of
  // the string in order.
  sql += "COMMIT;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The same work without the parsing: every conversation file listed and
// stated, the 30 newest read whole, the database queried.
size_t plain_pass(const fs::path& home) {
  struct File {
    std::string path;
    int64_t sec;
  };
  std::vector<File> found;
  // Only these four roots are listed; the file store under .local/share/opencode is not walked
  // here, only its database is queried.
  for (const char* root :
       {".claude/projects", ".codex/sessions", ".gemini/tmp", ".hermes/sessions"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home / root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // lstat does not follow symbolic links, and S_ISREG keeps only regular files, so folders
      // count for nothing.
      struct stat st {};
      if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        found.push_back({it->path().string(), st.st_mtim.tv_sec});
    }
  }
  // Moves the 30 newest files to the front, newest first; with fewer than 30, say 12, all 12 are
  // sorted.
  std::partial_sort(found.begin(), found.begin() + std::min<size_t>(30, found.size()), found.end(),
                    [](const File& a, const File& b) { return a.sec > b.sec; });
  size_t bytes = 0;
  for (size_t i = 0; i < std::min<size_t>(30, found.size()); ++i)
    if (auto text = read_file(found[i].path)) bytes += text->size();
  sqlite3* db = nullptr;
  std::string db_path = (home / ".local/share/opencode/opencode.db").string();
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT s.id, s.title, s.directory, s.time_updated, COUNT(m.id) FROM "
        "session s LEFT JOIN message m ON m.session_id = s.id WHERE "
        "s.time_archived IS NULL GROUP BY s.id ORDER BY s.time_updated DESC LIMIT 30",
        -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) bytes += 1;
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return bytes;
}

double best_ms(const std::function<void()>& fn, int rounds) {
  // Starts far above any real time so the first round always replaces it; rounds of 0 would return
  // this value.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/tmp/zorvik-bench-history-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::path home = root / "home";
  make_home(home, files);
  // HOME points at the generated tree before either timed pass runs; plain_pass gets the same path
  // directly.
  setenv("HOME", home.c_str(), 1);

  size_t rows = 0, bytes = 0;
  // `rows` keeps the count from the last of the five rounds.
  double scan = best_ms([&] { rows = native_history_scan().size(); }, 5);
  double plain = best_ms([&] { bytes = plain_pass(home); }, 5);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("history_scan: %d conversation files + OpenCode database (2000 sessions)\n", files);
  std::printf("  scan          %8.2f ms  (%zu rows)\n", scan, rows);
  std::printf("  plain pass    %8.2f ms  (list, stat, read the 30 newest: %zu bytes, query)\n",
              plain, bytes);
  // Above 1 means the scan is slower than the plain pass; a plain time of 0 prints 0 instead of
  // dividing.
  std::printf("  ratio         %8.2f x\n", plain > 0 ? scan / plain : 0.0);
  // ru_maxrss is in KiB on Linux, and it covers the whole process, including building the tree.
  std::printf("  peak memory   %8.1f MiB\n", usage.ru_maxrss / 1024.0);
  fs::remove_all(root);
  return 0;
}
