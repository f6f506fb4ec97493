// How fast terminal output reaches the page: a child writes 256 MiB into its
// pseudo-terminal; the bytes that arrive at the event sink as
// "mird-terminal-output" per second are compared with a plain read of the
// same child's output from a pseudo-terminal, in the same run. Also prints
// the peak memory while the session carries the flood.
//
//   pty_throughput [MiB]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "core/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "terminal/pty.hpp"
#include "terminal/sessions.hpp"
#include "terminal/spawn.hpp"

using namespace zorvik;
using clock_type = std::chrono::steady_clock;

namespace {

// The child: writes `total` bytes of 64-byte lines to standard output.
int write_flood(size_t total) {
  std::string block;
  while (block.size() < 65536) {
    block.append(63, 'y');
    block.push_back('\n');
  }
  while (total > 0) {
    size_t n = total < block.size() ? total : block.size();
    const char* p = block.data();
    size_t left = n;
    while (left > 0) {
      ssize_t w = ::write(1, p, left);
      if (w <= 0) return 1;
      p += w;
      left -= static_cast<size_t>(w);
    }
    total -= n;
  }
  return 0;
}

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "pty_throughput";
  buf[n] = 0;
  return buf;
}

long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t len = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
  return -1;
}

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (event == "mird-terminal-output") {
      bytes += payload["data"].get_ref<const std::string&>().size();
      ++batches;
    } else if (event == "mird-terminal-status") {
      std::lock_guard lock(mutex);
      done = true;
      done_at = clock_type::now();
      cv.notify_all();
    }
  }
  std::atomic<size_t> bytes{0}, batches{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  clock_type::time_point done_at;
};

class BenchApp final : public AppHandle {
 public:
  explicit BenchApp(Runtime& rt) : rt_(rt) {}
  EventSink& events() override { return sink; }
  Runtime& runtime() override { return rt_; }
  std::shared_ptr<WindowHandle> window(const std::string&) override { return nullptr; }
  void exit(int) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  CountingSink sink;

 private:
  Runtime& rt_;
};

// The plain read: the same child on a pseudo-terminal, read as fast as the
// descriptor allows.
double plain_read(const std::string& exe, size_t total, size_t& got) {
  auto opened = PtyChannel::open(120, 24);
  if (std::holds_alternative<std::string>(opened)) {
    std::fprintf(stderr, "open failed: %s\n", std::get<std::string>(opened).c_str());
    std::exit(1);
  }
  auto pty = std::get<std::shared_ptr<PtyChannel>>(opened);
  ChildSpec spec;
  spec.argv = {exe, "--write", std::to_string(total)};
  spec.env = own_environment();
  auto t0 = clock_type::now();
  auto spawned = spawn_on_pty(*pty, spec);
  if (std::holds_alternative<std::string>(spawned)) {
    std::fprintf(stderr, "spawn failed: %s\n", std::get<std::string>(spawned).c_str());
    std::exit(1);
  }
  std::string buf(65536, '\0');
  got = 0;
  for (;;) {
    pollfd p{pty->master_fd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    ssize_t n = ::read(pty->master_fd(), buf.data(), buf.size());
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    break;  // EIO: the child is gone and everything was read
  }
  double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
  wait_child(std::get<pid_t>(spawned));
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
    return write_flood(std::strtoull(argv[2], nullptr, 10));
  size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const size_t total = mib << 20;
  const std::string exe = self_exe();

  size_t plain_bytes = 0;
  double plain_secs = plain_read(exe, total, plain_bytes);

  Runtime runtime(2, 2);
  auto sessions = std::make_shared<TerminalSessions>();
  BenchApp app(runtime);
  long rss_before = status_kib("VmRSS");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // start the peak count afresh
  }
  PtySpawnRequest r;
  r.session_id = "bench";
  r.sessions = sessions;
  r.program = exe;
  r.args = {"--write", std::to_string(total)};
  r.cols = 120;
  r.rows = 24;
  auto t0 = clock_type::now();
  if (auto err = spawn_pty_session(app, r)) {
    std::fprintf(stderr, "spawn failed: %s\n", err->c_str());
    return 1;
  }
  {
    std::unique_lock lock(app.sink.mutex);
    app.sink.cv.wait(lock, [&] { return app.sink.done; });
  }
  double session_secs = std::chrono::duration<double>(app.sink.done_at - t0).count();
  long peak = status_kib("VmHWM");

  double plain_rate = plain_bytes / plain_secs / (1 << 20);
  double session_rate = app.sink.bytes.load() / session_secs / (1 << 20);
  std::printf("child output:        %zu MiB (%zu bytes through the terminal)\n", mib, plain_bytes);
  std::printf("plain read:          %.1f MiB/s (%.2f s)\n", plain_rate, plain_secs);
  std::printf("to the event sink:   %.1f MiB/s (%.2f s, %zu bytes in %zu batches)\n", session_rate,
              session_secs, app.sink.bytes.load(), app.sink.batches.load());
  std::printf("ratio sink / plain:  %.2f\n", session_rate / plain_rate);
  std::printf("memory: %.1f MiB resident before, peak %.1f MiB during the session\n",
              rss_before / 1024.0, peak / 1024.0);
  std::fflush(stdout);
  _exit(0);  // the runtime's threads need no orderly end here
}
