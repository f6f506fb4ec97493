/*
 * Builds what MCP clients see of the four pane tools and decodes their call arguments. Each schema
 * is assembled from GenericJson with the small property helpers, then turned into a Json by
 * `sorted`, and the finished catalog is kept in a function-local static. Decoding goes through one
 * routine: each record supplies a map from field name to a FieldDecoder closure that writes
 * straight into the caller's output struct. decode_record walks the incoming object, hands known
 * keys to their closures, skips unknown keys, and checks required fields last. The first failure
 * stops the walk and leaves its message in `error`.
 */
#include "mcp_server/tool_catalog.hpp"

#include <cstdint>
#include <functional>
#include <map>

#include "common/json_args.hpp"

namespace zorvik {

// Defined outside the anonymous namespace because the header declares it extern; the tool
// descriptions below stay file-local.
const char* const kMcpInstructions =
    "Zorvik-CLI multi-agent MCP server. Tools: list_panes, send_to_pane, read_pane. Use these to "
    "coordinate ACROSS different CLIs (Claude/Codex/Gemini/OpenCode). For intra-CLI parallelism, "
    "prefer your native subagent SDK (Agent Teams / app-server / TaskTool). See CLAUDE.md / "
    "AGENTS.md / GEMINI.md in the workspace root for full protocol.";

namespace {

// Descriptions are plain text passed through to the client; nothing in this file enforces the
// behaviour they describe.
const char* const kWhoamiDescription =
    "Return the caller's identity. Two modes: (1) when this MCP server was spawned for a specific "
    "pane (intra-Zorvik-CLI sentinel mode), returns `{ pane_id: \"pane-N\" }` \u2014 that's the id "
    "you "
    "pass as `from` in [ZORVIK-DONE] markers. (2) when this MCP server is the global Rarud-Ozoza "
    "admin endpoint (used by external orchestrators like OpenClaw / Hermes Agent), returns `{ "
    "role: "
    "\"admin\", scope: \"all-panes\" }` \u2014 meaning you can see and dispatch to every pane "
    "across "
    "every tab in this Zorvik-CLI instance.";

const char* const kListPanesDescription =
    "List panes. Default scope is the caller's own multi-agent Tab \u2014 cross-Tab panes are "
    "filtered "
    "out. EXCEPTION: when called via the global Rarud-Ozoza admin endpoint (whoami \u2192 "
    "role=admin), "
    "this returns ALL panes across ALL tabs in the Zorvik-CLI instance \u2014 that's the 'super "
    "admin' "
    "scope used by OpenClaw / Hermes Agent. Each row has id, title, cli, state "
    "(empty/idle/busy/terminated). Use this to discover what peers exist before calling "
    "send_to_pane.";

const char* const kSendToPaneDescription =
    "Send text to a pane's stdin and (by default) wait for the CLI to idle. From the target pane's "
    "POV the input is indistinguishable from human typing \u2014 no special framing, no source "
    "flag. A "
    "carriage return is auto-appended (set submit=false to disable). wait=true (default) blocks "
    "until idle or timeout (default 600s) and returns the new output. wait=false returns "
    "immediately; poll read_pane later for long tasks. Self-dispatch is rejected. Per-pane "
    "sentinel "
    "mode is restricted to the caller's own tab; the global Rarud-Ozoza admin endpoint can "
    "dispatch "
    "to any pane in any tab.";

const char* const kReadPaneDescription =
    "Read the most recent output lines from another pane. Useful after a send_to_pane(wait=false) "
    "long task, to check progress or pull final output. Returns plain text (ANSI stripped) and an "
    "is_idle flag.";

// Placed only in the two argument schemas; empty_schema has no "$schema" key.
const char* const kSchemaId = "http://json-schema.org/draft-07/schema#";

// Whether a field is required is not set per property; it comes from the record's "required"
// array.
GenericJson string_prop(const char* description) {
  return GenericJson{{"description", description}, {"type", "string"}};
}

// "nullable" matches get_uint, which treats null as unset, and "minimum" 0 matches its rejection
// of negatives. `format` is only a label in the schema; the decoder uses its own type name
// ("usize", "u64") in error messages.
GenericJson uint_prop(const char* description, const char* format) {
  return GenericJson{{"description", description},
                     {"format", format},
                     {"minimum", 0},
                     {"nullable", true},
                     {"type", "integer"}};
}

// Nullable because get_bool turns null into an unset optional.
GenericJson bool_prop(const char* description) {
  return GenericJson{{"description", description}, {"nullable", true}, {"type", "boolean"}};
}

// Only "id" is required. The default and limit named in the last_n_lines text are not applied
// here; an absent key simply leaves the optional unset.
GenericJson read_pane_schema() {
  GenericJson props = GenericJson::object();
  props["id"] = string_prop(
      "Target pane. Same conventions as `send_to_pane`: short form\n"
      "(`pane-1`) preferred, full id and bare digit also accepted.");
  props["last_n_lines"] = uint_prop("Max recent lines to return. Default 200, max 2000.", "uint");
  return GenericJson{{"$schema", kSchemaId},
                     {"properties", props},
                     {"required", GenericJson::array({"id"})},
                     {"title", "ReadPaneArgs"},
                     {"type", "object"}};
}

// The "required" list here matches the required list passed in decode_send_to_pane_args, so the
// schema and the decoder reject the same missing fields.
GenericJson send_to_pane_schema() {
  GenericJson props = GenericJson::object();
  props["id"] = string_prop(
      "Target pane. **Use the short form** (`pane-1`, `pane-2`, \u2026) \u2014\n"
      "it's what the `pane` field of `list_panes()` returns and keeps\n"
      "the rendered tool call short enough to display cleanly inside\n"
      "a 25%-width grid pane. The full id (`<tab_id>::pane-2`) and a\n"
      "bare digit (`2`) are also accepted for back-compat. Must not\n"
      "resolve to the caller's own pane.");
  props["text"] = string_prop("Text to inject into the target pane's stdin.");
  props["timeout_sec"] =
      uint_prop("Seconds to wait for idle if wait=true. Default 600, max 3600.", "uint64");
  props["wait"] = bool_prop(
      "If true, block until pane is idle or timeout (default). If false,\n"
      "return immediately with job_id; caller polls via read_pane later.");
  props["submit"] = bool_prop(
      "If true (default), auto-append `\\r` unless `text` already ends with\n"
      "a newline. Set false when you need to type without submitting (e.g.\n"
      "inserting template text for the user to finish editing).");
  return GenericJson{{"$schema", kSchemaId},
                     {"properties", props},
                     {"required", GenericJson::array({"id", "text"})},
                     {"title", "SendToPaneArgs"},
                     {"type", "object"}};
}

// Used by whoami and list_panes: an object with no properties, no required list and no "$schema".
GenericJson empty_schema() {
  return GenericJson{{"properties", GenericJson::object()}, {"type", "object"}};
}

// The value is read only after check_text returns no message. On failure that message becomes the
// decoder error and `out` is left untouched.
bool get_text(const Json& v, std::string& out, std::string& error) {
  if (auto e = json_args::check_text(v)) {
    error = *e;
    return false;
  }
  out = v.get<std::string>();
  return true;
}

// Null unsets the field; a negative integer is a value out of range, anything
// else not an unsigned integer the wrong type.
bool get_uint(const Json& v, const char* expected, std::optional<uint64_t>& out,
              std::string& error) {
  // An explicit null and an absent key both end with the optional unset.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // UINT64_MAX is the only upper bound. `expected` names the type in the message, for example
  // "u64" for timeout_sec.
  if (auto e = json_args::check_unsigned(v, UINT64_MAX, expected)) {
    error = *e;
    return false;
  }
  out = v.get<uint64_t>();
  return true;
}

bool get_bool(const Json& v, std::optional<bool>& out, std::string& error) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // The bool is read only after check_boolean has raised no message.
  if (auto e = json_args::check_boolean(v)) {
    error = *e;
    return false;
  }
  out = v.get<bool>();
  return true;
}

using FieldDecoder = std::function<bool(const Json&, std::string&)>;

// Walks the object in its own key order (the first bad value is the one
// reported), then reports the first missing required field in declared order.
bool decode_record(const Json& arguments, const char* record,
                   const std::map<std::string, FieldDecoder>& fields,
                   const std::vector<std::string>& required, std::string& error) {
  // Null arguments count as an empty object. With required fields, the first declared one is
  // reported: decode_read_pane_args(null) fails with "missing field `id`".
  if (arguments.is_null()) {
    if (!required.empty()) {
      error = "missing field `" + required.front() + "`";
      return false;
    }
    return true;
  }
  // Any other non-object is a type error naming the record, e.g. "struct SendToPaneArgs".
  if (!arguments.is_object()) {
    error = json_args::invalid_type(arguments, std::string("struct ") + record);
    return false;
  }
  // Closures write into `out` as they succeed, so after a failure `out` may already hold values
  // from keys visited earlier.
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    auto f = fields.find(it.key());
    if (f == fields.end()) continue;
    // Stops at the first bad value; later keys are never decoded.
    if (!f->second(it.value(), error)) return false;
  }
  // Runs only after every present value has passed. For send_to_pane, {"text": 5} therefore
  // reports text's type error and not "missing field `id`".
  for (const auto& key : required) {
    if (!arguments.contains(key)) {
      error = "missing field `" + key + "`";
      return false;
    }
  }
  return true;
}

