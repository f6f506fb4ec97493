#include "agent_mcp_config/pane_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "agent_mcp_config/codex_user_config.hpp"
#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "hook_installer/hook_installer.hpp"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

bool ascii_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a
// byte that starts none, so every byte is consumed once).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

enum class DirState { Ok, Failed, Unsafe };
struct DirCheck {
  DirState state = DirState::Ok;
  std::string text;
};

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Creates `path` with mode 0700 when absent (its parent must exist), then
// checks without following links that it is a directory of this user that
// nobody else may enter. A folder that was there before with any other mode
// is refused rather than repaired: someone may have put files into it.
DirCheck private_dir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return {DirState::Failed, "cannot inspect " + path + ": " + os_error_message(errno)};
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return {DirState::Failed, "cannot create " + path + ": " + os_error_message(errno)};
    if (::lstat(path.c_str(), &st) != 0)
      return {DirState::Failed, "cannot inspect " + path + ": " + os_error_message(errno)};
  }
  if (S_ISLNK(st.st_mode)) return {DirState::Unsafe, path + " is a symbolic link, not a directory"};
  if (!S_ISDIR(st.st_mode)) return {DirState::Unsafe, path + " is not a directory"};
  if (st.st_uid != ::getuid())
    return {DirState::Unsafe, path + " is not owned by the current user"};
  if ((st.st_mode & 0077) != 0)
    return {DirState::Unsafe,
            path + " is open to other users (mode " + mode_text(st.st_mode) + ")"};
  return {};
}

// A real directory of this user (never a link), as the clean-up requires
// before it looks inside.
bool own_real_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string dump_sorted(const GenericJson& j) {
  return dump_json(j, 2);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool all_alnum(std::string_view s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// A name the program's temporary folder may have: "zorvik-cli" (in the
// session's runtime folder, or as earlier versions named it),
// "zorvik-cli-<uid>", or a private "zorvik-cli-<uid>-XXXXXX" taken when
// the usual one was held by someone else.
bool temp_dir_name(std::string_view name) {
  constexpr std::string_view kBase = "zorvik-cli";
  if (name == kBase) return true;
  if (name.size() <= kBase.size() + 1 || name.substr(0, kBase.size() + 1) != "zorvik-cli-")
    return false;
  std::string_view rest = name.substr(kBase.size() + 1);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dash)) && rest.size() - dash - 1 == 6 &&
         all_alnum(rest.substr(dash + 1));
}

// The pid of the instance folder a path lies in
// ("…/zorvik-cli-<uid>/panes/<pid>/…", the same in any other name the
// temporary folder may have).
std::optional<uint64_t> instance_pid_of(const std::string& path) {
  constexpr std::string_view kPanes = "/panes/";
  for (size_t at = path.find(kPanes); at != std::string::npos; at = path.find(kPanes, at + 1)) {
    size_t parent_begin = path.rfind('/', at == 0 ? 0 : at - 1);
    if (parent_begin == std::string::npos) continue;
    std::string_view parent(path.data() + parent_begin + 1, at - parent_begin - 1);
    if (!temp_dir_name(parent)) continue;
    size_t begin = at + kPanes.size();
    size_t end = path.find('/', begin);
    std::string digits = path.substr(begin, end == std::string::npos ? end : end - begin);
    if (digits.size() > 10 || !all_digits(digits)) return std::nullopt;
    return std::stoull(digits);
  }
  return std::nullopt;
}

bool other_live_instance(uint64_t pid) {
  return pid != static_cast<uint64_t>(::getpid()) && process_alive(pid, true);
}

std::string pane_dir_of(const std::string& session_id) {
  return (fs::path(instance_pane_dir()) / sanitize_name_chars(session_id)).string();
}

// The folder a Gemini CLI extension entry links to, when it is a real folder
// of this user holding a link record.
std::optional<std::string> linked_source(const fs::path& entry) {
  if (!own_real_dir(entry.string())) return std::nullopt;
  auto meta = read_regular_file((entry / ".gemini-extension-install.json").string(), 1u << 20).text;
  if (!meta) return std::nullopt;
  try {
    auto j = GenericJson::parse(*meta);
    if (j.is_object() && j.contains("source") && j["source"].is_string())
      return j["source"].get<std::string>();
  } catch (...) {
  }
  return std::nullopt;
}

