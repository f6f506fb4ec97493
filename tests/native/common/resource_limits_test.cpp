// The descriptor limit is raised from whatever soft limit the program was
// started with to the hard limit.
#include "common/resource_limits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace zorvik;

TEST(ResourceLimitsTest, SoftDescriptorLimitIsRaisedToTheHardLimit) {
  struct rlimit start {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  struct rlimit low = start;
  low.rlim_cur = start.rlim_max < 256 ? start.rlim_max : 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(raise_open_file_limit(), std::nullopt);
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, start.rlim_max);
  EXPECT_EQ(now.rlim_max, start.rlim_max);
  // A second call finds nothing to do.
  EXPECT_EQ(raise_open_file_limit(), std::nullopt);
}
