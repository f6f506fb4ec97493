// Start-up time: from starting zorvik-cli to its window being shown after the
// page's first paint (the page asks for it with show_main_window). Runs the
// executable several times on the current X display and prints the median.
//   startup [RUNS]     (needs DISPLAY; scripts/run-benchmarks uses Xvfb)
#include <X11/Xlib.h>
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
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

static bool is_app_window(Display* dpy, Window w) {
  char* name = nullptr;
  bool match = XFetchName(dpy, w, &name) && name && std::strcmp(name, "Zorvik CLI") == 0;
  if (name) XFree(name);
  return match;
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const char* build = std::getenv("ZORVIK_BUILD_DIR");
  std::string exe = std::string(build ? build : "build") + "/zorvik-cli";
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "startup: no X display (run under xvfb-run)\n");
    return 1;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    char tmpl[] = "/tmp/zorvik-bench-home-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::string home_env = "HOME=" + home;
    std::vector<std::string> env_store = {home_env, "XDG_DATA_HOME=" + home + "/data",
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
    char* args[] = {exe.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", 0x1 /*O_WRONLY*/, 0);
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, envp.data()) != 0) {
      std::perror("startup: spawn");
      return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && is_app_window(dpy, ev.xmap.window)) shown = true;
      }
      if (!shown) usleep(1000);
    }
    double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    fs::remove_all(home);
    if (!shown) {
      std::fprintf(stderr, "startup: run %d: the window was never shown\n", i + 1);
      continue;
    }
    ms.push_back(elapsed);
    std::printf("run %d: %.1f ms\n", i + 1, elapsed);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("startup to show_main_window: median %.1f ms over %zu runs (min %.1f, max %.1f)\n",
              ms[ms.size() / 2], ms.size(), ms.front(), ms.back());
  return 0;
}
