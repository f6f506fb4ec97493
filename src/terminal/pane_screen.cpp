#include "terminal/pane_screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace zorvik {

namespace {

// Output waits in pieces of about this size (a batch larger than it stays
// whole): the emulator takes one piece at a time, so a reader waits at most
// one piece for the keeper, and in a flood whole old pieces can be let go
// without moving what stays.
constexpr std::size_t kFeedSlice = 64 << 10;

// The cells to the right of a wide character hold this in their first slot.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

// One cell: its character and combining marks, 0 for an empty cell. Text
// only: the pane tools read no colours or attributes, so none are kept.
struct Cell {
  std::uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {};
};
using Row = std::vector<Cell>;

// One row of cells as text: an empty cell is a blank, a wide character is
// written once, combining marks follow their base; trailing blanks trimmed.
std::string row_text(const Row& row) {
  std::string out;
  for (const Cell& cell : row) {
    if (cell.chars[0] == kWideContinuation) continue;
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      // A control character never reaches a cell; a stray one is a blank.
      utf8::append(out, cell.chars[i] < 0x20 ? ' ' : cell.chars[i]);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void no_output(const char*, size_t, void*) {
  // Answers to queries (cursor position, device attributes) are the page's
  // terminal's to give; this copy only reads.
}

}  // namespace

// The screen as cells, drawn from the emulator's state layer rather than its
// own screen layer: that one keeps colours and attributes nobody here reads
// and moves every cell of the screen for each line scrolled; here a scroll
// of whole rows moves row handles only.
struct PaneScreen::Grid {
  int rows = 0;
  int cols = 0;
  std::vector<Row> buffers[2];  // the primary screen, the alternate screen
  int active = 0;

  Grid(int r, int c) : rows(r), cols(c) {
    for (auto& b : buffers) b.assign(static_cast<std::size_t>(r), Row(static_cast<std::size_t>(c)));
  }
  std::vector<Row>& shown() { return buffers[active]; }
  // `rect` within the screen.
  VTermRect clamp(VTermRect rect) const {
    rect.start_row = std::clamp(rect.start_row, 0, rows);
    rect.end_row = std::clamp(rect.end_row, rect.start_row, rows);
    rect.start_col = std::clamp(rect.start_col, 0, cols);
    rect.end_col = std::clamp(rect.end_col, rect.start_col, cols);
    return rect;
  }
  void blank(VTermRect rect) {
    rect = clamp(rect);
    for (int r = rect.start_row; r < rect.end_row; ++r) {
      Row& row = shown()[static_cast<std::size_t>(r)];
      std::fill(row.begin() + rect.start_col, row.begin() + rect.end_col, Cell{});
    }
  }
  bool row_blank_from(int row, int col) const {
    const Row& r = buffers[active][static_cast<std::size_t>(row)];
    return std::all_of(r.begin() + col, r.end(), [](const Cell& c) { return c.chars[0] == 0; });
  }
};

struct PaneScreenCallbacks {
  static PaneScreen& self(void* user) { return *static_cast<PaneScreen*>(user); }

  // Rows leaving the top of the primary screen go to the kept lines, as a
  // terminal's scrollback keeps them; the alternate screen keeps none.
  static void push_top_rows(PaneScreen& s, int count) {
    PaneScreen::Grid& g = *s.grid_;
    if (g.active != 0) return;
    for (int r = 0; r < count && r < g.rows; ++r)
      s.scrolled_off(row_text(g.buffers[0][static_cast<std::size_t>(r)]));
  }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    PaneScreen& s = self(user);
    s.last_glyph_width_ = info->width;
    PaneScreen::Grid& g = *s.grid_;
    if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.cols) return 0;
    Row& row = g.shown()[static_cast<std::size_t>(pos.row)];
    Cell& cell = row[static_cast<std::size_t>(pos.col)];
    int i = 0;
    for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) cell.chars[i] = info->chars[i];
    for (; i < VTERM_MAX_CHARS_PER_CELL; ++i) cell.chars[i] = 0;
    for (int col = pos.col + 1; col < pos.col + info->width && col < g.cols; ++col) {
      Cell& rest = row[static_cast<std::size_t>(col)];
      rest = Cell{};
      rest.chars[0] = kWideContinuation;
    }
    return 1;
  }

  static int erase(VTermRect rect, int /*selective*/, void* user) {
    self(user).grid_->blank(rect);
    return 1;
  }

  static int moverect(VTermRect dest, VTermRect src, void* user) {
    PaneScreen& s = self(user);
    PaneScreen::Grid& g = *s.grid_;
    if (dest.start_row == 0 && dest.start_col == 0 && dest.end_col == g.cols)
      push_top_rows(s, src.start_row);
    dest = g.clamp(dest);
    src = g.clamp(src);
    const int height = std::min(dest.end_row - dest.start_row, src.end_row - src.start_row);
    const int width = std::min(dest.end_col - dest.start_col, src.end_col - src.start_col);
    auto& rows = g.shown();
    auto copy_row = [&](int r) {
      const int from_row = src.start_row + r;
      const int to_row = dest.start_row + r;
      const Row& from = rows[static_cast<std::size_t>(from_row)];
      Row& to = rows[static_cast<std::size_t>(to_row)];
      std::memmove(to.data() + dest.start_col, from.data() + src.start_col,
                   static_cast<std::size_t>(width) * sizeof(Cell));
    };
    if (dest.start_row <= src.start_row)
      for (int r = 0; r < height; ++r) copy_row(r);
    else
      for (int r = height - 1; r >= 0; --r) copy_row(r);
    return 1;
  }

  // Whole rows scrolled up or down within the screen's width: the rows turn
  // round in place. Anything else (a sideways scroll, side margins) is left
  // to the emulator, which moves and erases cells through the two above.
  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    PaneScreen& s = self(user);
    PaneScreen::Grid& g = *s.grid_;
    rect = g.clamp(rect);
    const int height = rect.end_row - rect.start_row;
    if (rightward != 0 || downward == 0 || rect.start_col != 0 || rect.end_col != g.cols ||
        std::abs(downward) >= height)
      return 0;
    auto& rows = g.shown();
    const auto first = rows.begin() + rect.start_row;
    const auto last = rows.begin() + rect.end_row;
    if (downward > 0) {
      if (rect.start_row == 0) push_top_rows(s, downward);
      std::rotate(first, first + downward, last);
      g.blank(VTermRect{rect.end_row - downward, rect.end_row, 0, g.cols});
    } else {
      std::rotate(first, last + downward, last);
      g.blank(VTermRect{rect.start_row, rect.start_row - downward, 0, g.cols});
    }
    return 1;
  }

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    PaneScreen::Grid& g = *self(user).grid_;
    if (prop == VTERM_PROP_ALTSCREEN) {
      const int want = val->boolean ? 1 : 0;
      if (want == 1 && g.active == 0) {
        for (Row& row : g.buffers[1]) std::fill(row.begin(), row.end(), Cell{});
      }
      g.active = want;
    }
    return 1;
  }

  // A smaller screen first scrolls the primary screen's rows that would fall
  // off below into the kept lines, as far as the cursor needs; then every row
  // is cut or filled to the new width.
  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    PaneScreen& s = self(user);
    PaneScreen::Grid& g = *s.grid_;
    if (g.active == 0 && rows < g.rows) {
      VTermPos cursor{};
      vterm_state_get_cursorpos(s.state_, &cursor);
      int row = g.rows - 1;
      for (; row >= rows; --row)
        if (!g.row_blank_from(row, 0) || cursor.row == row) break;
      const int scroll = row + 1 - rows;
      if (scroll > 0) {
        scrollrect(VTermRect{0, g.rows, 0, g.cols}, scroll, 0, user);
        delta->row -= scroll;
      }
    }
    for (auto& buffer : g.buffers) {
      buffer.resize(static_cast<std::size_t>(rows), Row(static_cast<std::size_t>(cols)));
      for (Row& row : buffer) row.resize(static_cast<std::size_t>(cols));
    }
    g.rows = rows;
    g.cols = cols;
    return 1;
  }
};

