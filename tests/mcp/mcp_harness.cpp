// Test harness for the MCP protocol tests and the latency benchmark: a
// headless copy of the program's runtime, state and terminal sessions whose
// MCP endpoints are real. It reads one JSON command per line on standard input
// and answers one JSON line per command on standard output:
//
//   {"op":"spawn","id":ID,"program":P,"args":[...],"tool":T}   start a terminal session
//                                        (120x30, or "cols" and "rows" given)
//   {"op":"pane_endpoint","id":ID}       ensure_pane_endpoint (the pane's URL)
//   {"op":"admin_endpoint"}              an endpoint with the all-panes scope
//   {"op":"wait_output","id":ID,"text":S}  wait until the session printed S
//   {"op":"wait_status","id":ID,"status":S}  wait until its activity reads S
//   {"op":"kill","id":ID}                close the session's terminal
//   {"op":"gone","id":ID}                wait until the session left the map
//   {"op":"fill","id":ID,"chunks":N}     replace its retained output by N chunks (and draw them)
//   {"op":"fill","id":ID,"data":[S,...]}  the same with the chunks given
//   {"op":"invoke","name":N,"args":{...}}  call a command through the real
//                                          dispatcher: {"ok":true,"value":V}
//   {"op":"screen","cols":C,"rows":R,"steps":[{"hex":H}|{"cols":C,"rows":R},...],"lines":N}
//                                        a pane's text for output (bytes as hex) and
//                                        resizes fed in order: {"ok":true,"lines":[...]}
//
// Run with HOME set to a scratch folder and the fake agents first on PATH.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "mcp_server/endpoint.hpp"
#include "runtime/runtime.hpp"
#include "server/program.hpp"
#include "terminal/pane_screen.hpp"
#include "terminal/spawn.hpp"

using namespace zorvik;
namespace asio = boost::asio;

