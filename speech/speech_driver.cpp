// The link to the resident speech driver: binding through the multiplex interrupt,
// and every driver call as a store into the data area, a far call with the call
// code in AL, and for codes 0 and 6 a copy of the second text buffer back out.
// All addresses are far addresses resolved in the one emulated address space.
#include "speech/speech_driver.h"

#include <algorithm>

#include "platform/cpu.h"
#include "platform/program_records.h"
#include "protocol/driver_block.h"

namespace speech {
using protocol::kVoiceWordsAt;

SpeechDriverLink speechDriverLink;

namespace {

using platform::FarPtr;

using protocol::CallCode;
using protocol::kMaxTextLength;
using protocol::kTextBuffer1;
using protocol::kTextBuffer2;
using protocol::kVoiceWordsAt;

bool Bound() { return speechDriverLink.entrySegment != 0; }

FarPtr DataArea(uint16_t at) {
  return FarPtr{speechDriverLink.dataSegment,
                static_cast<uint16_t>(speechDriverLink.dataOffset + at)};
}

void StoreWord(uint16_t at, uint16_t value) { platform::WriteWord(DataArea(at), value); }

// Characters up to the NUL or the most a buffer holds, then the count in the length byte;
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

uint16_t CallDriver(CallCode code) {
  platform::Registers regs;
  regs.set_al(static_cast<uint8_t>(code));
  platform::FarCall(FarPtr{speechDriverLink.entrySegment, speechDriverLink.entryOffset}, regs);
  return regs.ax;
}

void StoreFourWords(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  StoreWord(kVoiceWordsAt + 2, w1);
  StoreWord(kVoiceWordsAt + 4, w2);
  StoreWord(kVoiceWordsAt + 6, w3);
  StoreWord(kVoiceWordsAt + 8, w4);
}

}  // namespace

int16_t BindSpeechDriver() {
  if (Bound()) return 1;

  platform::Registers vector;
  vector.ax = 0x352F;  // Get Interrupt Vector of INT 2Fh
  platform::Interrupt(0x21, vector);
  if (vector.es == 0) return 0;

  platform::Registers presence;
  presence.ax = protocol::kPresenceCall;
  platform::Interrupt(0x2F, presence);
  if (presence.ax != 0) return 0;

  FarPtr info{presence.es, presence.bx};
  uint16_t entry_offset = platform::ReadWord(platform::Offset(info, protocol::kInfoEntryOffsetAt));
  uint16_t entry_segment =
      platform::ReadWord(platform::Offset(info, protocol::kInfoEntrySegmentAt));
  // An entry point in segment zero would leave the link unbound while binding
  // reported success; such an information block is no driver.
  if (entry_segment == 0) return 0;

  speechDriverLink = SpeechDriverLink{entry_offset, entry_segment,
                                      static_cast<uint16_t>(presence.bx + protocol::kInfoBlockSize),
                                      entry_segment};
  const VoiceSettings start;
  SetVoice(start.leading0, start.leading1, start.volume, start.pitch, start.speed);
  return 1;
}

void SpeakString(FarPtr text) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer1);
  CallDriver(CallCode::kSpeak);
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
  StoreWord(kVoiceWordsAt, leading0);
  StoreFourWords(leading1, volume, pitch, speed);
  CallDriver(CallCode::kSetVoice);
}

uint16_t DriverCall0(FarPtr input, DriverText& output, uint16_t word) {
  if (!Bound()) return 0;
  StoreWord(protocol::kCode0WordAt, word);
  TextIntoBuffer(input, kTextBuffer1);
  uint16_t result = CallDriver(CallCode::kTranscribeWithWord);
  SecondBufferIntoText(output);
  return result;
}

void DriverCall3(FarPtr a, FarPtr b) {
  if (!Bound()) return;
  TextIntoBuffer(a, kTextBuffer1);
  TextIntoBuffer(b, kTextBuffer2);
  CallDriver(CallCode::kCode3);
}

void DriverCall4(uint16_t word) {
  if (!Bound()) return;
  StoreWord(protocol::kCode4WordAt, word);
  CallDriver(CallCode::kCode4);
}

void DriverCall5(FarPtr text) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer1);
  CallDriver(CallCode::kChooseVoice);
}

uint16_t DriverCall6(FarPtr input, DriverText& output) {
  if (!Bound()) return 0;
  TextIntoBuffer(input, kTextBuffer1);
  uint16_t result = CallDriver(CallCode::kTranscribe);
  SecondBufferIntoText(output);
  return result;
}

void DriverCall8(FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer2);
  StoreFourWords(w1, w2, w3, w4);
  CallDriver(CallCode::kCode8);
}

void DriverCall9(FarPtr text, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  if (!Bound()) return;
  TextIntoBuffer(text, kTextBuffer2);
  StoreFourWords(w1, w2, w3, w4);
  CallDriver(CallCode::kCode9);
}

uint16_t MultiplexCallFBFF() {
  if (!Bound()) return 0xFFFF;
  platform::Registers regs;
  regs.ax = protocol::kVersionCall;
  platform::Interrupt(0x2F, regs);
  return regs.ax;
}

}  // namespace speech

void platform::ResetSpeechLink() { speech::speechDriverLink = speech::SpeechDriverLink{}; }
