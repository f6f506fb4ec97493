/*
 * Prints a readable status report of the MCP servers recorded in the manifest file. A missing file
 * gives an explanatory note and exit 0; an unreadable or non-UTF-8 file gives an error on err and
 * exit 1. read_manifest checks the schema by throwing SchemaError, which is caught to print the
 * raw contents, still with exit 0. Otherwise the report shows the process id and whether it is
 * alive, the manifest age, the anonymous endpoint and the per-pane endpoints sorted by pane id,
 * with ages measured against a clock the caller may override.
 */
#include "mcp_server/status_report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "common/fs_util.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "mcp_server/endpoint.hpp"

namespace zorvik {

namespace {

struct EndpointRead {
  std::string url;
  uint64_t port = 0;
  uint64_t started_at = 0;
};

struct PaneEntryRead {
  std::string pane_id;
  EndpointRead endpoint;
};

struct ManifestRead {
  uint64_t pid = 0;
  uint64_t written_at = 0;
  std::optional<EndpointRead> anonymous;
  std::vector<PaneEntryRead> panes;
};

// Thrown by the readers below and caught only in print_mcp_status.
struct SchemaError {
  std::string text;
};

// `where` is a suffix naming the location, e.g. " in `panes[2]`" gives "missing field `url` in
// `panes[2]`".
const Json& field(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) throw SchemaError{"missing field `" + std::string(key) + "`" + where};
  return *it;
}

// Accepts unsigned or non-negative signed integers and rejects floats, strings and negatives, then
// checks the upper bound: a port of 70000 gives "invalid value for `port`: 70000 is out of range
// for u16".
uint64_t unsigned_field(const Json& obj, const char* key, uint64_t max, const char* kind,
                        const std::string& where) {
  const Json& v = field(obj, key, where);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    throw SchemaError{"invalid type for `" + std::string(key) + "`" + where + ": expected " + kind};
  uint64_t n = v.get<uint64_t>();
  if (n > max)
    throw SchemaError{"invalid value for `" + std::string(key) + "`" + where + ": " +
                      std::to_string(n) + " is out of range for " + kind};
  return n;
}

std::string text_field(const Json& obj, const char* key, const std::string& where) {
  const Json& v = field(obj, key, where);
  if (!v.is_string())
    throw SchemaError{"invalid type for `" + std::string(key) + "`" + where +
                      ": expected a string"};
  return v.get<std::string>();
}

EndpointRead read_endpoint(const Json& obj, const std::string& where) {
  EndpointRead e;
  e.url = text_field(obj, "url", where);
  e.port = unsigned_field(obj, "port", 65535, "u16", where);
  e.started_at =
      unsigned_field(obj, "started_at", std::numeric_limits<uint64_t>::max(), "u64", where);
  return e;
}

// Fields not read here are ignored; an absent or null `anonymous` leaves it empty, while `panes`
// must be present.
ManifestRead read_manifest(std::string_view text) {
  Json j;
  std::string error;
  if (!parse_json_strict(text, j, error)) throw SchemaError{error};
  if (!j.is_object()) throw SchemaError{"invalid type: expected a JSON object at the top level"};
  ManifestRead m;
  m.pid = unsigned_field(j, "pid", std::numeric_limits<uint32_t>::max(), "u32", "");
  m.written_at = unsigned_field(j, "written_at", std::numeric_limits<uint64_t>::max(), "u64", "");
  if (auto it = j.find("anonymous"); it != j.end() && !it->is_null()) {
    if (!it->is_object())
      throw SchemaError{"invalid type for `anonymous`: expected null or an object"};
    m.anonymous = read_endpoint(*it, " in `anonymous`");
  }
  const Json& panes = field(j, "panes", "");
  if (!panes.is_array()) throw SchemaError{"invalid type for `panes`: expected an array"};
  for (size_t i = 0; i < panes.size(); ++i) {
    const std::string where = " in `panes[" + std::to_string(i) + "]`";
    if (!panes[i].is_object()) throw SchemaError{"invalid type" + where + ": expected an object"};
    PaneEntryRead row;
    row.pane_id = text_field(panes[i], "pane_id", where);
    row.endpoint = read_endpoint(panes[i], where);
    m.panes.push_back(std::move(row));
  }
  return m;
}

// For example, 125 gives "125s  (2m5s)".
std::string age_value(uint64_t s) {
  return std::to_string(s) + "s  (" + format_age(s) + ")";
}

// Clamps to 0 when the recorded time lies ahead of now.
uint64_t since(uint64_t now, uint64_t then) {
  return now > then ? now - then : 0;
}

}  // namespace

