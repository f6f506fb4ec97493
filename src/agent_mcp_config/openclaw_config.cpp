/*
 * Writes the program's MCP server entry into a JSON configuration file and reports the result as a
 * RegistrationOutcome. register_openclaw_mcp resolves the path from an environment variable or the
 * home folder. It answers "unchanged" when the file already holds the same url, the
 * streamable-http transport and a true commands.mcp. Otherwise it reads and parses the file
 * strictly, creates missing objects and refuses when one is present with another type. The result
 * goes to a temporary file beside the link target, which is then renamed over it. The permission
 * bits of an existing file are kept; a new file gets 0600.
 */
#include "agent_mcp_config/openclaw_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/env.hpp"
#include "common/fs_util.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefuse = "; refusing to clobber";

// Only the success path passes `changed` as true.
RegistrationOutcome outcome(const std::string& path, std::string message, bool changed = false) {
  return RegistrationOutcome{"openclaw", std::move(message), path, changed};
}

// A missing key or wrong type throws from at() and counts as not current, so a partial entry is
// rewritten.
bool is_current(const GenericJson& root, const std::string& url) {
  try {
    const auto& entry = root.at("mcp").at("servers").at("zorvik-cli");
    const auto& commands_mcp = root.at("commands").at("mcp");
    return entry.at("url").is_string() && entry.at("url").get<std::string>() == url &&
           entry.at("transport").is_string() &&
           entry.at("transport").get<std::string>() == "streamable-http" &&
           commands_mcp.is_boolean() && commands_mcp.get<bool>();
  } catch (...) {
    return false;
  }
}

// Strict reading (a repeated key would otherwise lose one of its values when
// the file is written back); the value as a sorted map.
bool parse_config(const std::string& text, GenericJson& out, std::string& error) {
  // `strict` is only a check and is thrown away; the GenericJson parse is the value that is edited
  // and written.
  Json strict;
  if (!parse_json_strict(text, strict, error)) return false;
  try {
    out = GenericJson::parse(text);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// Where the bytes go: the target of a configuration that is a link (so a
// dotfile manager's link keeps pointing at the file it manages).
std::string write_target(const std::string& path) {
  std::error_code ec;
  // Only a link is resolved. If weakly_canonical fails, the link's own path is written, and the
  // rename then replaces the link with a file.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto resolved = fs::weakly_canonical(fs::path(path), ec);
    if (!ec) return resolved.string();
  }
  return path;
}

// "openclaw.json" -> "openclaw.json.zorvik-tmp".
std::string temp_path_for(const std::string& path) {
  fs::path p(path);
  // Only the last extension is swapped: "a.b.json" becomes "a.b.json.zorvik-tmp", and a name
  // without one gains it.
  p.replace_extension("json.zorvik-tmp");
  return p.string();
}

std::optional<std::string> write_exclusive(const std::string& tmp, const std::string& content,
                                           mode_t mode) {
  ::unlink(tmp.c_str());  // a leftover of an interrupted run; a link goes as a link
  // With O_EXCL and O_NOFOLLOW, the open fails if anything, a link included, appeared at the path
  // after the unlink, instead of writing through it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    // An interrupted write is retried, and a short write advances `off` and writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return os_error_text(e);
    }
    off += static_cast<size_t>(n);
  }
  // The kept mode is set on the descriptor and the bytes are synced, so the file that replaces the
  // configuration has both before the rename.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error_text(e);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error_text(e);
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const RegistrationOutcome& o) {
  Json j = Json::object();
  j["tool"] = o.tool;
  j["message"] = o.message;
  j["config_path"] = o.config_path ? Json(*o.config_path) : Json(nullptr);
  j["changed"] = o.changed;
  return j;
}

std::optional<std::string> openclaw_config_path() {
  const auto env = env_value("OPENCLAW_CONFIG_PATH");
  // An environment value that is not valid UTF-8 is ignored, and the home path is used as if the
  // variable were unset.
  if (env && utf8::is_valid(*env)) return *env;
  std::string home = home_dir();
  if (home.empty()) return std::nullopt;
  return (fs::path(home) / ".openclaw" / "openclaw.json").string();
}

RegistrationOutcome register_openclaw_mcp(const std::string& url) {
  auto config = openclaw_config_path();
  if (!config) {
    return RegistrationOutcome{
        "openclaw", "no home directory; cannot resolve ~/.openclaw/openclaw.json", {}, false};
  }
  const std::string& path = *config;

  // This read only decides the no-op case. A missing, oversized or invalid file falls through to
  // the full read below, which reports the problem.
  FileRead first = read_regular_file(path, 16u << 20);
  if (first.text) {
    GenericJson root;
    std::string error;
    if (parse_config(*first.text, root, error) && is_current(root, url))
      return outcome(path, "[unchanged] OpenClaw config already current");
  }

  FileRead read = read_regular_file(path, 16u << 20);
  GenericJson root = GenericJson::object();
  mode_t mode = 0600;
  if (read.text) {
    std::string error;
    if (!parse_config(*read.text, root, error))
      return outcome(path, "existing config is not valid JSON: " + error);
    struct stat st {};
    // stat follows a link, so the target's permission bits are kept; a failed stat keeps 0600.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else if (read.err != ENOENT) {
    return outcome(path, "read failed: " + read.error);
  }

  if (!root.is_object())
    return outcome(path, std::string("config root is not a JSON object") + kRefuse);
  // Each level is made when absent and must be an object when present (null
  // included: a value we do not understand is not ours to replace).
  auto object_at = [](GenericJson& parent, const char* key) -> GenericJson* {
    // Levels added here before a refusal exist only in memory, since no refusing path writes the
    // file.
    if (!parent.contains(key)) parent[key] = GenericJson::object();
    GenericJson& v = parent[key];
    return v.is_object() ? &v : nullptr;
  };
  GenericJson* commands = object_at(root, "commands");
  if (!commands)
    return outcome(path, std::string("config.commands exists but is not an object") + kRefuse);
  GenericJson* mcp = object_at(root, "mcp");
  if (!mcp) return outcome(path, std::string("config.mcp exists but is not an object") + kRefuse);
  GenericJson* servers = object_at(*mcp, "servers");
  if (!servers)
    return outcome(path, std::string("config.mcp.servers exists but is not an object") + kRefuse);
  (*commands)["mcp"] = true;
  (*servers)["zorvik-cli"] = GenericJson{{"transport", "streamable-http"}, {"url", url}};

  const std::string target = write_target(path);
  fs::path parent = fs::path(target).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    // The directories made are those of the link target, not of the configured path.
    if (ec) return outcome(path, "could not create parent dir: " + os_error_text(ec.value()));
  }
  std::string text;
  try {
    // The strict handler throws on a string that is not valid UTF-8 instead of writing it, and the
    // catch below reports that as a serialize failure.
    text = root.dump(2, ' ', false, GenericJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return outcome(path, std::string("serialize failed: ") + e.what());
  }
  const std::string tmp = temp_path_for(target);
  if (auto e = write_exclusive(tmp, text, mode)) return outcome(path, "write tmp failed: " + *e);
  // The rename replaces the target in one step, so a reader sees either the old file or the new
  // one. The temporary file sits in the same folder, so both are on one filesystem.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string e = os_error_text(errno);
    ::unlink(tmp.c_str());
    return outcome(path, "rename failed: " + e);
  }
  return outcome(path, "registered (restart OpenClaw to load)", true);
}

}  // namespace zorvik
