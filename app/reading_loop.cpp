// The reading loop: the found file is opened as file 1 and read line by line; each
// line is printed and spoken, then one key is taken without waiting and acted on.
#include "app/reading_loop.h"

#include <cstdint>

#include "app/reader_state.h"
#include "app/speak_line.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/key_words.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"

namespace app {
namespace {

constexpr int kTextFile = 1;

constexpr uint8_t kNul = 0;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCtrlZ = 26;  // the end-of-file mark of a text file
constexpr char kEsc = static_cast<char>(platform::CharacterOf(platform::kEscKey));

struct VoiceKey {
  char key;
  uint16_t speech::VoiceSettings::*setting;
  int step;
};

constexpr VoiceKey kVoiceKeys[] = {
    {'S', &speech::VoiceSettings::speed, +1},  {'s', &speech::VoiceSettings::speed, -1},
    {'V', &speech::VoiceSettings::volume, +1}, {'v', &speech::VoiceSettings::volume, -1},
    {'P', &speech::VoiceSettings::pitch, +1},  {'p', &speech::VoiceSettings::pitch, -1},
};

// A voice key moves its setting one step within the scale and sends all five words, also
// when the setting stood at its bound already. Any other text does nothing.
void ActOnVoiceKey(std::string_view keyText, speech::VoiceSettings& voice) {
  if (keyText.size() != 1) return;
  for (const VoiceKey& row : kVoiceKeys) {
    if (row.key != keyText[0]) continue;
    int value = voice.*row.setting + row.step;
    if (value > speech::kHighestVoiceSetting) value = speech::kHighestVoiceSetting;
    if (value < speech::kLowestVoiceSetting) value = speech::kLowestVoiceSetting;
    voice.*row.setting = static_cast<uint16_t>(value);
    speech::SetVoice(voice.leading0, voice.leading1, voice.volume, voice.pitch, voice.speed);
    return;
  }
}

// While a run of NULs is skipped, the keyboard is looked at this often: an Esc
// ends even a file of NULs without end at once (the Esc key itself is decided 50 ms
// after it comes, so this keeps the whole under 100 ms).
constexpr uint64_t kNulSkipLookEveryUs = 10'000;

void CloseTextFile() { platform::CloseFile(kTextFile); }

// The end of the reading, at the end of the file or on Esc: file 1 closed, status 0.
[[noreturn]] void EndReading() {
  CloseTextFile();
  platform::EndProgram(0);
}

// An Esc in the keyboard ring, behind any other keys; those stay for the key poll.
bool EscWaiting() {
  return platform::CurrentHost().StdinIsConsole() &&
         platform::KeyRingHoldsCharacter(static_cast<uint8_t>(kEsc));
}

// The next byte of the text file without using it up; false at the physical end.
bool PeekTextByte(uint8_t& byte) {
  int failure = platform::PeekFileByte(kTextFile, byte);
  if (failure == platform::kInputPastEnd) return false;
  if (failure) platform::FatalError(failure);
  return true;
}

// Uses up NULs until look_at_us on the host's clock; from then on the keyboard is
// looked at every kNulSkipLookEveryUs of skipping, and an Esc waiting there ends
// the reading. Other keys stay in the ring for the key poll after the line.
void SkipTextNuls(uint64_t& look_at_us) {
  platform::Host& host = platform::CurrentHost();
  int failure = platform::SkipFileNuls(kTextFile, look_at_us);
  if (failure && failure != platform::kInputPastEnd) platform::FatalError(failure);
  const uint64_t now_us = host.NowMicros();
  if (now_us < look_at_us) return;
  if (EscWaiting()) EndReading();
  look_at_us = now_us + kNulSkipLookEveryUs;
}

void SkipTextByte() {
  uint8_t byte = 0;
  if (int failure = platform::ReadFileByte(kTextFile, byte)) platform::FatalError(failure);
}

}  // namespace

bool AtEndOfFile() {
  uint8_t next = 0;
  return !PeekTextByte(next) || next == kCtrlZ;
}

// A line ends at CR, LF, CR LF or LF CR; NULs are dropped; a Ctrl-Z and all after it
// are never read, so the file ends there. An Esc typed while NULs are skipped ends
// the reading there, as it would after the line.
std::string ReadTextLine() {
  if (AtEndOfFile()) platform::FatalError(platform::kInputPastEnd);
  std::string line;
  uint8_t next = 0;
  uint64_t look_at_us = platform::CurrentHost().NowMicros() + kNulSkipLookEveryUs;
  while (PeekTextByte(next) && next != kCtrlZ) {
    if (next == kNul) {  // a run of NULs goes a buffer at a time, in few calls
      SkipTextNuls(look_at_us);
      continue;
    }
    SkipTextByte();
    if (next == kCarriageReturn || next == kLineFeed) {
      uint8_t partner = next == kCarriageReturn ? kLineFeed : kCarriageReturn;
      if (PeekTextByte(next) && next == partner) SkipTextByte();
      break;
    }
    if (line.size() == kLongestText) platform::FatalError(platform::kTextTooLong);
    line.push_back(static_cast<char>(next));
  }
  return line;
}

// One key if one waits, never waiting: a character key as its character, a key
// without one (character code 0, or E0 from the extra cursor keys) as NUL and its
// scan code. When standard input is not the console, one byte of it.
std::string PollKey() {
  platform::Host& host = platform::CurrentHost();
  if (!host.StdinIsConsole()) {
    uint8_t byte = 0;
    if (!host.PollStdinByte(byte)) return {};
    return std::string(1, static_cast<char>(byte));
  }
  uint16_t keyWord = 0;
  if (!platform::TakeKey(keyWord)) return {};
  if (platform::IsExtendedKey(keyWord))
    return std::string{'\0', static_cast<char>(platform::ScanCodeOf(keyWord))};
  return std::string(1, static_cast<char>(platform::CharacterOf(keyWord)));
}

void ReadFileAloud(std::string_view fileName) {
  ReaderState& state = readerState;
  if (state.quiet != 1) screen::SetTextArea(6, 25);
  screen::ClearTextArea();
  platform::AtProgramEnd(CloseTextFile);
  if (int failure = platform::OpenInputFile(kTextFile, fileName)) platform::FatalError(failure);
  platform::CurrentHost().SetInterruptSignalEndsRun(true);  // Ctrl+C and Ctrl+Break stay keys
  // An empty file, or one that starts with Ctrl-Z, ends here as any file ends.
  while (!AtEndOfFile()) {
    state.currentText = ReadTextLine();
    // A long line is spoken in pieces; an Esc typed meanwhile ends the reading
    // between two of them, as it would after the line.
    if (!SpeakLine(state.currentText, EscWaiting)) break;
    state.keyText = PollKey();
    if (state.keyText == std::string_view(&kEsc, 1)) break;
    ActOnVoiceKey(state.keyText, state.voice);
  }
  EndReading();
}

}  // namespace app
