#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// `HOME` when set and not empty, else the account's home from the password
// database; empty when neither is known.
std::string home_dir();

// `TMPDIR` when set and not empty, else "/tmp".
std::string temp_dir();

// Creates `path` (and missing parents) with mode 0700 when absent, then checks
// with lstat that it is a real directory owned by this user. With
// `accept_own_link`, a symbolic link in its place is accepted when it leads to
// a directory owned by this user that neither group nor others can write to
// (that directory's mode is left as the user set it). Returns an error text,
// or nothing on success.
std::optional<std::string> ensure_private_dir(const std::string& path,
                                              bool accept_own_link = false);

// "<base>/.zorvik-cli" (not created): the program's own folder under a given
// home folder, or under a stand-in for a missing one.
std::string zorvik_dir_in(const std::string& base);

// "~/.zorvik-cli" (not created; empty when there is no home folder). It may
// be a link to a folder of the user's own (see `ensure_private_dir`).
std::string zorvik_home_dir();

// The program's temporary folder: "$TMPDIR/zorvik-cli-<uid>" (TMPDIR, else
// "/tmp"), made with mode 0700 when absent. Anyone can predict that name in a
// folder everyone can write to: when something else already holds it
// (another account's folder, a link, a file), the program takes a folder that
// is this user's alone instead, never the one in the way:
// "$XDG_RUNTIME_DIR/zorvik-cli" where the session has a private runtime
// folder, else a private "$TMPDIR/zorvik-cli-<uid>-XXXXXX" (one made by an
// earlier run is used again). When none of them can be had, the usual name,
// whose own checks then say why.
std::string zorvik_temp_dir();

// Every place `zorvik_temp_dir` may have chosen, in this run or an earlier
// one, that now holds a real folder of this user: where the start-up
// clean-up looks for what earlier runs left. Nothing is created.
std::vector<std::string> zorvik_temp_dirs();

// Replaces `path` by writing a temporary file beside it, flushing it and
// renaming it over the original, so a crash never leaves a half-written file.
// An existing regular file's mode is kept; anything else there (a symbolic
// link above all, whose target's mode is never copied) is replaced by a new
// regular file with `new_mode`. Returns an error text, or nothing on success.
std::optional<std::string> atomic_write_file(const std::string& path, std::string_view content,
                                             unsigned new_mode = 0644);

// The same for files that hold endpoints or tokens: the result is always a
// regular file of mode 0600, whatever was at `path` before.
std::optional<std::string> atomic_write_private_file(const std::string& path,
                                                     std::string_view content);

// The text of a user's file, or why it could not be had.
struct FileRead {
  std::optional<std::string> text;
  std::string error;  // "Not a regular file", "File too large: ...", or the system's text
  int err = 0;        // the errno behind `error`, 0 when it is not a system error
};

// Reads a whole regular file at most `max_bytes` long. The file is opened
// without blocking and checked with fstat before any read, so a FIFO, a
// device or a directory under a user-chosen name fails at once instead of
// hanging the caller; the descriptor is close-on-exec.
FileRead read_regular_file(const std::string& path, std::size_t max_bytes = 256u << 20);

// The same for the entry `name` of the open folder `dir_fd`, which is opened
// without following a link: a symbolic link in its place fails with ELOOP.
FileRead read_regular_file_at(int dir_fd, const std::string& name,
                              std::size_t max_bytes = 256u << 20);

// Reads a whole regular file; nothing when it cannot be opened or read, or is
// not a regular file (see read_regular_file).
std::optional<std::string> read_file(const std::string& path);

}  // namespace zorvik
