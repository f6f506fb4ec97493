/*
 * Tests how a pane id splits into its tab part and short part, how a requested id is qualified
 * with the caller's tab, and how clock instants become Unix seconds. Pane ids are split at the
 * first "::pane-" marker. An id without that marker serves as both its own short id and its own
 * tab id. The time tests check clamping before the epoch, and that a steady-clock instant keeps
 * the same wall second between calls.
 */
#include <gtest/gtest.h>

#include "multi_agent_protocol/pane_ids.hpp"

using namespace zorvik;

// Only a lowercase "::pane-" counts as the marker. If it occurs twice, only the first one splits:
// "T::pane-3::pane-4" keeps "pane-3::pane-4" as its short id. An empty prefix gives an empty tab
// id.
TEST(PaneIds, ShortAndTabIdsSplitAtTheFirstMarker) {
  struct Case {
    std::string id, short_id, tab_id;
  };
  const Case cases[] = {
      {"T::pane-3", "pane-3", "T"},
      {"T::split-2", "T::split-2", "T::split-2"},
      {"9b2f6c1e-0d4a-4c55-a3c8-2f1d1c0b7e21", "9b2f6c1e-0d4a-4c55-a3c8-2f1d1c0b7e21",
       "9b2f6c1e-0d4a-4c55-a3c8-2f1d1c0b7e21"},
      {"T::pane-3::pane-4", "pane-3::pane-4", "T"},
      {"::pane-1", "pane-1", ""},
      {"T::Pane-3", "T::Pane-3", "T::Pane-3"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_pane_id(c.id), c.short_id) << c.id;
    EXPECT_EQ(tab_id_of_pane(c.id), c.tab_id) << c.id;
  }
  // The result is the index of the "::" that starts the first marker, here 2.
  EXPECT_EQ(find_pane_marker("ab::pane-1::pane-2"), std::optional<size_t>(2));
  EXPECT_EQ(find_pane_marker("ab::split-1"), std::nullopt);
}

// Only a bare "pane-" followed by optional ASCII digits, or digits alone, gets the caller's tab
// "T::" as a prefix. Leading zeros are kept, and "pane-" with no digits is prefixed too. Ids that
// are already qualified, and any other text, come back unchanged.
TEST(PaneIds, NormalizeInPaneMode) {
  const std::string caller = "T::pane-1";
  struct Case {
    std::string requested, expected;
  };
  const Case cases[] = {
      {"pane-3", "T::pane-3"},
      {"3", "T::pane-3"},
      {"pane-03", "T::pane-03"},
      {"pane-", "T::pane-"},
      {"X::pane-3", "X::pane-3"},
      {"T::split-2", "T::split-2"},
      {"", ""},
      {"Pane-3", "Pane-3"},
      {"pane-3a", "pane-3a"},
      {"pane-3 ", "pane-3 "},
      {"-3", "-3"},
      {"+3", "+3"},
      {"\xEF\xBC\x93", "\xEF\xBC\x93"},  // full-width digit three
      {"pane-\xEF\xBC\x93", "pane-\xEF\xBC\x93"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_pane_id(c.requested, caller), c.expected) << c.requested;
}

// With no caller id, every requested id passes through as is, including bare digits.
TEST(PaneIds, NormalizeInAdminModeKeepsEveryId) {
  for (std::string id : {"pane-3", "3", "T::pane-2", "", "anything"})
    EXPECT_EQ(normalize_pane_id(id, std::nullopt), id);
}

TEST(PaneIds, UnixSeconds) {
  using namespace std::chrono;
  // Instants before the epoch are clamped to 0, not wrapped to a huge unsigned value.
  EXPECT_EQ(unix_secs_of(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(unix_secs_of(system_clock::time_point(milliseconds(-1))), 0u);
  // Milliseconds are cut down to whole seconds: 1700000000999 ms gives 1700000000.
  EXPECT_EQ(unix_secs_of(system_clock::time_point(milliseconds(1700000000999))), 1700000000u);
  uint64_t now = unix_now_secs();
  EXPECT_GT(now, 1700000000u);
}

// A pane silent since one instant reads the same second however its readers'
// calls fall against the clocks' second boundaries; an instant "after now"
// reads now, and one before the epoch reads 0.
TEST(PaneIds, UnixSecondOfASteadyInstantHoldsStillBetweenCalls) {
  using namespace std::chrono;
  // The wall clock at base reads 1700000000.5 s. An instant silent_ms before base therefore maps
  // to 1700000000.5 - silent_ms/1000. For example, 500 ms gives exactly 1700000000, and 501 ms
  // gives 1699999999.999, which is in the second before.
  const steady_clock::time_point base{seconds(5000)};
  const system_clock::time_point wall_base{milliseconds(1700000000500)};
  struct Case {
    int silent_ms;  // how long before `base` the last output fell
    uint64_t second;
  };
  for (const Case& c : {Case{0, 1700000000u}, Case{300, 1700000000u}, Case{500, 1700000000u},
                        Case{501, 1699999999u}, Case{1499, 1699999999u}, Case{1501, 1699999998u}}) {
    const steady_clock::time_point at = base - milliseconds(c.silent_ms);
    for (int step = 0; step < 300; ++step) {
      // Readers call every 7 ms for two seconds, both clocks moving together.
      const auto d = milliseconds(7 * step);
      // Both clocks move by the same d, so the mapped instant, and with it the second, cannot
      // change from one call to the next.
      EXPECT_EQ(unix_secs_at(at, base + d, wall_base + d), c.second)
          << "silent since " << c.silent_ms << " ms before; call " << step;
    }
  }
  // An instant three seconds after the steady "now" reads as now, 1700000000.
  EXPECT_EQ(unix_secs_at(base + seconds(3), base, wall_base), 1700000000u);
  // Sixty years of steady time is about 1.89e9 s, which is more than the 1.7e9 s of wall time. The
  // mapped instant falls before the epoch and clamps to 0.
  EXPECT_EQ(unix_secs_at(steady_clock::time_point{}, base + hours(24 * 365 * 60), wall_base), 0u);
}
