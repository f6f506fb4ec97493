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
  bool empty() const { return chars[0] == 0; }
  bool continuation() const { return chars[0] == kWideContinuation; }
};

// One row of cells. A kept line holds its cells up to the last written one.
struct Row {
  std::vector<Cell> cells;
  // The row continues the one above: its text ran past the right edge
  // there. Such rows are joined and broken anew when the width changes.
  bool wrapped = false;

  Row() = default;
  explicit Row(std::size_t cols) : cells(cols) {}
  // Cells up to and including the last one written.
  std::size_t used() const {
    std::size_t n = cells.size();
    while (n > 0 && cells[n - 1].empty()) --n;
    return n;
  }
  Row trimmed() const {
    Row r;
    r.cells.assign(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(used()));
    r.wrapped = wrapped;
    return r;
  }
  bool wide_at(std::size_t col) const {
    return col + 1 < cells.size() && cells[col + 1].continuation();
  }
};

// One row of cells as text: an empty cell is a blank, a wide character is
// written once, combining marks follow their base; trailing blanks trimmed.
std::string row_text(const Row& row) {
  std::string out;
  for (const Cell& cell : row.cells) {
    if (cell.continuation()) continue;
    if (cell.empty()) {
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

// The primary screen's lines while its size changes: the kept lines, then
// the rows shown from `base` on, and the cursor at (`y`, `x`) from `base`.
struct Lines {
  std::vector<Row> rows;
  std::size_t base = 0;
  int y = 0;
  int x = 0;
};

// The cells of a line that spans rows[first, last) at width `cols`, the last
// row's up to its last written cell. A row that ends in an empty cell before
// a wide character that did not fit there gives up that cell.
std::vector<Cell> logical_cells(const std::vector<Row>& rows, std::size_t first, std::size_t last,
                                std::size_t cols) {
  std::vector<Cell> cells;
  for (std::size_t i = first; i < last; ++i) {
    const Row& r = rows[i];
    std::size_t n = cols;
    if (i + 1 == last) {
      n = std::min(r.used(), cols);
    } else {
      // (A kept row holds no empty cells at its end.)
      const bool ends_empty = r.cells.size() < cols || r.cells[cols - 1].empty();
      if (ends_empty && rows[i + 1].wide_at(0)) n = cols - 1;
    }
    const std::size_t have = std::min(n, r.cells.size());
    cells.insert(cells.end(), r.cells.begin(), r.cells.begin() + static_cast<std::ptrdiff_t>(have));
    cells.resize(cells.size() + (n - have));
  }
  return cells;
}

// `cells` broken into rows of `cols`; a wide character that would stand in
// the last column moves to the next row. At least one row.
std::vector<Row> break_cells(const std::vector<Cell>& cells, std::size_t cols) {
  std::vector<Row> out(1, Row(cols));
  std::size_t col = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bool wide = i + 1 < cells.size() && cells[i + 1].continuation() && cols > 1;
    if (col == cols || (wide && col + 1 == cols)) {
      out.emplace_back(cols);
      out.back().wrapped = true;
      col = 0;
    }
    out.back().cells[col++] = cells[i];
    if (wide) out.back().cells[col++] = cells[++i];
  }
  // Rows past the last written cell are not kept (a line that ended in
  // blanks it wrapped on).
  while (out.size() > 1 && out.back().used() == 0) out.pop_back();
  return out;
}

// The page's terminal's change of size for its primary screen, which keeps
// lines: rows come and go at the bottom around the cursor, then every line
// the text wrapped is joined and broken anew at the new width, all but the
// cursor's own (the program at the cursor redraws that one itself), and
// the screen moves as the lines above the cursor grow or shrink.
void resize_lines(Lines& l, int old_rows, int old_cols, int rows, int cols, std::size_t most) {
  const auto blank = [&] { return Row(static_cast<std::size_t>(std::max(cols, old_cols))); };
  const std::size_t max_length = most + static_cast<std::size_t>(rows);
  int add_to_y = 0;
  if (rows > old_rows) {
    for (int r = old_rows; r < rows; ++r) {
      if (l.rows.size() >= static_cast<std::size_t>(rows) + l.base) continue;
      if (l.base > 0 && l.rows.size() <= l.base + static_cast<std::size_t>(l.y + add_to_y) + 1) {
        --l.base;  // a kept line comes back onto the screen
        ++add_to_y;
      } else {
        l.rows.push_back(blank());
      }
    }
  } else {
    for (int r = old_rows; r > rows; --r) {
      if (l.rows.size() <= static_cast<std::size_t>(rows) + l.base) continue;
      if (l.rows.size() > l.base + static_cast<std::size_t>(l.y) + 1)
        l.rows.pop_back();  // a row below the cursor goes
      else
        ++l.base;  // the cursor's row would fall off: the top row is kept instead
    }
  }
  if (l.rows.size() > max_length) {
    const std::size_t trim = l.rows.size() - max_length;
    l.rows.erase(l.rows.begin(), l.rows.begin() + static_cast<std::ptrdiff_t>(trim));
    l.base -= std::min(l.base, trim);
  }
  l.x = std::min(l.x, cols - 1);
  l.y = std::min(l.y, rows - 1) + add_to_y;

  if (cols != old_cols) {
    const std::size_t cursor = l.base + static_cast<std::size_t>(l.y);
    std::vector<Row> out;
    out.reserve(l.rows.size());
    std::vector<long> changes;  // rows added (or taken, below 0) per line, top to bottom
    for (std::size_t first = 0; first < l.rows.size();) {
      std::size_t last = first + 1;
      while (last < l.rows.size() && l.rows[last].wrapped) ++last;
      const bool at_cursor = cursor >= first && cursor < last;
      const bool fits = last == first + 1 && l.rows[first].used() <= static_cast<std::size_t>(cols);
      if (at_cursor || fits) {
        for (std::size_t i = first; i < last; ++i) out.push_back(std::move(l.rows[i]));
      } else {
        auto broken =
            break_cells(logical_cells(l.rows, first, last, static_cast<std::size_t>(old_cols)),
                        static_cast<std::size_t>(cols));
        changes.push_back(static_cast<long>(broken.size()) - static_cast<long>(last - first));
        for (auto& r : broken) out.push_back(std::move(r));
      }
      first = last;
    }
    l.rows = std::move(out);
    // The screen follows, line by line as the page's terminal moves it: a
    // line that grew pushes the screen down (or the cursor, while nothing
    // was kept yet), one that shrank pulls it back.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      for (long c = *it; c > 0; --c) {
        if (l.base == 0) {
          if (l.y < rows - 1) {
            ++l.y;
            if (!l.rows.empty()) l.rows.pop_back();
          } else {
            ++l.base;
          }
        } else if (l.base + static_cast<std::size_t>(rows) < std::min(max_length, l.rows.size())) {
          ++l.base;
        }
      }
    }
    for (long change : changes) {
      for (long c = change; c < 0; ++c) {
        if (l.base == 0) {
          if (l.y > 0) --l.y;
          if (l.rows.size() < static_cast<std::size_t>(rows)) l.rows.push_back(blank());
        } else {
          --l.base;
        }
      }
    }
    if (l.rows.size() > max_length) {
      const std::size_t trim = l.rows.size() - max_length;
      l.rows.erase(l.rows.begin(), l.rows.begin() + static_cast<std::ptrdiff_t>(trim));
      l.base -= std::min(l.base, trim);
    }
  }
  for (Row& r : l.rows) r.cells.resize(static_cast<std::size_t>(cols));
  while (l.rows.size() < l.base + static_cast<std::size_t>(rows))
    l.rows.emplace_back(static_cast<std::size_t>(cols));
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
  // Lines that scrolled off the primary screen.
  std::deque<Row> kept;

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
  // Erased from the first column on, a row no longer continues another.
  void blank(VTermRect rect) {
    rect = clamp(rect);
    for (int r = rect.start_row; r < rect.end_row; ++r) {
      Row& row = shown()[static_cast<std::size_t>(r)];
      std::fill(row.cells.begin() + rect.start_col, row.cells.begin() + rect.end_col, Cell{});
      if (rect.start_col == 0) row.wrapped = false;
    }
  }
  void keep(const Row& row) {
    kept.push_back(row.trimmed());
    if (kept.size() > kScrollbackLines) kept.pop_front();
  }
};

