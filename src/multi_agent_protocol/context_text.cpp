/*
 * Renders the context text each grid agent receives, filling in the pane's short id at every point
 * where it names itself, including the DONE marker form it teaches. done_marker builds that marker
 * from two pane numbers, in the same hyphen-free "paneN" spelling the text shows.
 */
#include "multi_agent_protocol/context_text.hpp"

#include "multi_agent_protocol/pane_ids.hpp"

namespace zorvik {

std::string multi_agent_context_preamble(std::string_view session_id) {
  // For "T::pane-2" this is "pane-2"; an id without the marker, such as a single-tool tab id, is
  // used whole.
  const std::string me = short_pane_id(session_id);
  // In the marker the pane is written without the hyphen: "pane2", not "pane-2".
  std::string marker_me = me;
  // rfind at position 0 is a prefix test, and erase(4, 1) drops the character at index 4, the
  // hyphen, so "pane-2" becomes "pane2". Ids without the prefix stay as they are.
  if (marker_me.rfind("pane-", 0) == 0) marker_me.erase(4, 1);

  std::string t;
  // Only a capacity hint near the finished size; the text comes out the same if it is off.
  t.reserve(2600);
  // Appends a line feed after each piece, so line("") adds a blank line.
  auto line = [&t](std::string_view s) {
    t += s;
    t += '\n';
  };
  line("# Zorvik-CLI multi-agent context");
  line("");
  line("You are running inside Zorvik-CLI's multi-agent mode. Your pane is");
  line("`" + me + "`. The `zorvik-cli` MCP server has this baked in, so");
  line("`whoami()` and the `is_self: true` flag in `list_panes()` always");
  line("identify you correctly even when 4 panes run the same CLI.");
  line("");
  line("## MCP tools (4) from the `zorvik-cli` server");
  line("");
  line("- **whoami()** \u2192 returns `{\"pane_id\": \"" + me + "\"}`. Authoritative.");
  line("- **list_panes()** \u2192 array of pane rows. Each has `id` (`pane-N`),");
  line("  `cli`, `state`, and `is_self` for your row. Returns only the");
  line("  current tab's panes \u2014 cross-tab is filtered out. Use to discover");
  line("  which peers exist and whether they're idle / busy / empty / terminated.");
  line("- **send_to_pane(id, text, wait?)** \u2192 dispatch to a peer.");
  line("  Pass `id` as `\"pane-N\"` (e.g. `\"pane-1\"`). The server auto-prefixes");
  line("  `text` with `[From " + me + "]` so receivers know who you are.");
  line("  `wait=true` (default) blocks until the target idles and returns");
  line("  their reply; `wait=false` returns immediately and you poll via");
  line("  `read_pane()` later. **Don't pass `timeout_sec`** \u2014 the 600s default");
  line("  covers 99% of cases and including it just lengthens the rendered call.");
  line("- **read_pane(id, last_n_lines?)** \u2192 read a peer's recent output");
  line("  (ANSI stripped). Same `id` convention.");
  line("");
  line("## Sentinel DONE marker (completion receipt)");
  line("");
  line("When you finish a task that a peer dispatched to you, emit on its own");
  line("line as your final output:");
  line("");
  // This pane fills the sender slot, while "paneM" stays literal as a placeholder for the
  // dispatcher. The form matches done_marker's output.
  line("    [ZORVIK-DONE:" + marker_me + "->paneM]");
  line("");
  line("`paneM` is the dispatcher's pane id \u2014 read it off the `[From paneN]`");
  line("prefix that Zorvik-CLI added to the incoming message. The marker");
  line("wakes the dispatcher's turn loop without polling.");
  line("");
  line("## Rules");
  line("");
  line("- Don't self-dispatch \u2014 `send_to_pane(\"" + me + "\", ...)` is rejected.");
  line("- Prefer MCP tools for dispatch (structured, give error responses).");
  line("  The DONE marker is ONLY a completion signal, not a way to send work.");
  line("- All MCP calls and DONE markers are visible to the human user in real");
  line("  time. They can interrupt or take over any time.");
  line("- Cross-pane prompts: write `text` arguments in English even if the");
  line("  user spoke Chinese \u2014 LLMs follow tool-use instructions more reliably");
  line("  in English. Translate replies back to the user's language.");
  return t;
}

// done_marker(2, 1) gives "[ZORVIK-DONE:pane2->pane1]": no hyphen, unlike the "pane-2" in session
// ids.
std::string done_marker(unsigned from_pane, unsigned to_pane) {
  std::string m(kDoneMarkerPrefix);
  m.append("pane").append(std::to_string(from_pane));
  m.append("->pane").append(std::to_string(to_pane));
  m.push_back(']');
  return m;
}

}  // namespace zorvik
