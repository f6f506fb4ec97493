#include "terminal/spawn.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/fs_util.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "terminal/pane_screen.hpp"
#include "terminal/pty.hpp"
#include "terminal/session_threads.hpp"

namespace zorvik {

namespace {

void log_terminal(const std::string& text) {
  log_raw("[Mird Terminal] " + text + "\n");
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// A pipe whose read end the child inherits, holding `secret` and then the
// end of file. The secret never appears in an argument or the environment.
std::variant<int, std::string> secret_pipe(const std::string& secret) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return os_error_text(errno);
  size_t off = 0;
  while (off < secret.size()) {
    ssize_t n = ::write(p[1], secret.data() + off, secret.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : EIO;
    ::close(p[0]);
    ::close(p[1]);
    return std::string("the password does not fit the pipe: ") + os_error_text(err);
  }
  ::close(p[1]);
  int fl = fcntl(p[0], F_GETFL);
  if (fl >= 0) fcntl(p[0], F_SETFL, fl & ~O_NONBLOCK);
  return p[0];
}

}  // namespace

std::string resolve_program(const std::string& program) {
  auto r = run_and_capture({"which", program});
  if (!r || r->status != 0) return program;
  std::string text = utf8::decode_lossy(r->out);
  std::string_view first(text);
  size_t nl = first.find('\n');
  if (nl != std::string_view::npos) first = first.substr(0, nl);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string resolved(utf8::trim_ascii(first));
  return resolved.empty() ? program : resolved;
}

std::optional<std::string> spawn_pty_session(AppHandle& app, const PtySpawnRequest& r) {
  const uint16_t cols = std::max(r.cols, kMinCols);
  const uint16_t rows = std::max(r.rows, kMinRows);
  // The arguments were logged by the start (a pane's context text among them
  // runs to kilobytes): the count is enough here.
  log_terminal("Spawning '" + escape_control(r.program) + "' with " +
               std::to_string(r.args.size()) + (r.args.size() == 1 ? " argument" : " arguments"));
  log_terminal("Size: " + std::to_string(cols) + "x" + std::to_string(rows));

  ChildSpec child;
  child.argv.push_back(resolve_program(r.program));
  child.argv.insert(child.argv.end(), r.args.begin(), r.args.end());

  ChildEnvFacts facts;
  facts.tool = r.tool;
  facts.theme_mode = r.theme_mode;
  facts.locale = r.locale;
  facts.session_id = r.session_id;
  facts.hook_port = r.hook_port;
  facts.hook_token = r.hook_token;
  facts.extra_env = r.extra_env;
  if (r.cwd && is_directory(*r.cwd)) {
    log_terminal("CWD: " + escape_control(*r.cwd));
    facts.working_dir = *r.cwd;
    child.cwd = *r.cwd;
  } else if (std::string home = home_dir(); is_directory(home)) {
    child.cwd = home;
  }
  child.env = build_child_env(own_environment(), facts);

  auto opened = PtyChannel::open(cols, rows);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  std::shared_ptr<PtyChannel> pty = std::get<std::shared_ptr<PtyChannel>>(std::move(opened));

  int secret_fd = -1;
  if (r.secret_for_fd3) {
    auto p = secret_pipe(*r.secret_for_fd3);
    if (auto* err = std::get_if<std::string>(&p)) return *err;
    secret_fd = std::get<int>(p);
    child.fd3 = secret_fd;
  }
  auto spawned = spawn_on_pty(*pty, child);
  if (secret_fd >= 0) ::close(secret_fd);
  if (auto* err = std::get_if<std::string>(&spawned)) return *err;
  const pid_t pid = std::get<pid_t>(spawned);
  log_terminal("PTY process spawned OK (pid " + std::to_string(pid) + ", " + pty->secondary_path() +
               ")");

  auto writer = std::make_shared<Locked<std::unique_ptr<PtyWriter>>>(
      std::unique_ptr<PtyWriter>(new ChannelWriter(pty)));
  MasterSlot master = std::make_shared<Locked<std::unique_ptr<PtyMaster>>>(
      std::unique_ptr<PtyMaster>(new ChannelMaster(pty, r.interactive_shell ? pid : -1)));
  KillChannelEnds kill = make_kill_channel();
  auto life = std::make_shared<SessionLife>();
  // A child that exists but whose session could not be set up is ended and
  // reaped through `leader`, so that no thread signals it after the reap.
  std::shared_ptr<SessionChild> leader = SessionChild::track(pid);

  try {
    session_slot_release(kill.receiver, master, pty, leader, r.on_session_end);
  } catch (const std::system_error& e) {
    leader->discard();
    return std::string("could not start the session: ") + e.what();
  }
  try {
    child_exit_watcher(leader, r.session_id, app.events(), life, master);
  } catch (const std::system_error& e) {
    leader->discard();
    kill.sender.reset();  // wakes the kill waiter, which finds the child gone
    return std::string("could not start the session: ") + e.what();
  }

  auto activity = std::make_shared<Locked<PaneActivity>>();
  activity->value.last_output_at = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  auto chunks = std::make_shared<Locked<std::deque<std::string>>>();
  auto token = std::make_shared<Locked<std::optional<std::string>>>();

  auto screen = std::make_shared<PaneScreen>(cols, rows);

  PtySession record{kill.sender, r.tool, writer, master, activity, chunks, token, life, screen};
  kill.sender.reset();
  // Another start under this id may have got in first: it must not run on
  // unseen.
  r.sessions->put(r.session_id, std::move(record), [](PtySession& replaced) {
    if (replaced.life) replaced.life->retire();
    if (replaced.kill_tx) replaced.kill_tx->send();
  });

  std::shared_ptr<const re2::RE2> capture;
  std::vector<std::string> markers;
  if (const ToolSessionSpec* spec = find_tool_session_spec(r.tool)) {
    if (spec->session_id_pattern) {
      re2::RE2::Options opts;
      opts.set_log_errors(false);
      auto re = std::make_shared<const re2::RE2>(
          re2::StringPiece(spec->session_id_pattern->data(), spec->session_id_pattern->size()),
          opts);
      if (re->ok()) capture = std::move(re);
    }
    for (auto m : spec->prompt_markers) markers.emplace_back(m);
  }

  try {
    pane_activity_poller(std::move(markers), r.session_id, r.tool, life, activity, app.events());
    auto channel = std::make_shared<OutputChannel>(kOutputChannelBytes, kOutputChannelBytes / 2);
    // Ahead of everything the child prints, through the same path, so the
    // pane and the pane tools see it as the session's first line. It names
    // paths: a control character in one is shown, never obeyed.
    if (r.notice)
      channel->push("\x1b[33m[Zorvik CLI] " + escape_control(*r.notice) + "\x1b[0m\r\n");
    pane_screen_keeper(screen);
    pty_reader_loop(channel, r.session_id, pty);
    try {
      terminal_output_emitter(channel, EmitterInputs{r.session_id, activity, capture, r.sessions,
                                                     chunks, life, &app.events(), screen, r.tool});
    } catch (...) {
      channel->close_receiver();  // the reader stops at its next chunk
      throw;
    }
  } catch (const std::system_error& e) {
    // Undo: our record leaves the map (its kill sender goes with it, so the
    // kill waiter hangs up and ends the session), the poller stops and the
    // child is killed at once.
    life->retire();
    life->end_emitter();
    screen->close();
    r.sessions->take_own(r.session_id, chunks).reset();
    pty->hang_up();
    leader->signal_all(SIGKILL);
    return std::string("could not start the session: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace zorvik