struct PaneScreenCallbacks {
  static PaneScreen& self(void* user) { return *static_cast<PaneScreen*>(user); }

  // Rows leaving the top of the primary screen go to the kept lines, as a
  // terminal's scrollback keeps them; the alternate screen keeps none.
  static void push_top_rows(PaneScreen& s, int count) {
    PaneScreen::Grid& g = *s.grid_;
    if (g.active != 0) return;
    for (int r = 0; r < count && r < g.rows; ++r) {
      g.keep(g.buffers[0][static_cast<std::size_t>(r)]);
      ++s.scrolled_;
    }
  }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    PaneScreen& s = self(user);
    s.last_glyph_width_ = info->width;
    PaneScreen::Grid& g = *s.grid_;
    // A character in the first column right after one in the last, with
    // the cursor not moved in between, is the text running on.
    const bool ran_on = s.wrap_pending_ && pos.col == 0;
    ++s.glyphs_since_move_;
    // In the last column the cursor waits there for the next character; one
    // column before it, a wide character next would not fit and runs on.
    s.at_edge_ = pos.col + info->width >= g.cols;
    s.wrap_pending_ = pos.col + info->width >= g.cols - 1;
    s.wrap_row_ = pos.row;
    s.wrap_col_ = s.at_edge_ ? pos.col : pos.col + info->width;
    if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.cols) return 0;
    Row& row = g.shown()[static_cast<std::size_t>(pos.row)];
    if (ran_on) row.wrapped = true;
    Cell& cell = row.cells[static_cast<std::size_t>(pos.col)];
    int i = 0;
    for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) cell.chars[i] = info->chars[i];
    for (; i < VTERM_MAX_CHARS_PER_CELL; ++i) cell.chars[i] = 0;
    for (int col = pos.col + 1; col < pos.col + info->width && col < g.cols; ++col) {
      Cell& rest = row.cells[static_cast<std::size_t>(col)];
      rest = Cell{};
      rest.chars[0] = kWideContinuation;
    }
    return 1;
  }

  // The cursor moved: a character put next no longer runs on, and a line
  // feed (a step down with no text put since the last move; text that ran
  // on to the next row reports its move too) starts a row of its own.
  static int movecursor(VTermPos pos, VTermPos oldpos, int /*visible*/, void* user) {
    PaneScreen& s = self(user);
    if (s.wrap_pending_ && (pos.row != s.wrap_row_ || pos.col != s.wrap_col_))
      s.wrap_pending_ = false;
    PaneScreen::Grid& g = *s.grid_;
    if (!s.placing_cursor_ && s.glyphs_since_move_ == 0 && pos.row == oldpos.row + 1 &&
        pos.row >= 0 && pos.row < g.rows)
      g.shown()[static_cast<std::size_t>(pos.row)].wrapped = false;
    s.glyphs_since_move_ = 0;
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
    const bool whole_rows = width == g.cols;
    auto& rows = g.shown();
    auto copy_row = [&](int r) {
      const int from_row = src.start_row + r;
      const int to_row = dest.start_row + r;
      const Row& from = rows[static_cast<std::size_t>(from_row)];
      Row& to = rows[static_cast<std::size_t>(to_row)];
      std::memmove(to.cells.data() + dest.start_col, from.cells.data() + src.start_col,
                   static_cast<std::size_t>(width) * sizeof(Cell));
      if (whole_rows) to.wrapped = from.wrapped;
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
    PaneScreen& s = self(user);
    PaneScreen::Grid& g = *s.grid_;
    if (prop == VTERM_PROP_ALTSCREEN) {
      const int want = val->boolean ? 1 : 0;
      if (want == 1 && g.active == 0) {
        for (Row& row : g.buffers[1]) row = Row(static_cast<std::size_t>(g.cols));
        VTermPos cursor{};
        vterm_state_get_cursorpos(s.state_, &cursor);
        s.primary_row_ = cursor.row;
        s.primary_moved_ = false;
        s.primary_col_ = cursor.col;
      }
      g.active = want;
    }
    return 1;
  }

  // A change of size as the page's terminal makes it: the primary screen's
  // lines are broken anew at the new width (resize_lines); the alternate
  // screen keeps no lines and its rows are cut or filled.
  static int resize(int rows, int cols, VTermPos* /*delta*/, void* user) {
    PaneScreen& s = self(user);
    PaneScreen::Grid& g = *s.grid_;
    VTermPos cursor{};
    vterm_state_get_cursorpos(s.state_, &cursor);
    // The column the next character goes to: past the last one when it
    // stands in the last column.
    int x = cursor.col;
    if (s.wrap_pending_ && s.at_edge_ && cursor.row == s.wrap_row_ && cursor.col == s.wrap_col_)
      x = g.cols;

    Lines l;
    l.rows.reserve(g.kept.size() + static_cast<std::size_t>(g.rows));
    for (Row& r : g.kept) l.rows.push_back(std::move(r));
    for (Row& r : g.buffers[0]) l.rows.push_back(std::move(r));
    l.base = g.kept.size();
    l.y = g.active == 0 ? cursor.row : s.primary_row_;
    l.x = g.active == 0 ? x : s.primary_col_;
    resize_lines(l, g.rows, g.cols, rows, cols, kScrollbackLines);
    const std::size_t was_kept = g.kept.size();
    g.kept.clear();
    for (std::size_t i = 0; i < l.base; ++i) g.kept.push_back(l.rows[i].trimmed());
    while (g.kept.size() > kScrollbackLines) g.kept.pop_front();
    if (g.kept.size() >= was_kept)
      s.scrolled_ += g.kept.size() - was_kept;
    else
      s.scrolled_ -= std::min<std::uint64_t>(s.scrolled_, was_kept - g.kept.size());
    g.buffers[0].assign(
        std::make_move_iterator(l.rows.begin() + static_cast<std::ptrdiff_t>(l.base)),
        std::make_move_iterator(
            l.rows.begin() + static_cast<std::ptrdiff_t>(l.base + static_cast<std::size_t>(rows))));

    // The alternate screen: rows below the cursor go first, then rows at
    // the top; new rows come at the bottom.
    auto& alt = g.buffers[1];
    int alt_y = g.active == 1 ? cursor.row : 0;
    while (static_cast<int>(alt.size()) > rows) {
      if (static_cast<int>(alt.size()) > alt_y + 1) {
        alt.pop_back();
      } else {
        alt.erase(alt.begin());
        --alt_y;
      }
    }
    for (Row& r : alt) r.cells.resize(static_cast<std::size_t>(cols));
    while (static_cast<int>(alt.size()) < rows) alt.emplace_back(static_cast<std::size_t>(cols));

    if (g.active == 0) {
      s.resized_row_ = std::clamp(l.y, 0, rows - 1);
      s.resized_col_ = std::clamp(l.x, 0, cols - 1);
    } else {
      s.primary_row_ = std::clamp(l.y, 0, rows - 1);
      s.primary_col_ = std::clamp(l.x, 0, cols - 1);
      s.primary_moved_ = true;
      s.resized_row_ = std::clamp(alt_y, 0, rows - 1);
      s.resized_col_ = std::min(x, cols - 1);
    }
    s.wrap_pending_ = false;
    g.rows = rows;
    g.cols = cols;
    return 1;
  }
};

