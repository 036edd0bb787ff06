/*
 * Checks tune_allocator, which takes pointers to a period and an age and returns whether it
 * rewrote them. Only the exact pair 100.0 and 300'000'000 becomes 1000.0 and 1'000'000'000, and a
 * null pointer for either setting leaves both untouched.
 */
#include "shell/page/allocator_tuning.h"

#include <gtest/gtest.h>

#include <cstdint>

using orvix::page::tune_allocator;

TEST(AllocatorTuning, SetsBothOnlyFromWebKitsDefaults) {
  struct Case {
    const char* name;
    double period;
    std::uint64_t age;
    bool tuned;
  };
  const Case cases[] = {
      {"WebKit's defaults", 100.0, 300'000'000, true},
      {"another period", 250.0, 300'000'000, false},
      {"another age", 100.0, 30'000'000, false},
      {"already tuned", 1000.0, 1'000'000'000, false},
      {"neither", 0.0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double period = c.period;
    std::uint64_t age = c.age;
    EXPECT_EQ(tune_allocator(&period, &age), c.tuned);
    // Any untuned case must keep both inputs exactly, so a half match (the right period with
    // another age) writes neither value.
    EXPECT_EQ(period, c.tuned ? 1000.0 : c.period);
    EXPECT_EQ(age, c.tuned ? 1'000'000'000u : c.age);
  }
}

TEST(AllocatorTuning, MissingSettingsChangeNothing) {
  double period = 100.0;
  std::uint64_t age = 300'000'000;
  EXPECT_FALSE(tune_allocator(nullptr, &age));
  EXPECT_FALSE(tune_allocator(&period, nullptr));
  EXPECT_EQ(period, 100.0);
  EXPECT_EQ(age, 300'000'000u);
}
