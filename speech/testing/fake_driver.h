// An in-process resident driver for tests: answers the presence call through its own
// INT 2Fh routine with an information block at E:offset whose entry point lies in
// segment S, and records every far call with the data area as the driver saw it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/address_space.h"
#include "platform/cpu.h"

namespace speech::testing {

struct FakeDriverLayout {
  platform::FarPtr multiplex{0xC800, 0x0000};  // where the INT 2Fh vector will point
  uint16_t infoSegment = 0xD000;               // E: what the presence call gives in ES
  uint16_t infoOffset = 0x0100;                // BX
  platform::FarPtr entry{0xD000, 0x0000};      // S:offset, stored at info block +4/+6
  uint16_t presenceAnswer = 0x0000;            // AX after INT 2Fh with AX = FBFBh
  uint16_t fbffAnswer = 0x5342;                // AX after INT 2Fh with AX = FBFFh
};

struct DriverCall {
  uint8_t code = 0;
  std::string text1;    // first text buffer, by its length byte
  std::string text2;    // second text buffer, by its length byte
  uint16_t words[7]{};  // 200h..20Ch: leading0, leading1, volume, pitch, speed, arg0, arg4
};

class FakeDriver {
 public:
  explicit FakeDriver(FakeDriverLayout layout = {});
  // Points INT 2Fh at the driver's multiplex routine.
  void Install();

  // The data area as the driver sees it: S:(info offset + 20h).
  platform::LinearAddress DataArea() const;

  FakeDriverLayout layout;
  int presenceCalls = 0;
  int multiplexFBFFCalls = 0;
  std::vector<DriverCall> calls;
  // Runs during each far call after it is recorded; its result goes back in AX.
  std::function<uint16_t(const DriverCall&)> onCall;
};

}  // namespace speech::testing
