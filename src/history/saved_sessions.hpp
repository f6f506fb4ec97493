#pragma once
// `sessions.json` in the program's folder: a list of saved conversations that
// the program only ever shortens (a resumed entry leaves it).
#include <string>

namespace zorvik {

// The folder that holds `sessions.json`: "~/.zorvik-cli", or ".zorvik-cli" in
// the current folder when there is no home directory.
std::string saved_sessions_dir();

// Removes every entry whose `id` is `id` from `dir`/sessions.json. The file
// is rewritten (atomically, keeping its mode and every member of the other
// entries) only when an entry left it; a missing file, one that is not a list
// of saved conversations, or a failed write leaves everything as it was.
// Returns true when the file was rewritten.
bool remove_saved_session(const std::string& dir, const std::string& id);

}  // namespace zorvik
