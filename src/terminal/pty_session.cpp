/*
 * Implements the session record's accessors: each checks that its slot exists, takes only that
 * slot's mutex and acts on the value inside, so copies made by handles reach the same state.
 */
#include "terminal/pty_session.hpp"

#include "terminal/pane_screen.hpp"

namespace zorvik {

// Leaves kill_tx and life null, so dropping this copy never closes the kill channel's sender.
PtySession PtySession::handles() const {
  PtySession h;
  h.tool = tool;
  h.writer = writer;
  h.master = master;
  h.activity = activity;
  h.output_chunks = output_chunks;
  h.session_token = session_token;
  h.screen = screen;
  return h;
}

std::optional<PtyWriteFailure> PtySession::write(std::string_view bytes) const {
  if (!writer) return PtyWriteFailure{true, {}};
  std::lock_guard lock(writer->mutex);
  // A slot whose writer was emptied counts as closed, the same as a missing slot.
  if (!writer->value) return PtyWriteFailure{true, {}};
  if (auto err = writer->value->write_all(bytes)) return PtyWriteFailure{false, *err};
  return std::nullopt;
}

std::optional<std::string> PtySession::resize(uint16_t cols, uint16_t rows) const {
  if (!master) return std::nullopt;
  std::lock_guard lock(master->mutex);
  if (!master->value) return std::nullopt;
  auto err = master->value->resize(cols, rows);
  // The screen follows only a size the master accepted, so the pane tools never see a size the
  // terminal refused.
  if (!err && screen) screen->resize(cols, rows);
  return err;
}

bool PtySession::runs_program() const {
  if (!master) return false;
  std::lock_guard lock(master->mutex);
  return master->value && master->value->runs_program();
}

std::optional<PaneActivity> PtySession::activity_now() const {
  if (!activity) return std::nullopt;
  std::lock_guard lock(activity->mutex);
  return activity->value;
}

bool PtySession::update_activity(const std::function<void(PaneActivity&)>& change) const {
  if (!activity) return false;
  std::lock_guard lock(activity->mutex);
  change(activity->value);
  return true;
}

bool PtySession::read_output(
    const std::function<void(const std::deque<std::string>&)>& read) const {
  if (!output_chunks) return false;
  std::lock_guard lock(output_chunks->mutex);
  read(output_chunks->value);
  return true;
}

}  // namespace zorvik
