// Fifty sessions started and closed leave the descriptor, thread and child
// process counts where they were.
#include <gtest/gtest.h>

#include "support/terminal_test_support.hpp"

using namespace zorvik;
using namespace zorvik::test;

namespace {

struct Counts {
  size_t fds, threads, children;
};
Counts counts() {
  return {open_fd_count(), thread_count(), child_count()};
}
std::string show(const Counts& c) {
  return std::to_string(c.fds) + " descriptors, " + std::to_string(c.threads) + " threads, " +
         std::to_string(c.children) + " children";
}

// Starts `ids` at once, waits for each prompt, then closes them the way
// `how` says and waits for each session's last event.
void run_round(const std::vector<std::string>& ids, const std::string& how) {
  World& w = World::get();
  size_t from = w.app->sink.size();
  std::mutex m;
  std::condition_variable cv;
  size_t answered = 0;
  for (const auto& id : ids) {
    Call c;
    c.name = "mird_terminal_start";
    c.args = start_args(id, std::string("claude"), w.fresh_dir("churn"));
    c.resolve = [&](Outcome o) {
      EXPECT_TRUE(o.ok) << o.error;
      std::lock_guard lock(m);
      ++answered;
      cv.notify_all();
    };
    ASSERT_TRUE(w.dispatcher->dispatch(std::move(c)));
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return answered == ids.size(); }));
  }
  for (const auto& id : ids) ASSERT_TRUE(w.app->sink.wait_output(id, "\u276F ", from)) << id;
  for (const auto& id : ids) {
    if (how == "kill") {
      ASSERT_TRUE(w.call("mird_terminal_kill", Json{{"sessionId", id}}).ok);
    } else {
      ASSERT_TRUE(w.call("mird_terminal_input", Json{{"sessionId", id}, {"data", "exit 0\r"}}).ok);
    }
  }
  for (const auto& id : ids)
    ASSERT_TRUE(w.app->sink.wait_event("mird-terminal-status", id, from)) << id;
}

}  // namespace

TEST(TerminalChurn, FiftySessionsLeaveNothingBehind) {
  World& w = World::get();
  const size_t idle_threads = thread_count();  // the runtime's own
  // Warm up once, so that what the first session opens for good (a cached
  // look-up, a compiled pattern) is part of the baseline.
  run_round({"warm-up"}, "kill");
  Counts before;
  ASSERT_TRUE(eventually([&] {
    before = counts();
    return before.children == 0 && before.threads == idle_threads && !w.has_session("warm-up");
  })) << show(before);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
      ids.push_back("churn-" + std::to_string(round) + "-" + std::to_string(i));
    run_round(ids, round % 2 ? "kill" : "exit");
  }
  Counts after;
  bool settled = eventually([&] {
    after = counts();
    return after.fds == before.fds && after.threads == before.threads && after.children == 0;
  });
  EXPECT_TRUE(settled) << "before: " << show(before) << "; after: " << show(after);
  EXPECT_EQ(w.state->sessions->size(), 0u);
}