namespace {

// A page that shows nothing. With ZORVIK_HARNESS_PAGE_HOLD set to a file
// name it also takes no output while that file is absent (a stalled page), and
// with ZORVIK_HARNESS_PAGE_DELAY_MS it takes each batch that much late (a
// slow one): what the pane tools read must not wait for either.
struct QuietSink final : EventSink {
  void emit(std::string_view, const Json&) override {}
  void wait_for_output_room(std::string_view, size_t,
                            const std::function<bool()>& give_up) override {
    if (const char* hold = std::getenv("ZORVIK_HARNESS_PAGE_HOLD"); hold && *hold) {
      while (::access(hold, F_OK) != 0 && !give_up())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (const char* delay = std::getenv("ZORVIK_HARNESS_PAGE_DELAY_MS"); delay && *delay)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
};

struct HarnessApp final : AppHandle {
  explicit HarnessApp(Runtime& rt) : rt_(rt) {}
  EventSink& events() override { return sink_; }
  Runtime& runtime() override { return rt_; }
  std::shared_ptr<WindowHandle> window(const std::string&) override { return nullptr; }
  void exit(int code) override { std::_Exit(code); }
  void run_on_main(std::function<void()> fn) override { fn(); }

 private:
  Runtime& rt_;
  QuietSink sink_;
};

template <class T>
T run_sync(asio::io_context& io, asio::awaitable<T> aw) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(io, std::move(aw), [&p](std::exception_ptr e, T v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}

Json endpoint_reply(const EndpointResult& r) {
  if (!r.ok()) return Json{{"error", r.error}};
  return Json{{"ok", true}, {"endpoint", to_json(*r.endpoint)}};
}

// Polls `probe` every 20 ms for up to a minute.
// Generous: a real agent CLI starting on a loaded machine can take a minute
// before it draws anything; a wait ends as soon as its condition holds.
bool wait_for(const std::function<bool()>& probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<PtySession> find(ProgramState& state, const std::string& id) {
  return state.sessions->with(
      id, [](PtySession* s) { return s ? std::optional<PtySession>(*s) : std::nullopt; });
}

Json invoke(Dispatcher& dispatcher, const Json& cmd) {
  std::promise<Outcome> p;
  auto f = p.get_future();
  auto settled = std::make_shared<std::once_flag>();
  Call c;
  c.name = cmd.value("name", "");
  c.args = cmd.contains("args") ? cmd["args"] : Json::object();
  c.resolve = [&p, settled](Outcome o) { std::call_once(*settled, [&] { p.set_value(o); }); };
  if (!dispatcher.dispatch(std::move(c))) return Json{{"error", "no such command"}};
  Outcome o = f.get();
  if (!o.ok) return Json{{"error", o.error}};
  return Json{{"ok", true}, {"value", o.value}};
}

Json handle(const Json& cmd, ProgramState& state, Runtime& runtime, HarnessApp& app,
            Dispatcher& dispatcher) {
  const std::string op = cmd.value("op", "");
  if (op == "invoke") return invoke(dispatcher, cmd);
  const std::string id = cmd.value("id", "");
  if (op == "spawn") {
    PtySpawnRequest req;
    req.session_id = id;
    req.sessions = state.sessions;
    req.program = cmd.value("program", "");
    for (const auto& a : cmd.value("args", Json::array())) req.args.push_back(a.get<std::string>());
    if (cmd.contains("tool")) req.tool = cmd["tool"].get<std::string>();
    req.cols = cmd.value("cols", 120);
    req.rows = cmd.value("rows", 30);
    if (auto err = spawn_pty_session(app, req)) return Json{{"error", *err}};
    return Json{{"ok", true}};
  }
  if (op == "pane_endpoint")
    return endpoint_reply(run_sync(runtime.io(), ensure_pane_endpoint(*state.mcp, runtime, id)));
  if (op == "admin_endpoint") {
    return endpoint_reply(
        run_sync(runtime.io(),
                 start_mcp_endpoint(runtime, new_pane_bridge(state.sessions, std::nullopt), 0)));
  }
  if (op == "wait_output") {
    const std::string text = cmd.value("text", "");
    std::string all;
    bool ok = wait_for([&] {
      auto s = find(state, id);
      if (!s) return false;
      std::lock_guard lock(s->output_chunks->mutex);
      all.clear();
      for (const auto& c : s->output_chunks->value) all += c;
      return all.find(text) != std::string::npos;
    });
    if (ok) return Json{{"ok", true}};
    // What the session did print, to tell a slow program from a changed one.
    const std::size_t keep = 1500;
    std::string tail = all.size() > keep ? all.substr(all.size() - keep) : all;
    return Json{{"error", "output never arrived; its last output: " + utf8::decode_lossy(tail)}};
  }
  if (op == "wait_status") {
    const std::string want = cmd.value("status", "");
    bool ok = wait_for([&] {
      auto s = find(state, id);
      if (!s) return false;
      std::lock_guard lock(s->activity->mutex);
      return s->activity->value.status == want;
    });
    return ok ? Json{{"ok", true}} : Json{{"error", "status never reached"}};
  }
  if (op == "kill") {
    bool found = state.sessions->with(id, [](PtySession* s) {
      if (s && s->kill_tx) s->kill_tx->send();
      return s != nullptr;
    });
    if (!found) return Json{{"error", "no such session"}};
    return Json{{"ok", true}};
  }
  if (op == "gone") {
    bool ok = wait_for([&] { return !find(state, id); });
    return ok ? Json{{"ok", true}} : Json{{"error", "session still there"}};
  }
  if (op == "fill") {
    auto s = find(state, id);
    if (!s) return Json{{"error", "no such session"}};
    std::deque<std::string> chunks;
    if (cmd.contains("data")) {
      for (const auto& c : cmd["data"]) chunks.push_back(c.get<std::string>());
    } else {
      const int n = cmd.value("chunks", 2000);
      for (int i = 0; i < n; ++i) {
        chunks.push_back("\x1b[32mchunk " + std::to_string(i) +
                         "\x1b[0m line of agent output, some words here\r\n");
      }
    }
    // What the pane tools read is the screen: it is drawn the same chunks.
    if (s->screen)
      for (const auto& c : chunks) s->screen->feed(c);
    std::lock_guard lock(s->output_chunks->mutex);
    s->output_chunks->value = std::move(chunks);
    return Json{{"ok", true}};
  }
  if (op == "screen") {
    PaneScreen screen(cmd.value("cols", 80), cmd.value("rows", 24));
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (const auto& step : cmd.value("steps", Json::array())) {
      if (step.contains("hex")) {
        const std::string hex = step["hex"].get<std::string>();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
          bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
        screen.feed(bytes);
      } else {
        screen.resize(step.value("cols", 80), step.value("rows", 24));
      }
    }
    return Json{{"ok", true}, {"lines", screen.last_lines(cmd.value("lines", 2000))}};
  }
  return Json{{"error", "unknown op: " + op}};
}

}  // namespace

int main() {
  // A test may start the harness with a small descriptor table, to show that
  // hostile connections cannot use it up.
  if (const char* n = std::getenv("ZORVIK_HARNESS_NOFILE"); n && *n) {
    struct rlimit lim {};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::strtoul(n, nullptr, 10);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  Runtime runtime;
  ProgramState state(runtime.io());
  static HarnessApp* app = new HarnessApp(runtime);  // lives as long as the session threads
  static Dispatcher* dispatcher = new Dispatcher(*app);
  register_program_commands(*dispatcher, state);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json reply;
    try {
      Json cmd = Json::parse(line);
      reply = handle(cmd, state, runtime, *app, *dispatcher);
    } catch (const std::exception& e) {
      reply = Json{{"error", e.what()}};
    }
    std::cout << dump_json(reply) << std::endl;
  }
  // Standard input closed: the test is over. Leave without tearing down the
  // sessions' threads.
  std::cout.flush();
  std::_Exit(0);
}
