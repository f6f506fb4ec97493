// The line of send_to_pane calls per pane: one turn at a time, in the order
// the calls came, and a caller that gives up never holds up the others.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp_server/send_turns.hpp"

using namespace zorvik;

TEST(McpSendTurns, OneTurnAtATimeInOrder) {
  SendTurns turns;
  std::vector<int> woken;
  auto a = turns.join("T::pane-2", [&] { woken.push_back(1); });
  auto b = turns.join("T::pane-2", [&] { woken.push_back(2); });
  auto c = turns.join("T::pane-2", [&] { woken.push_back(3); });
  auto other = turns.join("T::pane-3", [&] { woken.push_back(9); });
  EXPECT_TRUE(a->granted());
  EXPECT_FALSE(b->granted());
  EXPECT_FALSE(c->granted());
  EXPECT_TRUE(other->granted());  // another pane has a line of its own

  // A caller that stops waiting passes nothing on.
  turns.leave(b);
  EXPECT_TRUE(woken.empty());
  EXPECT_FALSE(c->granted());

  turns.leave(a);
  EXPECT_TRUE(c->granted());
  EXPECT_EQ(woken, std::vector<int>{3});
  turns.leave(a);  // once only
  EXPECT_EQ(woken, std::vector<int>{3});

  turns.leave(c);
  turns.leave(other);
  EXPECT_EQ(turns.waiting("T::pane-2"), 0u);
  auto d = turns.join("T::pane-2", [&] { woken.push_back(4); });
  EXPECT_TRUE(d->granted());
  { SendTurnHold hold(turns, d); }
  EXPECT_EQ(turns.waiting("T::pane-2"), 0u);
}

TEST(McpSendTurns, CallersOnManyThreadsNeverShareATurn) {
  SendTurns turns;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        auto ticket = turns.join("T::pane-1", [&] {
          std::lock_guard lock(m);
          cv.notify_all();
        });
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return ticket->granted(); });
        }
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
        turns.leave(ticket);
      }
      ++done;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), 16);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(turns.waiting("T::pane-1"), 0u);
}
