// The in-process driver for tests.
#include "speech/testing/fake_driver.h"

#include "protocol/driver_block.h"

namespace speech::testing {

using platform::FarPtr;
using platform::LinearAddress;

// Plays a resident driver by writing an information block into memory and installing two routines.
// A caller gets the block's address from the multiplex routine, then calls the entry routine,
// which copies the data area into a DriverCall. Both routines capture this object, so it must stay
// in place while they can run.
FakeDriver::FakeDriver(FakeDriverLayout layout_) : layout(layout_) {}

LinearAddress FakeDriver::DataArea() const {
  // The segment is the entry's, not the information block's; the default layout gives D000:0120.
  return platform::ToLinear(FarPtr{
      layout.entry.segment, static_cast<uint16_t>(layout.infoOffset + protocol::kInfoBlockSize)});
}

void FakeDriver::Install() {
  FarPtr info{layout.infoSegment, layout.infoOffset};
  platform::WriteWord(platform::Offset(info, protocol::kInfoEntryOffsetAt), layout.entry.offset);
  platform::WriteWord(platform::Offset(info, protocol::kInfoEntrySegmentAt), layout.entry.segment);

  platform::InstallRoutine(layout.multiplex, [this](platform::Registers& r) {
    // Any other AX value leaves the registers as they came.
    if (r.ax == protocol::kPresenceCall) {
      ++presenceCalls;
      r.ax = layout.presenceAnswer;
      r.es = layout.infoSegment;
      r.bx = layout.infoOffset;
    } else if (r.ax == protocol::kVersionCall) {
      ++multiplexFBFFCalls;
      r.ax = layout.fbffAnswer;
    }
  });
  platform::InstallRoutine(layout.entry, [this](platform::Registers& r) {
    LinearAddress data = DataArea();
    DriverCall call;
    call.code = r.al();
    auto text_at = [](LinearAddress buffer) {
      // The first byte is the length n, the characters follow at +1 to +n; zero gives an empty
      // string.
      std::string text(platform::ReadByte(buffer), '\0');
      for (size_t i = 0; i < text.size(); ++i)
        text[i] =
            static_cast<char>(platform::ReadByte(LinearAddress{buffer.value + 1 + uint32_t(i)}));
      return text;
    };
    call.text1 = text_at(LinearAddress{data.value + protocol::kTextBuffer1});
    call.text2 = text_at(LinearAddress{data.value + protocol::kTextBuffer2});
    for (int i = 0; i < 7; ++i)
      call.words[i] =
          platform::ReadWord(LinearAddress{data.value + protocol::kVoiceWordsAt + uint32_t(2 * i)});
    // Recorded before onCall runs, so the hook finds this call last in calls.
    calls.push_back(call);
    r.ax = onCall ? onCall(calls.back()) : 0;
  });
  platform::SetInterruptVector(0x2F, layout.multiplex);
}

}  // namespace speech::testing