// Drops the seconds from an hour up: 59 gives "59s", 125 gives "2m5s", 3725 gives "1h2m".
std::string format_age(uint64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h" + std::to_string((s % 3600) / 60) + "m";
}

int print_mcp_status(std::ostream& out, std::ostream& err, const std::string& path,
                     std::optional<uint64_t> now_override) {
  out << "Zorvik CLI \xE2\x80\x94 MCP server status\n";
  out << "Manifest: " << path << "\n";
  struct stat st {};
  // Any stat failure is reported as no manifest, with exit 0.
  if (::stat(path.c_str(), &st) != 0) {
    out << "\n"
        << "(no manifest found)\n"
        << "\n"
        << "This means either:\n"
        << "  - Zorvik CLI isn't currently running, OR\n"
        << "  - It's running but hasn't spawned any MCP server yet\n"
        << "    (no multi-agent tab has been opened in this session).\n";
    out.flush();
    return 0;
  }
  // Reads at most 64 MiB.
  FileRead read = read_regular_file(path, 64u << 20);
  // Invalid UTF-8 is treated like a read failure and takes the exit 1 path below.
  if (read.text && !utf8::is_valid(*read.text)) {
    read.text.reset();
    read.error = "stream did not contain valid UTF-8";
  }
  if (!read.text) {
    out.flush();
    err << "Error: " << read.error << "\n";
    err.flush();
    return 1;
  }
  const std::string& text = *read.text;
  ManifestRead m;
  // A schema error counts as a reported status, not a failure: it prints to out and exits 0.
  try {
    m = read_manifest(text);
  } catch (const SchemaError& e) {
    out << "\n"
        << "ERROR: manifest is corrupt or schema-mismatched: " << e.text << "\n"
        << "Raw contents:\n"
        << text << "\n";
    out.flush();
    return 0;
  }

  uint64_t now;
  if (now_override) {
    now = *now_override;
  } else {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock before the epoch falls back to written_at, so the manifest age then shows 0.
    now = secs < 0 ? m.written_at : static_cast<uint64_t>(secs);
  }
  const bool alive = process_alive(m.pid);

  out << "\n";
  out << "  PID            " << m.pid << "  ("
      << (alive ? "alive" : "DEAD \xE2\x80\x94 manifest is stale") << ")\n";
  out << "  Manifest age   " << age_value(since(now, m.written_at)) << "\n";
  out << "\n";
  if (!m.anonymous) {
    out << "Anonymous server: (not spawned \xE2\x80\x94 pure-Claude session)\n";
  } else {
    out << "Anonymous server (used by codex/gemini global injection):\n";
    out << "  URL          " << m.anonymous->url << "\n";
    out << "  Port         " << m.anonymous->port << "\n";
    out << "  Up for       " << age_value(since(now, m.anonymous->started_at)) << "\n";
  }
  out << "\n";
  if (m.panes.empty()) {
    out << "Per-pane servers: (none)\n";
  } else {
    // Sorted by the pane id string; stable, so duplicate ids keep manifest order.
    std::stable_sort(
        m.panes.begin(), m.panes.end(),
        [](const PaneEntryRead& a, const PaneEntryRead& b) { return a.pane_id < b.pane_id; });
    out << "Per-pane servers (" << m.panes.size() << "):\n";
    for (const auto& row : m.panes) {
      out << "\n";
      out << "  pane_id      " << row.pane_id << "\n";
      out << "  URL          " << row.endpoint.url << "\n";
      out << "  Port         " << row.endpoint.port << "\n";
      out << "  Up for       " << age_value(since(now, row.endpoint.started_at)) << "\n";
    }
  }
  out << "\n";
  if (!alive) {
    out << "Note: Zorvik CLI process " << m.pid << " is not running. The endpoints above \n"
        << "are stale \xE2\x80\x94 restart Zorvik CLI and reopen your multi-agent tabs.\n";
  }
  out.flush();
  return 0;
}

// Reads the manifest from the default state path with the real clock.
int print_mcp_status(std::ostream& out, std::ostream& err) {
  return print_mcp_status(out, err, mcp_state_path());
}

}  // namespace zorvik
