#pragma once
// The personality test's skill files under "~/.claude/skills" and the probes
// for the usage report that Claude Code writes. The page chooses and fetches
// what the skill holds; this module only tests for and writes files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"

namespace zorvik {

// "~/.claude/skills/lumzid" and "~/.claude/usage-data/report.html"; empty
// when the home directory is unknown.
std::string lumzid_skill_dir();
std::string lumzid_report_path();

// Whether "~/.claude/skills/<name>/SKILL.md" exists. `name` must be one path
// component of letters, digits, "_" and "-"; anything else answers false.
bool check_skill_installed(std::string_view name);

// Whether `rel_path` may be written below the skill folder: not containing
// "..", ":" or a NUL byte, and not beginning with "/" or "\".
bool skill_rel_path_allowed(std::string_view rel_path);

// Writes `bytes` to the skill folder joined with `rel_path`, creating the
// missing folders (0700). No symbolic link at or below the skill folder is
// followed, and the file is replaced through a temporary file and a rename,
// so it is either the old file or the whole new one. Nothing on success,
// else the rejection text.
std::optional<std::string> write_skill_file(std::string_view rel_path,
                                            const std::vector<uint8_t>& bytes);

// Whether the report exists (links followed).
bool check_lumzid_report_exists();

// The report's modification time in whole seconds since the epoch; 0 when it
// cannot be had or lies before the epoch.
uint64_t check_lumzid_report_mtime();

// The module's rows: check_skill_installed, write_skill_file,
// check_lumzid_report_exists, check_lumzid_report_mtime.
void register_skill_commands(CommandRegistry& r);

}  // namespace zorvik
