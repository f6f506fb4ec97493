// Refusals are logged at a bounded rate: the first few of each cause in an
// interval as they come, the rest summed up once the interval is over.
#include "common/refusal_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;

struct Logged {
  std::vector<std::string> lines;
  RefusalLog log;
  Logged(std::size_t burst, Clock::duration interval)
      : log(burst, interval, [this](std::string_view l) { lines.emplace_back(l); }) {}
};

TEST(RefusalLogTest, EachCauseWritesItsFirstLinesThenOneSummaryPerInterval) {
  Logged out(3, 60s);
  const Clock::time_point t0{};
  // A flood of one cause, with a few lines of another in between.
  std::vector<bool> owed;
  for (int i = 0; i < 1000; ++i) {
    owed.push_back(out.log.refused("no token", "line " + std::to_string(i), t0 + i * 10ms));
    if (i % 100 == 0) out.log.refused("too long", "long " + std::to_string(i), t0 + i * 10ms);
  }
  EXPECT_EQ(owed[0] || owed[1] || owed[2], false);
  EXPECT_TRUE(owed[3]) << "the first line held back asks for a summary";
  EXPECT_EQ(std::count(owed.begin(), owed.end(), true), 1);
  // Before the interval is over nothing more is written.
  out.log.flush(t0 + 59s);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"line 0", "long 0", "line 1", "line 2", "long 100",
                                                 "long 200"}));
  out.lines.clear();
  out.log.flush(t0 + 60s);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"997 refused (no token) in the last 60 s",
                                                 "7 refused (too long) in the last 60 s"}));
  // Closed intervals are not summed up twice; a new interval starts afresh.
  out.lines.clear();
  out.log.flush(t0 + 600s);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_FALSE(out.log.refused("no token", "again", t0 + 601s));
  EXPECT_EQ(out.lines, std::vector<std::string>{"again"});
}

TEST(RefusalLogTest, AnIntervalWithinItsBurstOwesNoSummary) {
  Logged out(2, 1500ms);
  const Clock::time_point t0{};
  EXPECT_FALSE(out.log.refused("c", "a", t0));
  EXPECT_FALSE(out.log.refused("c", "b", t0 + 1s));
  out.log.flush(t0 + 10s);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a", "b"}));
  // A later refusal closes what is over before it counts: its own interval
  // starts with it, and short intervals show their fraction.
  out.lines.clear();
  for (int i = 0; i < 5; ++i) out.log.refused("c", "x" + std::to_string(i), t0 + 20s);
  out.log.refused("c", "late", t0 + 21500ms);
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"x0", "x1", "3 refused (c) in the last 1.5 s", "late"}));
}

}  // namespace
}  // namespace zorvik
