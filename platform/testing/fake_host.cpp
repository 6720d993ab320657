// The scripted host for tests.
#include "platform/testing/fake_host.h"

#include "platform/address_space.h"
#include "platform/cpu.h"
#include "platform/keyboard.h"
#include "platform/program_records.h"
#include "platform/video.h"

namespace platform::testing {

FakeHost::FakeHost() {
  ResetAddressSpace();
  ResetRoutines();
  InstallDos();
  ResetKeyboard();
  SetCursorPosition(1, 1);
  SetCursorVisible(true);
  ResetProgramRecords();
  SetHost(this);
}

FakeHost::~FakeHost() {
  ResetProgramRecords();  // as the end of a run would leave them: no link, no connection
  SetHost(nullptr);
}

void FakeHost::Type(std::string_view text) {
  for (char c : text) pendingKeys.push_back(KeyWordFor(c));
}

void FakeHost::PumpInput(int timeout_ms) {
  if (timeout_ms < 0 && pendingKeys.empty() && KeyRingEmpty()) {
    if (keysWhenWaiting.empty()) throw KeysExhausted{};
    pendingKeys = std::move(keysWhenWaiting);
    keysWhenWaiting.clear();
  }
  while (!pendingKeys.empty() && StoreKey(pendingKeys.front())) pendingKeys.pop_front();
}

bool FakeHost::ReadStdinLine(std::string& line) {
  line.clear();
  if (stdinLines.empty()) return false;
  line = stdinLines.front();
  stdinLines.pop_front();
  return true;
}

bool FakeHost::PollStdinByte(uint8_t& byte) {
  if (stdinBytes.empty()) return false;
  byte = stdinBytes.front();
  stdinBytes.pop_front();
  return true;
}

void FakeHost::SleepUntilMicros(uint64_t when) {
  if (when > nowUs) {
    sleptUs += when - nowUs;
    nowUs = when;
  }
}

uint16_t KeyWordFor(char c) {
  // Scan codes of the US keyboard for the characters a test types.
  static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                     "\\zxcvbnm,./"};
  static const int first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
  static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                        "|ZXCVBNM<>?"};
  auto ch = static_cast<uint8_t>(c);
  if (c == ' ') return 0x3920;
  if (c == '\r') return 0x1C0D;
  if (c == '\t') return 0x0F09;
  if (c == 27) return 0x011B;
  if (c == 8) return 0x0E08;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; rows[r][i]; ++i) {
      if (rows[r][i] == c || shifted[r][i] == c)
        return static_cast<uint16_t>(((first_scan[r] + i) << 8) | ch);
    }
  }
  return ch;  // a character without a key of its own, as typed with Alt+digits
}

}  // namespace platform::testing
