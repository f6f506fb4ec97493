#pragma once
// How a session's agent state is judged from its output: the output emitter
// records what arrives, input marks when a line was submitted, and the
// activity poller decides between "working" and "wait_input".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pty_session.hpp"

namespace zorvik {

inline constexpr size_t kActivityTailChars = 200;
inline constexpr size_t kMarkerWindowBytes = 150;

// A batch that held more than escape sequences arrived at `now`.
void record_output(PaneActivity& a, std::string_view stripped, SteadyTime now);

// `data` was typed into the terminal at `now`: a carriage return or line feed
// while the agent waits for input starts its busy time.
void mark_input_submitted(PaneActivity& a, std::string_view data, SteadyTime now);

// The program reported `state` at `now`: "working" starts a turn (and its
// busy time), any other state ends a running turn, so the agent waits for
// input again at once.
void record_program_state(PaneActivity& a, std::string_view state, SteadyTime now);

// An agent's hook reported `status` ("executing", "idle", "wait_input", the
// hook forwarder's words) at `now`: its own word on its turns, as a program
// that reports its state on the terminal gives it.
void record_hook_status(PaneActivity& a, std::string_view status, SteadyTime now);

// The state a window title says the program is in, for a program whose
// titles say it (Gemini CLI begins them with a glyph: working, ready, or
// asking the user); none otherwise.
std::optional<std::string> program_state_from_title(const std::optional<std::string>& tool,
                                                    std::string_view title);

// A shell reported its prompt (OSC 7): a program that said it was working
// has ended, even one killed before it could say its turn was over.
void record_shell_prompt(PaneActivity& a);

// True when a prompt marker shows in the last 150 bytes of the tail, or ends
// the tail once trailing white space is removed.
bool prompt_marker_hit(const std::string& tail, const std::vector<std::string>& markers);

struct ActivityPoll {
  bool changed = false;  // `status` was changed and should be reported
  uint64_t silence_ms = 0;
};

// One poll: computes the new status, stores it, clears `busy_since` when the
// agent is back at its prompt.
ActivityPoll poll_activity(PaneActivity& a, const std::vector<std::string>& markers,
                           SteadyTime now);

}  // namespace zorvik
