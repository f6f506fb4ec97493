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
};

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
  void write_to_emulator(std::string_view bytes);
  void scrolled_off(std::string line);
  friend struct PaneScreenCallbacks;

  // Lock order: term_mutex_, then queue_mutex_ (a leaf, held only to queue or
  // take queued output).
  std::mutex term_mutex_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  // The cells shown (and the alternate screen's), kept from the emulator's
  // state callbacks.
  struct Grid;
  std::unique_ptr<Grid> grid_;
  int last_glyph_width_ = 0;  // of the character a REP would repeat
  std::string held_;          // an unfinished escape sequence, for the next piece
  std::deque<std::string> scrollback_;
  std::uint64_t scrolled_ = 0;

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