constexpr std::string_view kExtensionPrefix = "zorvik-pane-";

// Gemini CLI loads every extension of the extensions folder into every run of
// the user's unless its enablement file disables it there. A pane's extension
// is disabled for every folder; the pane's own Gemini CLI names it with
// "--extensions", which enables it whatever that file says.
constexpr const char* kGeminiEnablementFile = "extension-enablement.json";
constexpr const char* kDisabledEverywhere = "!/*";

// Rewrites the enablement file of `extensions`: drops the entries of pane
// extensions whose folder is gone, and disables `add` everywhere when given.
// The user's own entries stay as they are. A file that is not a JSON object
// of the expected shape is left alone and the error is returned.
std::optional<std::string> update_gemini_enablement(const std::string& extensions,
                                                    const std::optional<std::string>& add) {
  // Panes start and end on several threads at once: one rewrite at a time,
  // or an entry added by one would be lost to another's.
  static std::mutex rewrite;
  std::lock_guard lock(rewrite);
  std::string path = (fs::path(extensions) / kGeminiEnablementFile).string();
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto target = fs::canonical(path, ec);  // a dotfiles link keeps pointing at its file
    if (ec) return path + ": cannot follow symbolic link: " + ec.message();
    path = target.string();
  }
  GenericJson config = GenericJson::object();
  std::optional<std::string> existing;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    auto read = read_regular_file(path, 16u << 20);
    if (!read.text) return path + ": " + read.error;
    existing = std::move(read.text);
    try {
      config = GenericJson::parse(*existing);
    } catch (const std::exception& e) {
      return path + " is not understood: " + e.what();
    }
    if (!config.is_object()) return path + " is not understood: not a JSON object";
  } else if (errno != ENOENT) {
    return path + ": " + os_error_message(errno);
  } else if (!add) {
    return std::nullopt;
  }
  GenericJson updated = config;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (it.key().rfind(kExtensionPrefix, 0) != 0 || (add && it.key() == *add)) continue;
    struct stat entry {};
    if (::lstat((fs::path(extensions) / it.key()).c_str(), &entry) != 0 && errno == ENOENT)
      updated.erase(it.key());
  }
  if (add) updated[*add] = {{"overrides", GenericJson::array({kDisabledEverywhere})}};
  if (updated == config && existing) return std::nullopt;
  return atomic_write_file(path, dump_sorted(updated), 0644);
}

// After pane extensions were removed: their entries go too, silently.
void prune_gemini_enablement() {
  if (auto extensions = gemini_extensions_dir()) (void)update_gemini_enablement(*extensions, {});
}

// Removes the pane's extension link when it leads to `pane_dir`.
void remove_gemini_link(const std::string& session_id, const std::string& pane_dir) {
  auto extensions = gemini_extensions_dir();
  if (!extensions) return;
  const fs::path link = fs::path(*extensions) / gemini_extension_name(session_id);
  if (linked_source(link) != pane_dir) return;
  std::error_code ignored;
  fs::remove_all(link, ignored);
  prune_gemini_enablement();
}

// Which registration of each pane is the current one.
struct Registrations {
  std::mutex mutex;
  std::map<std::string, uint64_t> current;
  uint64_t next = 0;
};

Registrations& registrations() {
  static auto* r = new Registrations;  // used by session threads up to the end
  return *r;
}

// The folders on the way to this instance's pane folders, none a link and all
// this user's: only then is anything below removed.
bool instance_dir_is_ours() {
  return own_real_dir(zorvik_temp_dir()) && own_real_dir(pane_endpoints_dir()) &&
         own_real_dir(instance_pane_dir());
}

}  // namespace

std::string sanitize_name_chars(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t n = std::min(sequence_length(lead), text.size() - i);
    if (n == 1 && ascii_name_char(lead)) {
      out.push_back(static_cast<char>(lead));
    } else {
      out.push_back(replacement);
    }
    i += n;
  }
  return out;
}

std::string pane_endpoints_dir() {
  return (fs::path(zorvik_temp_dir()) / "panes").string();
}

