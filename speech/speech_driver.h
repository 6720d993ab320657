// The link to the resident speech driver: found through the multiplex interrupt
// (INT 2Fh, AX = FBFBh), driven by far calls to its entry point with a call code in
// AL, texts and voice words passed through the driver's data area.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/address_space.h"
#include "protocol/driver_block.h"

namespace speech {

struct SpeechDriverLink {
  uint16_t entryOffset = 0;
  uint16_t entrySegment = 0;  // zero: unbound
  uint16_t dataOffset = 0;
  uint16_t dataSegment = 0;
};

// Global: the program's static record of its one driver, as on the PC, bound once
// at start and used by every call of the run (a test's fake host puts it back to
// unbound, platform/program_records.h).
extern SpeechDriverLink speechDriverLink;

// The steps of the voice words' scale, the driver's (protocol/driver_block.h).
inline constexpr uint16_t kLowestVoiceSetting = protocol::kLowestVoiceStep;
inline constexpr uint16_t kHighestVoiceSetting = protocol::kHighestVoiceStep;
inline constexpr uint16_t kMiddleVoiceSetting = protocol::kMiddleVoiceStep;

struct VoiceSettings {
  uint16_t leading0 = 0;
  uint16_t leading1 = 0;
  uint16_t volume = kMiddleVoiceSetting;
  uint16_t pitch = kMiddleVoiceSetting;
  uint16_t speed = kMiddleVoiceSetting;
};

// The most characters a text buffer of the driver holds; a longer text is cut.
inline constexpr size_t kLongestDriverText = protocol::kMaxTextLength;
// Output text of codes 0 and 6: a text buffer's characters and the terminating NUL.
using DriverText = std::array<uint8_t, kLongestDriverText + 1>;

// SpeakText's 256-byte local buffer: the layer's own place in the reader's program
// area, just above the program segment prefix (0100:0000 to 0100:00FF). The
// layer is single-threaded and SpeakText is not re-entered, so one buffer will do.
inline constexpr platform::FarPtr kSpeakTextBuffer{0x0110, 0x0000};

int16_t BindSpeechDriver();
void SpeakString(platform::FarPtr text);
void SpeakText(std::string_view text);
void SetVoice(uint16_t leading0, uint16_t leading1, uint16_t volume, uint16_t pitch,
              uint16_t speed);
uint16_t DriverCall0(platform::FarPtr input, DriverText& output, uint16_t word);
void DriverCall3(platform::FarPtr a, platform::FarPtr b);
void DriverCall4(uint16_t word);
void DriverCall5(platform::FarPtr text);
uint16_t DriverCall6(platform::FarPtr input, DriverText& output);
void DriverCall8(platform::FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4);
void DriverCall9(platform::FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4);
uint16_t MultiplexCallFBFF();

}  // namespace speech
