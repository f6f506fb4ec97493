#pragma once
// The process environment, read and changed through one lock. The program
// sets a few variables (web view defaults, the login shell's PATH) while
// threads of its own may read others; glibc's getenv and setenv are not safe
// against each other, so every read and write of ours goes through here.
#include <optional>
#include <string>

namespace zorvik {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_value(const char* name);

// A value that is set and not empty, or nothing.
std::optional<std::string> env_nonempty(const char* name);

// Sets the variable; with overwrite false a value already there stays.
void set_env_value(const char* name, const std::string& value, bool overwrite = true);

}  // namespace zorvik
