#pragma once
// What a session's terminal shows, as text: its output interpreted by a real
// terminal emulator of the session's size, so that the pane tools read the
// lines a person sees instead of a stream with its escape sequences cut out
// (agent CLIs draw with cursor moves and redraw regions in place, which a
// stripped stream glues together and repeats).
//
// Feeding is cheap and never waits for the emulator: the output emitter only
// queues bytes. The emulator catches up on a thread of its own
// (`pane_screen_keeper`), and a reader first interprets whatever is still
// queued, so it always sees every byte queued before its call.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermState;

namespace zorvik {

// Lines that scrolled off the top are kept up to this many: as many as a
// pane reader may ask for.
inline constexpr std::size_t kScrollbackLines = 2000;
// Output waiting for the emulator is kept up to this many bytes. Only a
// flood outruns the emulator that far; its oldest waiting output is then
// dropped (a flood's lines scroll away anyway) instead of holding the
// terminal back.
inline constexpr std::size_t kMaxQueuedScreenBytes = 4u << 20;

// Where the text stood at one moment: what send_to_pane compares the text
// after its wait with.
struct ScreenMark {
  std::uint64_t scrolled = 0;      // lines scrolled off the top so far
  std::vector<std::string> shown;  // the rows shown then
  // The cursor's line: on the primary screen counted from the first line
  // that ever scrolled off, on the alternate screen its row.
  std::uint64_t cursor_line = 0;
  bool alternate = false;
};

// Where the text `typed` into a pane stands in `lines` (the pane's text, a
// row that continues the one above flagged in `continued`): the line its
// echo begins on. Letters and digits are compared, so the echo is found
// however the pane or the program in it broke, boxed or prefixed it. Of
// several echoes: the one on `typing_line` (the line the cursor was on when
// the typing began: a shell echoes there); else the last one above it (a
// program that draws its conversation above its input box shows the echo
// there), one that begins its line rather than one an answer quotes; else
// the first below it. Nothing when the text has no letters or digits or is
// not shown.
std::optional<std::size_t> find_echo(const std::vector<std::string>& lines,
                                     const std::vector<bool>& continued, std::size_t typing_line,
                                     std::string_view typed);

class PaneScreen {
 public:
  PaneScreen(std::uint16_t cols, std::uint16_t rows);
  ~PaneScreen();
  PaneScreen(const PaneScreen&) = delete;
  PaneScreen& operator=(const PaneScreen&) = delete;

  // Queues terminal output (the output emitter's batches, in order).
  void feed(std::string_view bytes);
  // Queues a change of size, applied in order with the output around it.
  void resize(std::uint16_t cols, std::uint16_t rows);
  // No more output comes: the keeper ends once the queue is empty.
  void close();

  // The last `n` lines: those that scrolled off, then the rows shown, without
  // the blank rows below the last written one (on the alternate screen, its
  // rows alone). Each row as drawn, trailing blanks trimmed.
  std::vector<std::string> last_lines(std::size_t n);
  ScreenMark mark();
  // The last `n` lines of what changed since `m`: the lines that scrolled off
  // and the rows shown now, less the leading lines that read as they did at
  // the mark.
  std::vector<std::string> changed_since(const ScreenMark& m, std::size_t n);
  // The last `n` lines of the exchange that began with typing `typed` at
  // `m`: from the line its echo begins on to the end, as shown now, whatever
  // rows the answer was drawn on. Without a shown echo, what changed since.
  std::vector<std::string> exchange_since(const ScreenMark& m, std::string_view typed,
                                          std::size_t n);

  // Output queued for the emulator and not yet interpreted, in bytes.
  std::size_t waiting_bytes();

  // For the keeper: interprets what is queued; false once closed and empty.
  bool wait_and_catch_up();

 private:
  struct Pending {
    std::string bytes;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // a resize instead
  };
  // Under term_mutex_: interprets the queue as it stands, in slices; only
  // the first slice when `one_slice`.
  void catch_up_locked(bool one_slice = false);
  std::vector<std::string> shown_rows_locked();
  // All the text as lines (kept lines, then the rows shown; the alternate
  // screen's rows alone), with the rows that continue the one above.
  void all_lines_locked(std::vector<std::string>& lines, std::vector<bool>& continued);
  void write_to_emulator(std::string_view bytes);
  friend struct PaneScreenCallbacks;

  // Lock order: term_mutex_, then queue_mutex_ (a leaf, held only to queue or
  // take queued output).
  std::mutex term_mutex_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  // The cells shown (and the alternate screen's) and the kept lines, as
  // cells, so that they can be broken anew at another width.
  struct Grid;
  std::unique_ptr<Grid> grid_;
  int last_glyph_width_ = 0;  // of the character a REP would repeat
  std::string held_;          // an unfinished escape sequence, for the next piece
  std::uint64_t scrolled_ = 0;
  // A character was put at the right edge: the next one may wrap, and its
  // row then continues this one. Where the cursor stands after it.
  bool wrap_pending_ = false;
  bool at_edge_ = false;  // ... and the cursor waits in the last column
  int wrap_row_ = 0;
  int wrap_col_ = 0;
  // Characters put since the cursor last reported a move.
  int glyphs_since_move_ = 0;
  // The cursor is being put back after a change of size: no line feed.
  bool placing_cursor_ = false;
  // The primary screen's cursor while the alternate screen is shown, and
  // whether a change of size moved it from where it was saved.
  int primary_row_ = 0;
  int primary_col_ = 0;
  bool primary_moved_ = false;
  // Where a change of size left the cursor.
  int resized_row_ = 0;
  int resized_col_ = 0;

  std::mutex queue_mutex_;
  std::condition_variable queued_;
  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
};

// Starts the session's screen keeper (detached): it interprets queued output
// as it comes, so that a reader finds little left to do. Ends after `close`.
// Throws std::system_error when the thread cannot be created.
void pane_screen_keeper(std::shared_ptr<PaneScreen> screen);

}  // namespace zorvik
