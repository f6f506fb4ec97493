#pragma once
// The conversations the agents keep on disk, gathered into one list: the
// newest files of Claude Code, Codex, Gemini CLI and Hermes Agent, and the
// sessions of OpenCode (its SQLite database, else its file store). The scan
// only reads, never follows a link out of an agent's folder, skips any file
// it cannot understand and keeps no state between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace zorvik {

// One conversation; also the record of `~/.zorvik-cli/sessions.json`.
struct SavedSession {
  std::string id;  // tool key + "_native_" + conversation id for scanned rows
  std::string name;
  std::string tool;
  std::string cwd;
  std::optional<std::string> session_token;  // the agent's own conversation id
  std::string saved_at;                      // milliseconds since the epoch, or empty
  std::optional<std::string> file_path;
  std::optional<uint32_t> turn_count;
};

// The eight keys in declared order, absent optional fields as null.
Json to_json(const SavedSession& s);

// A conversation file found by the walk: where, when it last changed (of the
// directory entry itself; zero when unknown) and whose it is.
struct HistoryCandidate {
  std::string path;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  std::string tool;
};

// Collects the ".jsonl" files of `dir` and of its sub-folders down to
// `depth` levels (depth 1: the folder itself). Entries whose resolved path
// leaves `root` (a symbolic link out of the agent's folder) are skipped.
void jsonl_walk(const std::string& dir, int depth, const std::string& tool, const std::string& root,
                std::vector<HistoryCandidate>& out);

// True when the text, trimmed, starts with a context block an agent injects
// into the user's turn (environment, IDE state, reminders, instruction files).
bool has_injected_prefix(std::string_view text);

// A title: line feeds as blanks, the first 40 characters, "..." when cut.
std::string preview_40_chars(std::string_view text);

// Limits of one scan.
inline constexpr size_t kHistoryFilesRead = 30;
inline constexpr size_t kHistoryRowsReturned = 30;
inline constexpr int kOpenCodeBusyTimeoutMs = 5000;
// A conversation file larger than this is skipped.
inline constexpr uint64_t kMaxHistoryFileBytes = 64ull << 20;

// The rows, newest first, at most 30. Never fails: what cannot be read is
// left out. An empty list without a home directory.
std::vector<SavedSession> native_history_scan();

// The order of the rows: by `saved_at` read as a number, newest first, rows
// without a readable time last; equal times keep their order.
void sort_rows_newest_first(std::vector<SavedSession>& rows);

}  // namespace zorvik
