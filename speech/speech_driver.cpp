// The link to the resident speech driver: binding through the multiplex interrupt,
// and every driver call as a store into the data area, a far call with the call
// code in AL, and for codes 0 and 6 a copy of the second text buffer back out.
// All addresses are far addresses resolved in the one emulated address space.
#include "speech/speech_driver.h"

#include <algorithm>

#include "platform/cpu.h"

namespace speech {

SpeechDriverLink speechDriverLink;

namespace {

using platform::FarPtr;

// Places in the driver's data area.
constexpr uint16_t kTextBuffer1 = 0x000;
constexpr uint16_t kTextBuffer2 = 0x100;
constexpr uint16_t kVoiceWords = 0x200;  // five words: leading 0, leading 1, volume, pitch, speed
constexpr uint16_t kCode0Word = 0x20A;
constexpr uint16_t kCode4Word = 0x20C;
constexpr uint16_t kMaxTextLength = 255;

constexpr uint16_t kPresenceCall = 0xFBFB;
constexpr uint16_t kMultiplexFBFF = 0xFBFF;

bool Bound() { return speechDriverLink.entrySegment != 0; }

FarPtr DataArea(uint16_t at) {
  return FarPtr{speechDriverLink.dataSegment,
                static_cast<uint16_t>(speechDriverLink.dataOffset + at)};
}

void StoreWord(uint16_t at, uint16_t value) { platform::WriteWord(DataArea(at), value); }

// Characters up to the NUL or 255 of them, then the count in the length byte;
// nothing past the copied characters is touched.
void TextIntoBuffer(FarPtr text, uint16_t buffer) {
  uint16_t n = 0;
  while (n < kMaxTextLength) {
    uint8_t c = platform::ReadByte(platform::Offset(text, n));
    if (c == 0) break;
    platform::WriteByte(DataArea(static_cast<uint16_t>(buffer + 1 + n)), c);
    ++n;
  }
  platform::WriteByte(DataArea(buffer), static_cast<uint8_t>(n));
}

// The second text buffer's n characters and a NUL: n + 1 bytes, at most 256.
void SecondBufferIntoText(DriverText& output) {
  uint8_t n = platform::ReadByte(DataArea(kTextBuffer2));
  for (uint16_t i = 0; i < n; ++i)
    output[i] = platform::ReadByte(DataArea(static_cast<uint16_t>(kTextBuffer2 + 1 + i)));
  output[n] = 0;
}

uint16_t CallDriver(uint8_t code) {
  platform::Registers regs;
  regs.set_al(code);
  platform::FarCall(FarPtr{speechDriverLink.entrySegment, speechDriverLink.entryOffset}, regs);
  return regs.ax;
}

void StoreFourWords(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  StoreWord(kVoiceWords + 2, w1);
  StoreWord(kVoiceWords + 4, w2);
  StoreWord(kVoiceWords + 6, w3);
  StoreWord(kVoiceWords + 8, w4);
}

}  // namespace

int16_t BindSpeechDriver() {
  if (Bound()) return 1;

  platform::Registers vector;
  vector.ax = 0x352F;  // Get Interrupt Vector of INT 2Fh
  platform::Interrupt(0x21, vector);
  if (vector.es == 0) return 0;

  platform::Registers presence;
  presence.ax = kPresenceCall;
  platform::Interrupt(0x2F, presence);
  if (presence.ax != 0) return 0;

  FarPtr info{presence.es, presence.bx};
  uint16_t entry_offset = platform::ReadWord(platform::Offset(info, 4));
  uint16_t entry_segment = platform::ReadWord(platform::Offset(info, 6));
  // An entry point in segment zero would leave the link unbound while binding
  // reported success; such an information block is no driver.
  if (entry_segment == 0) return 0;

  speechDriverLink = SpeechDriverLink{entry_offset, entry_segment,
                                      static_cast<uint16_t>(presence.bx + 0x20), entry_segment};
  SetVoice(0, 0, 5, 5, 5);
  return 1;
}

void SpeakString(FarPtr text) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer1);
  CallDriver(7);
}

void SpeakText(std::string_view text) {
  if (!Bound()) return;
  uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size(), kMaxTextLength));
  for (uint16_t i = 0; i < n; ++i)
    platform::WriteByte(platform::Offset(kSpeakTextBuffer, i), static_cast<uint8_t>(text[i]));
  platform::WriteByte(platform::Offset(kSpeakTextBuffer, n), 0);
  SpeakString(kSpeakTextBuffer);
}

void SetVoice(uint16_t leading0, uint16_t leading1, uint16_t volume, uint16_t pitch,
              uint16_t speed) {
  if (!Bound()) return;
  StoreWord(kVoiceWords, leading0);
  StoreFourWords(leading1, volume, pitch, speed);
  CallDriver(2);
}

uint16_t DriverCall0(FarPtr input, DriverText& output, uint16_t word) {
  if (!Bound()) return 0;
  StoreWord(kCode0Word, word);
  TextIntoBuffer(input, kTextBuffer1);
  uint16_t result = CallDriver(0);
  SecondBufferIntoText(output);
  return result;
}

void DriverCall3(FarPtr a, FarPtr b) {
  if (!Bound()) return;
  TextIntoBuffer(a, kTextBuffer1);
  TextIntoBuffer(b, kTextBuffer2);
  CallDriver(3);
}

void DriverCall4(uint16_t word) {
  if (!Bound()) return;
  StoreWord(kCode4Word, word);
  CallDriver(4);
}

void DriverCall5(FarPtr text) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer1);
  CallDriver(5);
}

uint16_t DriverCall6(FarPtr input, DriverText& output) {
  if (!Bound()) return 0;
  TextIntoBuffer(input, kTextBuffer1);
  uint16_t result = CallDriver(6);
  SecondBufferIntoText(output);
  return result;
}

void DriverCall8(FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer2);
  StoreFourWords(w1, w2, w3, w4);
  CallDriver(8);
}

void DriverCall9(FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer2);
  StoreFourWords(w1, w2, w3, w4);
  CallDriver(9);
}

uint16_t MultiplexCallFBFF() {
  if (!Bound()) return 0xFFFF;
  platform::Registers regs;
  regs.ax = kMultiplexFBFF;
  platform::Interrupt(0x2F, regs);
  return regs.ax;
}

void ResetSpeechDriverLink() { speechDriverLink = SpeechDriverLink{}; }

}  // namespace speech
