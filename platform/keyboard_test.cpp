// The BIOS key ring: order, capacity, flushing, and keys held back while it is full.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/address_space.h"
#include "platform/testing/fake_host.h"

namespace platform {
namespace {

TEST(KeyboardTest, KeysComeOutInOrderAndTheRingHoldsFifteen) {
  testing::FakeHost host;
  for (uint16_t k = 1; k <= 20; ++k) host.pendingKeys.push_back(k);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyRingFull());
  EXPECT_EQ(host.pendingKeys.size(), 5u);  // held back, not lost
  for (uint16_t k = 1; k <= 20; ++k) EXPECT_EQ(WaitKey(), k);
  uint16_t key = 0;
  EXPECT_FALSE(TakeKey(key));
  EXPECT_EQ(ReadWord(FarPtr{0x40, 0x1A}), ReadWord(FarPtr{0x40, 0x1C}));
}

TEST(KeyboardTest, FlushEmptiesRingAndWaitingInput) {
  testing::FakeHost host;
  host.Type("abc");
  EXPECT_TRUE(KeyWaiting());
  host.Type("def");
  FlushKeyboard();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_THROW(WaitKey(), testing::KeysExhausted);
}

}  // namespace
}  // namespace platform
