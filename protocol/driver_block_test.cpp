// The block layout that the reader and every driver agree on, pinned to the numbers
// of the driver interface: a change here breaks every driver of the reader's.
#include "protocol/driver_block.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace protocol {
namespace {

TEST(DriverBlock, LayoutOfTheInterface) {
  const std::pair<unsigned, unsigned> places[] = {
      {kPresenceCall, 0xFBFB},  {kVersionCall, 0xFBFF}, {kInfoEntryOffsetAt, 4},
      {kInfoEntrySegmentAt, 6}, {kInfoBlockSize, 0x20}, {kTextBuffer1, 0x000},
      {kTextBuffer2, 0x100},    {kMaxTextLength, 255},  {kVoiceWordsAt, 0x200},
      {kCode0WordAt, 0x20A},    {kCode4WordAt, 0x20C},  {kDataAreaSize, 0x20E},
  };
  for (auto [got, want] : places) EXPECT_EQ(got, want);
  // The voice words end where the argument words begin.
  EXPECT_EQ(kVoiceWordsAt + 2 * kVoiceWordCount, kCode0WordAt);
}

TEST(DriverBlock, CallCodesAreTheValuesInAl) {
  const std::pair<CallCode, int> codes[] = {
      {CallCode::kTranscribeWithWord, 0},
      {CallCode::kSetVoice, 2},
      {CallCode::kCode3, 3},
      {CallCode::kCode4, 4},
      {CallCode::kChooseVoice, 5},
      {CallCode::kTranscribe, 6},
      {CallCode::kSpeak, 7},
      {CallCode::kCode8, 8},
      {CallCode::kCode9, 9},
  };
  for (auto [code, al] : codes) EXPECT_EQ(static_cast<uint8_t>(code), al);
}

}  // namespace
}  // namespace protocol