// Built as sorted maps, kept as ordered records in that order.
Json sorted(const GenericJson& j) {
  // Per the header, every object's keys come out in byte order: GenericJson dumps its keys sorted,
  // and the parsed Json keeps them in that order.
  return Json::parse(j.dump());
}

}  // namespace

// Built once, on the first call. C++ guarantees that a function-local static is initialised only
// once even when threads race, and the returned reference stays valid for the life of the program.
const std::vector<ToolInfo>& pane_tool_catalog() {
  static const std::vector<ToolInfo> tools = {
      {"whoami", kWhoamiDescription, sorted(empty_schema())},
      {"list_panes", kListPanesDescription, sorted(empty_schema())},
      {"send_to_pane", kSendToPaneDescription, sorted(send_to_pane_schema())},
      {"read_pane", kReadPaneDescription, sorted(read_pane_schema())},
  };
  return tools;
}

bool decode_read_pane_args(const Json& arguments, ReadPaneArgs& out, std::string& error) {
  // The closures capture `out` by reference. The map lives only for this call, so none of them
  // outlives the struct it writes.
  std::map<std::string, FieldDecoder> fields = {
      {"id", [&](const Json& v, std::string& e) { return get_text(v, out.id, e); }},
      {"last_n_lines",
       [&](const Json& v, std::string& e) { return get_uint(v, "usize", out.last_n_lines, e); }},
  };
  return decode_record(arguments, "ReadPaneArgs", fields, {"id"}, error);
}

// Defaults for timeout, wait and submit are not filled in here; absent keys leave their optionals
// unset for the caller to resolve.
bool decode_send_to_pane_args(const Json& arguments, SendToPaneArgs& out, std::string& error) {
  std::map<std::string, FieldDecoder> fields = {
      {"id", [&](const Json& v, std::string& e) { return get_text(v, out.id, e); }},
      {"text", [&](const Json& v, std::string& e) { return get_text(v, out.text, e); }},
      {"timeout_sec",
       [&](const Json& v, std::string& e) { return get_uint(v, "u64", out.timeout_sec, e); }},
      {"wait", [&](const Json& v, std::string& e) { return get_bool(v, out.wait, e); }},
      {"submit", [&](const Json& v, std::string& e) { return get_bool(v, out.submit, e); }},
  };
  return decode_record(arguments, "SendToPaneArgs", fields, {"id", "text"}, error);
}

}  // namespace zorvik
