#pragma once
#include <optional>
#include <string>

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

// "~/.zorvik-cli" and "$TMPDIR/zorvik-cli" (not created). The first may be a
// link to a folder of the user's own (see `ensure_private_dir`); the second,
// in a folder everyone can write to, never.
std::string zorvik_home_dir();
std::string zorvik_temp_dir();

// Replaces `path` by writing a temporary file beside it, flushing it and
// renaming it over the original, so a crash never leaves a half-written file.
// An existing file's mode is kept; a new file gets `new_mode`. Returns an error
// text, or nothing on success.
std::optional<std::string> atomic_write_file(const std::string& path, std::string_view content,
                                             unsigned new_mode = 0644);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace zorvik
