// The private sbtalker fixture: a driver that cannot start is a test failure at
// once, with its exit and its own words, not an unclear failure further on.
#include "tests/support/private_sbtalker.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

namespace test_support {
namespace {

TEST(PrivateSbtalker, AStartThatFailsSaysWhyAndDoesNotWaitOut) {
  PrivateSbtalker driver(SBTALKER_PATH);
  bool started = true;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(started = driver.Start({"--output", "no-such-output"}),
                          "exited with status 1; its output:\nsbtalker:");
  EXPECT_FALSE(started);
  // Well short of the ten seconds a driver that never answers is given.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(PrivateSbtalker, AStartThatWorksAnswers) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start());
  EXPECT_TRUE(driver.Answers());
}

}  // namespace
}  // namespace test_support
