/*
 * Checks that the server's command table builds and holds 41 rows.
 */
#include "server/dispatcher.hpp"

#include <gtest/gtest.h>
TEST(Placeholder, Builds) {
  EXPECT_EQ(zorvik::command_table().size(), 41u);
}