namespace {
const VTermStateCallbacks kCallbacks = [] {
  VTermStateCallbacks c{};
  c.putglyph = &PaneScreenCallbacks::putglyph;
  c.scrollrect = &PaneScreenCallbacks::scrollrect;
  c.moverect = &PaneScreenCallbacks::moverect;
  c.erase = &PaneScreenCallbacks::erase;
  c.settermprop = &PaneScreenCallbacks::settermprop;
  c.resize = &PaneScreenCallbacks::resize;
  return c;
}();
}  // namespace

PaneScreen::PaneScreen(std::uint16_t cols, std::uint16_t rows)
    : grid_(std::make_unique<Grid>(std::max<int>(rows, 1), std::max<int>(cols, 1))) {
  vt_ = vterm_new(grid_->rows, grid_->cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &no_output, nullptr);
  state_ = vterm_obtain_state(vt_);
  vterm_state_set_callbacks(state_, &kCallbacks, this);
  vterm_state_reset(state_, 1);
}

PaneScreen::~PaneScreen() {
  vterm_free(vt_);
}

void PaneScreen::scrolled_off(std::string line) {
  scrollback_.push_back(std::move(line));
  ++scrolled_;
  if (scrollback_.size() > kScrollbackLines) scrollback_.pop_front();
}

