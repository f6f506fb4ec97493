#pragma once
// Turns raw terminal output into batches for the page: whole UTF-8
// characters, the text with escape sequences removed, and the working
// directory from an OSC 7 report. A character or an escape sequence cut by a
// batch boundary is completed from the next batch.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace zorvik {

// The directory of the first OSC 7 report (ESC "]7;file://" host path, ended
// by BEL or ESC) in `bytes`, percent-decoded; none when there is no complete,
// valid report.
std::optional<std::string> parse_osc7_cwd(std::string_view bytes);

// The state in the last program state report (ESC "]7501;" then fields such
// as "state=working:app=codex", ended by BEL or ESC) in `bytes`; none when
// there is no complete report with a state.
std::optional<std::string> parse_program_state(std::string_view bytes);

// What a program running in the terminal says of itself, in the order it
// said it: its state (ESC "]7501;" fields ST) or a window title it set
// (ESC "]0;" or ESC "]2;" text ST), which some programs begin with a glyph for
// their state.
struct ProgramReport {
  enum class Kind { State, Title };
  Kind kind = Kind::State;
  std::string value;  // the state, or the title as text
  bool operator==(const ProgramReport&) const = default;
};

// Every complete report in `bytes`, in order; a state report without a state
// is left out.
std::vector<ProgramReport> program_reports(std::string_view bytes);

// "%20" becomes a blank; a "%" without two hexadecimal digits stays as is.
std::string percent_decode(std::string_view s);

// Where an escape sequence begins that `bytes` ends in the middle of (a lone
// ESC, a control sequence without its final character, an operating-system
// command without its terminator); none when the text ends cleanly.
std::optional<size_t> unfinished_escape_at(std::string_view bytes);

struct OutputBatch {
  std::string data;      // the batch as text (escape sequences kept)
  std::string stripped;  // text seen since the last batch, escape sequences removed
  std::optional<std::string> cwd;
  std::vector<ProgramReport> reports;  // the batch's reports, in order
};

class OutputProcessor {
 public:
  explicit OutputProcessor(std::shared_ptr<const re2::RE2> escapes);
  // Takes all of `pending` (emptying it). Unless `final`, the bytes of a
  // character that has not finished are kept for the next call. None when
  // nothing whole has arrived.
  std::optional<OutputBatch> take(std::string& pending, bool final);

  static constexpr size_t kMaxEscapeCarry = 8192;

 private:
  // Returns a spent batch's buffer to `pending` when that is empty and
  // smaller, so that its capacity gathers the next batch.
  static void give_back(std::string& pending, std::string& buffer);

  std::shared_ptr<const re2::RE2> escapes_;
  std::string char_carry_;    // unfinished character: not yet sent
  std::string escape_carry_;  // unfinished escape sequence: sent, not yet analysed
};

}  // namespace zorvik