namespace {
const VTermStateCallbacks kCallbacks = [] {
  VTermStateCallbacks c{};
  c.putglyph = &PaneScreenCallbacks::putglyph;
  c.movecursor = &PaneScreenCallbacks::movecursor;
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
      const int rows = std::max<int>(item.size->second, 1);
      const int cols = std::max<int>(item.size->first, 1);
      if (rows == grid_->rows && cols == grid_->cols) continue;
      vterm_set_size(vt_, rows, cols);
      // libvterm 0.1 keeps a scroll region set for a taller screen, and its
      // next scroll then moves memory outside its line table. The page's
      // terminal lets the region go on a resize; so does this copy, with the
      // cursor where the change of size left it.
      const std::string whole_screen = "\x1b[r\x1b[" + std::to_string(resized_row_ + 1) + ";" +
                                       std::to_string(resized_col_ + 1) + "H";
      placing_cursor_ = true;
      vterm_input_write(vt_, whole_screen.data(), whole_screen.size());
      placing_cursor_ = false;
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
// Whether the private mode parameters `params` name `mode`.
bool has_parameter(std::string_view params, int mode) {
  int value = 0;
  for (char c : params) {
    if (c == ';') {
      if (value == mode) return true;
      value = 0;
    } else {
      value = std::min(value * 10 + (c - '0'), 100000);
    }
  }
  return value == mode;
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
    } else if (j + 1 < bytes.size() && bytes[j] == '[' && bytes[j + 1] == '?') {
      for (j += 2; j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';');)
        ++j;
      if (j < bytes.size()) {
        if (bytes[j] == 'l' && primary_moved_ &&
            has_parameter(bytes.substr(i + 3, j - i - 3), 1049)) {
          // Back from the alternate screen, the cursor goes where the change
          // of size moved the primary screen's lines, not where it was saved.
          write(from, j + 1);
          primary_moved_ = false;
          const std::string place = "\x1b[" + std::to_string(primary_row_ + 1) + ";" +
                                    std::to_string(primary_col_ + 1) + "H";
          placing_cursor_ = true;
          vterm_input_write(vt_, place.data(), place.size());
          placing_cursor_ = false;
          from = j + 1;
          i = j;
        }
        continue;
      }
    } else if (j < bytes.size() && bytes[j] == '[') {
      for (++j; j < bytes.size() && in_rep_parameters(bytes[j]);) ++j;
      if (j < bytes.size()) {
        if (bytes[j] == 'J' && first_parameter(bytes.substr(i + 2, j - i - 2)) == 3) {
          // Erase the saved lines: the kept lines go, the rows shown stay.
          // The alternate screen has none of its own to erase.
          write(from, i);
          write_controls(i + 2, j);
          if (grid_->active == 0) grid_->kept.clear();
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

void PaneScreen::all_lines_locked(std::vector<std::string>& lines, std::vector<bool>& continued) {
  lines.clear();
  continued.clear();
  auto add = [&](const Row& row) {
    lines.push_back(row_text(row));
    continued.push_back(row.wrapped);
  };
  // The alternate screen has no kept lines: the primary screen's stay out of
  // sight while a full-screen program shows its own, as in the page.
  if (grid_->active == 0)
    for (const Row& row : grid_->kept) add(row);
  for (const Row& row : grid_->shown()) add(row);
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
    continued.pop_back();
  }
  if (!continued.empty()) continued.front() = false;
}

std::vector<std::string> PaneScreen::last_lines(std::size_t n) {
  std::lock_guard term(term_mutex_);
  catch_up_locked();
  std::vector<std::string> shown = shown_rows_locked();
  auto& kept = grid_->kept;
  // The alternate screen has no kept lines: the primary screen's stay out of
  // sight while a full-screen program shows its own, as in the page.
  if (shown.size() >= n || grid_->active != 0)
    return {shown.end() - static_cast<std::ptrdiff_t>(std::min(n, shown.size())), shown.end()};
  const std::size_t from_back = std::min(n - shown.size(), kept.size());
  std::vector<std::string> out;
  out.reserve(from_back + shown.size());
  for (auto it = kept.end() - static_cast<std::ptrdiff_t>(from_back); it != kept.end(); ++it)
    out.push_back(row_text(*it));
  out.insert(out.end(), std::make_move_iterator(shown.begin()),
             std::make_move_iterator(shown.end()));
  return out;
}

ScreenMark PaneScreen::mark() {
  std::lock_guard term(term_mutex_);
  catch_up_locked();
  VTermPos cursor{};
  vterm_state_get_cursorpos(state_, &cursor);
  ScreenMark m{scrolled_, shown_rows_locked(), 0, grid_->active != 0};
  m.cursor_line =
      static_cast<std::uint64_t>(std::max(cursor.row, 0)) + (m.alternate ? 0 : scrolled_);
  return m;
}

std::vector<std::string> PaneScreen::changed_since(const ScreenMark& m, std::size_t n) {
  std::vector<std::string> after;
  bool gap = false;
  {
    std::lock_guard term(term_mutex_);
    catch_up_locked();
    auto& kept = grid_->kept;
    std::uint64_t since = scrolled_ - std::min(scrolled_, m.scrolled);
    if (since > kept.size()) {
      gap = true;  // more scrolled off than is kept: all of it is new
      since = kept.size();
    }
    for (auto it = kept.end() - static_cast<std::ptrdiff_t>(since); it != kept.end(); ++it)
      after.push_back(row_text(*it));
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

std::vector<std::string> PaneScreen::exchange_since(const ScreenMark& m, std::string_view typed,
                                                    std::size_t n) {
  std::vector<std::string> lines;
  std::vector<bool> continued;
  std::size_t typing_line = 0;
  {
    std::lock_guard term(term_mutex_);
    catch_up_locked();
    all_lines_locked(lines, continued);
    const bool alternate = grid_->active != 0;
    if (alternate == m.alternate) {
      // The mark's cursor line counted from the first line now kept.
      const std::uint64_t first =
          alternate ? 0 : scrolled_ - std::min<std::uint64_t>(scrolled_, grid_->kept.size());
      typing_line = static_cast<std::size_t>(m.cursor_line - std::min(m.cursor_line, first));
    }
  }
  const auto echo = find_echo(lines, continued, typing_line, typed);
  if (!echo) return changed_since(m, n);
  const std::size_t first = std::max(*echo, lines.size() > n ? lines.size() - n : 0);
  return {std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(lines.end())};
}

namespace {
bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Letters and digits of a typed text compared at most: enough to tell one
// text from another, and no more than a program shows of a long one.
constexpr std::size_t kEchoChars = 40;
}  // namespace

std::optional<std::size_t> find_echo(const std::vector<std::string>& lines,
                                     const std::vector<bool>& continued, std::size_t typing_line,
                                     std::string_view typed) {
  std::string needle;
  for (char c : typed) {
    if (!alnum(c)) continue;
    needle += c;
    if (needle.size() == kEchoChars) break;
  }
  if (needle.empty()) return std::nullopt;
  const bool whole = needle.size() < kEchoChars;

  // The letters and digits shown, each with its line and whether it begins
  // a word (a line that continues the one above continues its last word).
  struct At {
    char c;
    std::size_t line;
    bool word_start;
  };
  std::vector<At> hay;
  char before = ' ';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= continued.size() || !continued[i]) before = ' ';
    for (char c : lines[i]) {
      if (alnum(c)) hay.push_back(At{c, i, !alnum(before)});
      before = c;
    }
  }

  // The line the typing began on, with the rows it runs on to.
  std::size_t typing_end = typing_line + 1;
  while (typing_end < lines.size() && typing_end < continued.size() && continued[typing_end])
    ++typing_end;
  std::optional<std::size_t> above;        // the last echo above the typing line
  std::optional<std::size_t> above_first;  // ... of those that begin their line
  std::optional<std::size_t> below;        // the first below it
  for (std::size_t k = 0; k + needle.size() <= hay.size(); ++k) {
    if (!hay[k].word_start) continue;
    std::size_t j = 0;
    while (j < needle.size() && hay[k + j].c == needle[j]) ++j;
    if (j < needle.size()) continue;
    // A short text is a whole word or more: "hi" is not the "hi" of "this".
    if (whole && k + j < hay.size() && !hay[k + j].word_start) continue;
    const std::size_t line = hay[k].line;
    // Typed at a shell's prompt, the echo stands where the cursor was.
    if (line >= typing_line && line < typing_end) return line;
    if (line < typing_line) {
      above = line;
      // The echo of a conversation begins its line after a prompt sign;
      // an answer that quotes the text has words before it.
      if (k == 0 || hay[k - 1].line != line) above_first = line;
    } else if (!below) {
      below = line;
    }
  }
  if (above_first) return above_first;
  if (above) return above;
  return below;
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