void PaneScreen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(queue_mutex_);
    if (!queue_.empty() && !queue_.back().size && queue_.back().bytes.size() < kFeedSlice)
      queue_.back().bytes.append(bytes);
    else
      queue_.push_back(Pending{std::string(bytes), std::nullopt});
    queued_bytes_ += bytes.size();
    // The oldest waiting output goes first; sizes stay, in their order.
    for (auto it = queue_.begin(); queued_bytes_ > kMaxQueuedScreenBytes && it != queue_.end();) {
      if (it->size || std::next(it) == queue_.end()) {
        ++it;
        continue;
      }
      queued_bytes_ -= it->bytes.size();
      it = queue_.erase(it);
    }
  }
  queued_.notify_one();
}

std::size_t PaneScreen::waiting_bytes() {
  std::lock_guard lock(queue_mutex_);
  return queued_bytes_;
}

void PaneScreen::resize(std::uint16_t cols, std::uint16_t rows) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(Pending{{}, std::make_pair(cols, rows)});
  }
  queued_.notify_one();
}

void PaneScreen::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  queued_.notify_all();
}

void PaneScreen::catch_up_locked(bool one_slice) {
  for (bool more = true; more; more = !one_slice) {
    Pending item;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= item.bytes.size();
    }
    if (item.size) {
      vterm_set_size(vt_, std::max<int>(item.size->second, 1), std::max<int>(item.size->first, 1));
      // libvterm 0.1 keeps a scroll region set for a taller screen, and its
      // next scroll then moves memory outside its line table. The page's
      // terminal lets the region go on a resize; so does this copy, with the
      // cursor left where it was.
      VTermPos cursor{};
      vterm_state_get_cursorpos(state_, &cursor);
      const std::string whole_screen = "\x1b[r\x1b[" + std::to_string(cursor.row + 1) + ";" +
                                       std::to_string(cursor.col + 1) + "H";
      vterm_input_write(vt_, whole_screen.data(), whole_screen.size());
    } else {
      write_to_emulator(item.bytes);
    }
  }
}

namespace {
// What may stand between "ESC [" and the final byte of a REP: its numbers,
// and C0 controls, which act where they stand (ESC, CAN and SUB end the
// sequence instead).
bool in_rep_parameters(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || c == ';' || c == ':' ||
         (u < 0x20 && u != 0x1b && u != 0x18 && u != 0x1a);
}
// The first number of a CSI's parameters (controls inside it skipped), 0
// when it has none.
int first_parameter(std::string_view params) {
  int value = 0;
  for (char c : params) {
    if (c == ';' || c == ':') break;
    if (c >= '0' && c <= '9') value = std::min(value * 10 + (c - '0'), 100000);
  }
  return value;
}
// An unfinished sequence is held for the next piece up to this size; a
// longer one keeps a count libvterm clamps to the row anyway.
constexpr std::size_t kMaxHeldEscape = 4096;
}  // namespace

