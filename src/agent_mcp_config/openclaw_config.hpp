#pragma once
// The Rarud-Ozoza endpoint's entry in OpenClaw's configuration file: a
// careful merge that keeps every foreign key and never rewrites a
// configuration it does not understand.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace zorvik {

struct RegistrationOutcome {
  std::string tool = "openclaw";
  std::string message;
  std::optional<std::string> config_path;
  bool changed = false;
};

// {tool, message, config_path (null when none), changed}.
Json to_json(const RegistrationOutcome& o);

// `OPENCLAW_CONFIG_PATH` when set and valid text, else
// "<home>/.openclaw/openclaw.json"; nothing without either.
std::optional<std::string> openclaw_config_path();

// Sets `commands.mcp` to true and `mcp.servers["zorvik-cli"]` to
// {"transport": "streamable-http", "url": url}, unless that is already so.
// The file is replaced through a temporary file beside it (created
// exclusively, with the original's mode, 0600 for a new file); a configuration
// that is a symbolic link is updated at its target.
RegistrationOutcome register_openclaw_mcp(const std::string& url);

}  // namespace zorvik
