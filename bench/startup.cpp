// Start-up time: from starting zorvik-cli to its window being shown after the
// page's first paint (the page asks for it with show_main_window), against a
// bare WebKitGTK window with a small page started and timed the same way
// (bench/support/bare_window.cpp). The two run in interleaved rounds, their
// order alternating, so a busy machine weighs on both alike. Prints each
// median and the ratio.
//   startup [ROUNDS]   (needs DISPLAY; scripts/run-benchmarks uses Xvfb)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Program {
  const char* label;
  std::string exe;
  const char* title;  // the name of the window that counts as shown
  std::vector<double> ms;
};

bool has_title(Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  bool match = XFetchName(dpy, w, &name) && name && std::strcmp(name, title) == 0;
  if (name) XFree(name);
  return match;
}

// Removes a run's HOME. The program's web process may still be closing its
// storage files for a moment after the program has ended (a file then
// vanishes during the removal): try again instead of failing the benchmark.
void remove_home(const std::string& home) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!ec) return;
    usleep(20000);
  }
  std::fprintf(stderr, "startup: could not remove %s\n", home.c_str());
}

// Starts `p` in a fresh HOME and returns the time until its window is mapped.
std::optional<double> time_start(Display* dpy, const Program& p) {
  char tmpl[] = "/tmp/zorvik-bench-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  std::vector<std::string> env_store = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                        "NO_AT_BRIDGE=1", "SHELL=/bin/sh"};
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_DATA_HOME=", 0) == 0 ||
        kv.rfind("SHELL=", 0) == 0)
      continue;
    env_store.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = p.exe;
  char* args[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "startup: cannot start %s: %s\n", exe.c_str(), std::strerror(rc));
    remove_home(home);
    return std::nullopt;
  }
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && has_title(dpy, ev.xmap.window, p.title)) shown = true;
    }
    if (!shown) usleep(1000);
  }
  double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  remove_home(home);
  if (!shown) return std::nullopt;
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* build_env = std::getenv("ZORVIK_BUILD_DIR");
  std::string build = build_env ? build_env : "build";
  Program app{"zorvik-cli", build + "/zorvik-cli", "Zorvik CLI", {}};
  Program bare{"bare window", build + "/bench-support/bare_window", "Zorvik Bare Reference", {}};
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "startup: no X display (run under xvfb-run)\n");
    return 1;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  for (int i = 0; i < rounds; ++i) {
    Program* order[2] = {&app, &bare};
    if (i % 2) std::swap(order[0], order[1]);
    for (Program* p : order) {
      auto ms = time_start(dpy, *p);
      if (!ms) {
        std::fprintf(stderr, "startup: round %d: the %s was never shown\n", i + 1, p->label);
        continue;
      }
      p->ms.push_back(*ms);
      std::printf("round %d: %-11s %.1f ms\n", i + 1, p->label, *ms);
    }
  }
  if (app.ms.empty() || bare.ms.empty()) return 1;
  for (const Program* p : {&app, &bare})
    std::printf("%-11s to window shown: median %.1f ms over %zu runs (min %.1f, max %.1f)\n",
                p->label, median(p->ms), p->ms.size(),
                *std::min_element(p->ms.begin(), p->ms.end()),
                *std::max_element(p->ms.begin(), p->ms.end()));
  std::printf("start-up ratio zorvik-cli / bare window: %.2fx\n", median(app.ms) / median(bare.ms));
  return 0;
}