// libvterm 0.1 ignores ED 3 (CSI 3 J, erase the saved lines), which the
// page's terminal obeys: a CLI that clears its screen and its scrollback to
// draw everything again would otherwise leave every old copy in the kept
// lines. Here it empties them.
//
// libvterm 0.1 steps a REP (CSI Ps b: repeat the preceding character) by the
// width of the last character it put. Before any, or after a zero-width
// one, that step is 0 and the repeat never ends (the keeper spins and every
// reader waits on it for good). Such a REP has nothing to repeat and is left
// out, as xterm ignores it; the C0 controls inside it still act. DECALN
// (ESC # 8) fills the screen without becoming the preceding character.
void PaneScreen::write_to_emulator(std::string_view bytes) {
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(bytes);
    bytes = joined;
  }
  auto write = [&](std::size_t from, std::size_t to) {
    if (to > from) vterm_input_write(vt_, bytes.data() + from, to - from);
  };
  auto write_controls = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (static_cast<unsigned char>(bytes[k]) < 0x20) write(k, k + 1);
  };
  std::size_t from = 0;
  for (std::size_t i = bytes.find('\x1b'); i != std::string_view::npos;
       i = bytes.find('\x1b', i + 1)) {
    std::size_t j = i + 1;
    if (j < bytes.size() && bytes[j] == '#') {
      if (j + 1 < bytes.size() && bytes[j + 1] == '8') {
        write(from, i);
        const int width = last_glyph_width_;
        write(i, j + 2);
        last_glyph_width_ = width;
        from = j + 2;
      }
      if (j + 1 < bytes.size()) continue;
    } else if (j < bytes.size() && bytes[j] == '[') {
      for (++j; j < bytes.size() && in_rep_parameters(bytes[j]);) ++j;
      if (j < bytes.size()) {
        if (bytes[j] == 'J' && first_parameter(bytes.substr(i + 2, j - i - 2)) == 3) {
          // Erase the saved lines: the kept lines go, the rows shown stay.
          // The alternate screen has none of its own to erase.
          write(from, i);
          write_controls(i + 2, j);
          if (grid_->active == 0) scrollback_.clear();
          from = j + 1;
          i = j;
          continue;
        }
        if (bytes[j] != 'b') continue;
        write(from, i);
        if (last_glyph_width_ > 0)
          write(i, j + 1);
        else
          write_controls(i + 2, j);
        from = j + 1;
        i = j;
        continue;
      }
    } else if (j < bytes.size()) {
      continue;
    }
    // The piece ends inside what may be a REP or DECALN: wait for the rest.
    write(from, i);
    if (bytes.size() - i > kMaxHeldEscape) {
      write_controls(i + 2, bytes.size());
      held_ = "\x1b[9999";
    } else {
      held_.assign(bytes.substr(i));
    }
    return;
  }
  write(from, bytes.size());
}

bool PaneScreen::wait_and_catch_up() {
  {
    std::unique_lock lock(queue_mutex_);
    queued_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (closed_ && queue_.empty()) return false;
  }
  // One slice at a time, so that a reader gets the lock in between.
  std::lock_guard term(term_mutex_);
  catch_up_locked(true);
  return true;
}

std::vector<std::string> PaneScreen::shown_rows_locked() {
  std::vector<std::string> shown;
  shown.reserve(static_cast<std::size_t>(grid_->rows));
  for (const Row& row : grid_->shown()) shown.push_back(row_text(row));
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

std::vector<std::string> PaneScreen::last_lines(std::size_t n) {
  std::lock_guard term(term_mutex_);
  catch_up_locked();
  std::vector<std::string> shown = shown_rows_locked();
  // The alternate screen has no kept lines: the primary screen's stay out of
  // sight while a full-screen program shows its own, as in the page.
  if (shown.size() >= n || grid_->active != 0)
    return {shown.end() - static_cast<std::ptrdiff_t>(std::min(n, shown.size())), shown.end()};
  const std::size_t from_back = std::min(n - shown.size(), scrollback_.size());
  std::vector<std::string> out(scrollback_.end() - static_cast<std::ptrdiff_t>(from_back),
                               scrollback_.end());
  out.insert(out.end(), std::make_move_iterator(shown.begin()),
             std::make_move_iterator(shown.end()));
  return out;
}

ScreenMark PaneScreen::mark() {
  std::lock_guard term(term_mutex_);
  catch_up_locked();
  return ScreenMark{scrolled_, shown_rows_locked()};
}

std::vector<std::string> PaneScreen::changed_since(const ScreenMark& m, std::size_t n) {
  std::vector<std::string> after;
  bool gap = false;
  {
    std::lock_guard term(term_mutex_);
    catch_up_locked();
    std::uint64_t since = scrolled_ - std::min(scrolled_, m.scrolled);
    if (since > scrollback_.size()) {
      gap = true;  // more scrolled off than is kept: all of it is new
      since = scrollback_.size();
    }
    after.assign(scrollback_.end() - static_cast<std::ptrdiff_t>(since), scrollback_.end());
    std::vector<std::string> shown = shown_rows_locked();
    after.insert(after.end(), std::make_move_iterator(shown.begin()),
                 std::make_move_iterator(shown.end()));
  }
  std::size_t same = 0;
  if (!gap)
    while (same < after.size() && same < m.shown.size() && after[same] == m.shown[same]) ++same;
  const std::size_t first = std::max(same, after.size() > n ? after.size() - n : 0);
  return {std::make_move_iterator(after.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(after.end())};
}

void pane_screen_keeper(std::shared_ptr<PaneScreen> screen) {
  std::thread([screen = std::move(screen)] {
    try {
      while (screen->wait_and_catch_up()) {
      }
    } catch (const std::exception& e) {
      log_raw(std::string("[Mird Terminal] screen keeper failed: ") + e.what() + "\n");
    }
  }).detach();
}

}  // namespace zorvik
