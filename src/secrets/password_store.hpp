#pragma once
// SSH passwords the user typed in the remote connection form, kept in the
// desktop's secret store (the Secret Service over D-Bus) under service
// "zorvik-cli" and the account "user@host". Nothing here logs a password or
// puts one into an error text.
#include <optional>
#include <string>
#include <variant>

#include "core/command.hpp"

namespace zorvik {

// The account text of an entry: the login name, "@", the host, both as sent.
std::string password_account(const std::string& username, const std::string& host);

// Each answers an error text on failure. A store that cannot be reached
// (no session bus, no secret service) and a locked collection are failures
// with a text of their own; a missing entry is not.
std::optional<std::string> save_password(const std::string& host, const std::string& username,
                                         const std::string& password);
// The stored password, nothing when no entry exists, or an error text.
std::variant<std::optional<std::string>, std::string> load_password(const std::string& host,
                                                                    const std::string& username);
std::optional<std::string> delete_password(const std::string& host, const std::string& username);

// `save_password`, `load_password`, `delete_password`: tasks whose store
// calls run on the blocking pool, since a locked keyring may hold a call
// while the desktop asks the user to unlock it.
void register_password_commands(CommandRegistry& r);

}  // namespace zorvik
