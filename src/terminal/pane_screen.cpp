#include "terminal/pane_screen.hpp"

#include <vterm.h>

#include <algorithm>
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

// The right half of a wide character holds this in its first slot.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

// One row of cells as text: an empty cell is a blank, a wide character is
// written once, combining marks follow their base; trailing blanks trimmed.
template <class CellAt>
std::string row_text(int cols, CellAt cell_at) {
  std::string out;
  for (int col = 0; col < cols;) {
    VTermScreenCell cell{};
    cell_at(col, cell);
    const int width = cell.width > 0 ? cell.width : 1;
    if (cell.chars[0] == kWideContinuation) {
      ++col;
      continue;
    }
    if (cell.chars[0] == 0) {
      out += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        // A control character never reaches a cell; a stray one is a blank.
        utf8::append(out, cell.chars[i] < 0x20 ? ' ' : cell.chars[i]);
      }
    }
    col += width;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void no_output(const char*, size_t, void*) {
  // Answers to queries (cursor position, device attributes) are the page's
  // terminal's to give; this copy only reads.
}

}  // namespace

struct PaneScreenCallbacks {
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    static_cast<PaneScreen*>(user)->scrolled_off(
        row_text(cols, [cells](int col, VTermScreenCell& c) { c = cells[col]; }));
    return 1;
  }
};

namespace {
const VTermScreenCallbacks kCallbacks = [] {
  VTermScreenCallbacks c{};
  c.sb_pushline = &PaneScreenCallbacks::pushline;
  return c;
}();
}  // namespace

PaneScreen::PaneScreen(std::uint16_t cols, std::uint16_t rows) {
  vt_ = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, 1));
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &no_output, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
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
    } else {
      vterm_input_write(vt_, item.bytes.data(), item.bytes.size());
    }
  }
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
  int rows = 0;
  int cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  std::vector<std::string> shown;
  shown.reserve(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    shown.push_back(row_text(cols, [&](int col, VTermScreenCell& c) {
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    }));
  }
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

std::vector<std::string> PaneScreen::last_lines(std::size_t n) {
  std::lock_guard term(term_mutex_);
  catch_up_locked();
  std::vector<std::string> shown = shown_rows_locked();
  if (shown.size() >= n) return {shown.end() - static_cast<std::ptrdiff_t>(n), shown.end()};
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
