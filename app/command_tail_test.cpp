// The command tail as DOS leaves it in the program segment prefix, and quiet mode.
#include "app/command_tail.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/address_space.h"
#include "platform/psp.h"
#include "platform/testing/fake_host.h"

namespace app {
namespace {

std::string TailOf(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "talkron");
  platform::StoreCommandTail(static_cast<int>(arguments.size()), arguments.data());
  return CommandTail();
}

TEST(CommandTailTest, QuietMarkerTable) {
  struct Case {
    std::vector<const char*> arguments;
    std::string tail;
    bool quiet;
  };
  const Case cases[] = {
      {{}, "", false},
      {{"/q"}, "/Q", true},
      {{" /q"}, "/Q", true},  // a blank of its own before the marker
      {{"/QUIET"}, "/QUIET", true},
      {{"FILE/Q"}, "FILE/Q", true},
      {{"x/q"}, "X/Q", true},
      {{"-Q"}, "-Q", false},
      {{"/", "Q"}, "/ Q", false},
      {{"a", "/Q"}, "A /Q", true},
      {{"\xE4/q"}, "\xE4/Q", true},  // only a to z change case
  };
  platform::testing::FakeHost host;
  for (const Case& c : cases) {
    const std::string tail = TailOf(c.arguments);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(HoldsQuietMarker(tail), c.quiet) << tail;
  }
}

TEST(CommandTailTest, HeldAt127CharactersAndCutAtCrOrNul) {
  platform::testing::FakeHost host;
  const std::string long_argument(200, 'a');
  EXPECT_EQ(TailOf({long_argument.c_str()}), std::string(126, 'A'));  // after its blank

  // A tail as another program might leave it: length byte, text, no CR.
  const platform::FarPtr tail = platform::kCommandTail;
  platform::WriteByte(tail, 200);
  for (uint16_t i = 1; i <= 255; ++i) platform::WriteByte(platform::Offset(tail, i), 'b');
  EXPECT_EQ(CommandTail(), std::string(127, 'B'));

  const char text[] = "  ab\rcd";
  platform::WriteByte(tail, sizeof text - 1);
  for (uint16_t i = 0; i + 1u < sizeof text; ++i)
    platform::WriteByte(platform::Offset(tail, uint16_t(i + 1)), uint8_t(text[i]));
  EXPECT_EQ(CommandTail(), "AB");
  platform::WriteByte(platform::Offset(tail, 4), 0);  // "  a\0..."
  EXPECT_EQ(CommandTail(), "A");
}

}  // namespace
}  // namespace app
