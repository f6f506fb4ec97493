#pragma once
// The user's own developer instructions from Codex's configuration file.
//
// A Codex pane hands Codex its context as a `developer_instructions`
// override on the command line, and an override takes the place of the
// user's own setting. So the pane reads that setting first (never writing
// the file) and passes the user's text ahead of its context.
#include <string>
#include <string_view>

namespace zorvik {

// What a TOML document says of one top-level string setting.
struct TomlStringSetting {
  enum class Kind {
    Absent,         // not set at the top level
    String,         // set to a string: `value`
    NotUnderstood,  // another type, or text that is not TOML as read here: `why`
  };
  Kind kind = Kind::Absent;
  std::string value;
  std::string why;  // one line
};

// The setting `key` of the root table of the TOML document `text` (a bare
// or quoted key before any "[table]" or "[[array]]" header; a dotted key
// starting with `key` makes it a table). Its value must be a string. A
// document that is not UTF-8 or not valid TOML, anywhere in it, is
// NotUnderstood.
TomlStringSetting toml_top_level_string(std::string_view text, std::string_view key);

// Codex's configuration file: "$CODEX_HOME/config.toml" when CODEX_HOME is
// set and not empty, else "<home>/.codex/config.toml"; empty without a home.
// A relative CODEX_HOME is returned as it is (Codex resolves it against its
// own working folder).
std::string codex_config_path();

// The user's `developer_instructions` from Codex's configuration file, read
// only. A missing file (or no home folder) is Absent; a file that cannot be
// read, is larger than 1 MiB or is not understood is NotUnderstood, its
// `why` naming the file.
TomlStringSetting codex_user_developer_instructions();

// The developer instructions of a Codex pane: the user's own text when their
// configuration has some, a blank line, and the pane's context; else the
// context alone. When the user's setting could not be read, one line with
// the reason is logged for `session_id`.
std::string codex_pane_developer_instructions(std::string_view session_id,
                                              const std::string& context);

}  // namespace zorvik
