// The lane that runs the explorer's commands: one job at a time, in the
// order handed over, surviving a failing job and its own last owner going
// away inside one of its jobs.
#include "runtime/serial_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

TEST(SerialLane, RunsJobsOneAtATimeInTheirOrder) {
  SerialLane lane("[test]");
  std::vector<int> seen;  // touched only by the lane's jobs
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> finished;
  for (int i = 0; i < 200; ++i) {
    lane.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i % 50 == 7) throw std::runtime_error("a failing job");
      seen.push_back(i);
      running.fetch_sub(1);
    });
    if (i % 50 == 7) lane.post([&] { running.fetch_sub(1); });
  }
  lane.post([&] { finished.set_value(); });
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 196u);
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]);
}

TEST(SerialLane, ItsLastOwnerMayLetGoInsideAJob) {
  auto lane = std::make_shared<SerialLane>("[test]");
  std::promise<void> done;
  SerialLane* raw = lane.get();
  raw->post([keep = std::move(lane), &done]() mutable {
    keep.reset();  // the lane's last owner: it goes while this job runs
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace zorvik