std::string instance_pane_dir() {
  return (fs::path(pane_endpoints_dir()) / std::to_string(::getpid())).string();
}

std::optional<std::string> gemini_extensions_dir() {
  std::string home = home_dir();
  if (home.empty()) return std::nullopt;
  return (fs::path(home) / ".gemini" / "extensions").string();
}

std::string gemini_extension_name(std::string_view session_id) {
  return "zorvik-pane-" + sanitize_name_chars(session_id, '-');
}

std::string toml_string(std::string_view value) {
  bool literal = true;
  for (unsigned char c : value)
    if (c == '\'' || c < 0x20 || c == 0x7f) literal = false;
  if (literal) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

PaneFilesOutcome write_pane_mcp_files(const std::string& session_id, const std::string& tool,
                                      const PaneEndpointInfo& endpoint,
                                      const std::string& context) {
  Registrations& regs = registrations();
  std::lock_guard lock(regs.mutex);
  PaneFilesOutcome out;
  out.generation = ++regs.next;
  regs.current[session_id] = out.generation;
  auto without = [&out](std::string why) {
    out.problem = std::move(why);
    return out;
  };

  const std::string pane_dir = pane_dir_of(session_id);
  for (const std::string& dir :
       {zorvik_temp_dir(), pane_endpoints_dir(), instance_pane_dir(), pane_dir}) {
    DirCheck c = private_dir(dir);
    if (c.state == DirState::Unsafe) {
      out.refused = true;
      return without("Pane MCP folder refused: " + c.text);
    }
    if (c.state == DirState::Failed) return without("Pane MCP folder unavailable: " + c.text);
  }
  auto write = [&](const std::string& path,
                   std::string_view content) -> std::optional<std::string> {
    if (auto err = atomic_write_private_file(path, content))
      return "Pane MCP file not written: " + *err;
    return std::nullopt;
  };
  // A restart as another agent must not leave the pane's extension linked.
  if (tool != "gemini") remove_gemini_link(session_id, pane_dir);

  PaneMcpInjection inj;
  if (tool == "claude") {
    GenericJson config = {
        {"mcpServers", {{"zorvik-cli", {{"type", "http"}, {"url", endpoint.url}}}}}};
    const std::string path = (fs::path(pane_dir) / "claude-mcp.json").string();
    if (auto err = write(path, dump_sorted(config))) return without(*err);
    inj.claude_mcp_config = path;
  } else if (tool == "codex") {
    const std::string path = (fs::path(pane_dir) / "instructions.md").string();
    if (auto err = write(path, context)) return without(*err);
    // The URL without its token: a command line is readable by every local
    // user. Codex sends the token from the child's own environment. Its
    // calls of this one server's tools are approved in advance, as Claude
    // Code's and Gemini CLI's panes are; nothing else is. The context goes in
    // as developer instructions, which Codex sends beside its own prompt: an
    // instructions file would take the place of that prompt. The override
    // also takes the place of the user's own developer instructions, so
    // those come first in it.
    inj.codex_args = {
        "-c",
        "mcp_servers.zorvik-cli.url=" + toml_string(endpoint.bare_url),
        "-c",
        std::string("mcp_servers.zorvik-cli.bearer_token_env_var=") + toml_string(kCodexTokenEnv),
        "-c",
        "mcp_servers.zorvik-cli.default_tools_approval_mode=" + toml_string("approve"),
        "-c",
        "developer_instructions=" +
            toml_string(codex_pane_developer_instructions(session_id, context))};
    inj.extra_env = {{kCodexTokenEnv, endpoint.token}};
  } else if (tool == "gemini") {
    const std::string name = gemini_extension_name(session_id);
    GenericJson manifest = {
        {"contextFileName", "GEMINI.md"},
        {"description", "Zorvik CLI multi-agent pane bridge"},
        {"mcpServers", {{"zorvik-cli", {{"httpUrl", endpoint.url}}}}},
        {"name", name},
        {"version", "1.0.0"},
    };
    if (auto err =
            write((fs::path(pane_dir) / "gemini-extension.json").string(), dump_sorted(manifest)))
      return without(*err);
    if (auto err = write((fs::path(pane_dir) / "GEMINI.md").string(), context))
      return without(*err);
    // Each turn's end reaches the page with the done markers of its answer,
    // so a completion is told once per turn whatever the pane redraws.
    if (auto command = forwarder_command()) {
      const std::string hooks_dir = (fs::path(pane_dir) / "hooks").string();
      if (DirCheck c = private_dir(hooks_dir); c.state != DirState::Ok)
        return without("Pane MCP folder unavailable: " + c.text);
      if (auto err =
              write((fs::path(hooks_dir) / "hooks.json").string(), gemini_turn_hooks(*command)))
        return without(*err);
    }
    if (auto extensions = gemini_extensions_dir()) {
      std::error_code ec;
      fs::create_directories(*extensions, ec);
      const std::string link_dir = (fs::path(*extensions) / name).string();
      if (DirCheck c = private_dir(link_dir); c.state != DirState::Ok)
        return without("Gemini CLI extension folder unavailable: " + c.text);
      // Disabled for every other run before the link makes it loadable: an
      // extension that cannot be kept to the pane is not linked at all.
      if (auto err = update_gemini_enablement(*extensions, name)) {
        std::error_code ignored;
        fs::remove_all(link_dir, ignored);
        return without("Gemini CLI extension not linked: " + *err);
      }
      GenericJson install = {{"source", pane_dir}, {"type", "link"}};
      if (auto err = write((fs::path(link_dir) / ".gemini-extension-install.json").string(),
                           dump_sorted(install)))
        return without(*err);
    }
    inj.gemini_extension = name;
  } else {
    return out;
  }
  out.injection = std::move(inj);
  return out;
}

void release_pane_mcp_files(const std::string& session_id, uint64_t generation) {
  Registrations& regs = registrations();
  std::lock_guard lock(regs.mutex);
  auto it = regs.current.find(session_id);
  if (it == regs.current.end() || it->second != generation) return;
  regs.current.erase(it);
  const std::string pane_dir = pane_dir_of(session_id);
  remove_gemini_link(session_id, pane_dir);
  if (!instance_dir_is_ours()) return;
  std::error_code ignored;
  fs::remove_all(pane_dir, ignored);  // a link is removed as a link
}

void remove_instance_pane_files() {
  Registrations& regs = registrations();
  std::lock_guard lock(regs.mutex);
  regs.current.clear();
  const std::string mine = instance_pane_dir() + "/";
  if (auto extensions = gemini_extensions_dir()) {
    std::error_code ec;
    for (fs::directory_iterator it(*extensions, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("zorvik-pane-", 0) != 0) continue;
      auto source = linked_source(it->path());
      if (!source || source->rfind(mine, 0) != 0) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
    prune_gemini_enablement();
  }
  if (!instance_dir_is_ours()) return;
  std::error_code ignored;
  fs::remove_all(instance_pane_dir(), ignored);
}

void cleanup_pane_mcp_files() {
  std::error_code ec;
  // An earlier run may have had to take another temporary folder than this
  // one will: each is looked through.
  for (const std::string& temp : zorvik_temp_dirs()) {
    const std::string panes = (fs::path(temp) / "panes").string();
    if (!own_real_dir(panes)) continue;
    ec.clear();
    for (fs::directory_iterator it(panes, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      auto pid = instance_pid_of(path);
      if (pid && other_live_instance(*pid) && own_real_dir(path)) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);  // a link is removed as a link
    }
  }

  auto extensions = gemini_extensions_dir();
  if (!extensions) return;
  ec.clear();
  for (fs::directory_iterator it(*extensions, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = utf8::decode_lossy(it->path().filename().string());
    if (name.rfind("zorvik-pane-", 0) != 0) continue;
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(status)) {
      // Kept only while it leads into the folder of another instance that
      // still runs; a link into a removed folder would break Gemini CLI's
      // next start.
      if (auto source = linked_source(it->path())) {
        auto pid = instance_pid_of(*source);
        if (pid && other_live_instance(*pid) && own_real_dir(*source)) continue;
      }
    }
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  prune_gemini_enablement();
}

}  // namespace zorvik
