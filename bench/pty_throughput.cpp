// How fast terminal output reaches the page: a child writes 256 MiB into its
// pseudo-terminal; the bytes that arrive at the event sink as
// "mird-terminal-output" per second are compared with a plain read of the
// same child's output from a pseudo-terminal, in the same run. Also prints
// the CPU time this process spends per MiB on each path (the writing child's
// own time left out) and the peak memory while the session carries the flood.
//
//   pty_throughput [MiB]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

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

// CPU seconds (user and system) this process has used so far, all threads.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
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

struct Round {
  double secs = 0;
  double cpu = 0;  // this process's CPU seconds
  size_t bytes = 0;
  size_t batches = 0;
  double rate() const { return bytes / secs / (1 << 20); }
};

Round plain_round(const std::string& exe, size_t total) {
  Round r;
  double cpu0 = process_cpu_seconds();
  r.secs = plain_read(exe, total, r.bytes);
  r.cpu = process_cpu_seconds() - cpu0;
  return r;
}

Round session_round(BenchApp& app, const std::shared_ptr<TerminalSessions>& sessions,
                    const std::string& exe, size_t total, const std::string& id) {
  {
    std::lock_guard lock(app.sink.mutex);
    app.sink.done = false;
  }
  app.sink.bytes = 0;
  app.sink.batches = 0;
  PtySpawnRequest req;
  req.session_id = id;
  req.sessions = sessions;
  req.program = exe;
  req.args = {"--write", std::to_string(total)};
  req.cols = 120;
  req.rows = 24;
  double cpu0 = process_cpu_seconds();
  auto t0 = clock_type::now();
  if (auto err = spawn_pty_session(app, req)) {
    std::fprintf(stderr, "spawn failed: %s\n", err->c_str());
    std::exit(1);
  }
  {
    std::unique_lock lock(app.sink.mutex);
    app.sink.cv.wait(lock, [&] { return app.sink.done; });
  }
  Round r;
  r.secs = std::chrono::duration<double>(app.sink.done_at - t0).count();
  r.cpu = process_cpu_seconds() - cpu0;
  r.bytes = app.sink.bytes.load();
  r.batches = app.sink.batches.load();
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
    return write_flood(std::strtoull(argv[2], nullptr, 10));
  size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  // The two paths take turns, a fifth of the flood each time, so that a busy
  // stretch of the machine falls on both; the ratio is the median round's.
  constexpr int kRounds = 5;
  const size_t per_round = (mib << 20) / kRounds;
  const std::string exe = self_exe();

  Runtime runtime(2, 2);
  auto sessions = std::make_shared<TerminalSessions>();
  BenchApp app(runtime);
  long rss_before = status_kib("VmRSS");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // start the peak count afresh
  }
  std::vector<Round> plain, session;
  std::vector<double> ratios;
  for (int i = 0; i < kRounds; ++i) {
    plain.push_back(plain_round(exe, per_round));
    session.push_back(session_round(app, sessions, exe, per_round, "bench-" + std::to_string(i)));
    ratios.push_back(session.back().rate() / plain.back().rate());
  }
  long peak = status_kib("VmHWM");

  auto total = [](const std::vector<Round>& rounds, auto field) {
    double sum = 0;
    for (const auto& r : rounds) sum += static_cast<double>(r.*field);
    return sum;
  };
  auto rates = [](const std::vector<Round>& rounds) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.rate());
    return v;
  };
  const double plain_mib = total(plain, &Round::bytes) / (1 << 20);
  const double session_mib = total(session, &Round::bytes) / (1 << 20);
  std::printf(
      "child output:        %zu MiB in %d rounds per path (%.0f MiB through the terminal)\n", mib,
      kRounds, plain_mib);
  std::printf("plain read:          %.1f MiB/s (median round)\n", median(rates(plain)));
  std::printf("to the event sink:   %.1f MiB/s (median round; %.0f MiB in %.0f batches)\n",
              median(rates(session)), session_mib, total(session, &Round::batches));
  std::printf("ratio sink / plain:  %.2f (median round; rounds", median(ratios));
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf(")\n");
  std::printf("CPU per MiB:         %.1f ms plain read, %.1f ms to the event sink\n",
              total(plain, &Round::cpu) * 1000 / plain_mib,
              total(session, &Round::cpu) * 1000 / session_mib);
  std::printf("memory: %.1f MiB resident before, peak %.1f MiB during the sessions\n",
              rss_before / 1024.0, peak / 1024.0);
  std::fflush(stdout);
  _exit(0);  // the runtime's threads need no orderly end here
}
