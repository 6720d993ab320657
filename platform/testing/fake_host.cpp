// The scripted host for tests.
#include "platform/testing/fake_host.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/address_space.h"
#include "platform/cpu.h"
#include "platform/key_words.h"
#include "platform/keyboard.h"
#include "platform/program_records.h"
#include "platform/video.h"

namespace platform::testing {

// Building a FakeHost gives a test a fresh machine and makes this host the current one; destroying
// it resets the records and removes the host. Scripted keys wait in pendingKeys until StoreKey
// accepts them, so a full ring leaves the rest queued in order. Time is virtual and moves forward
// when a sleep or a timed-out wait asks for it.
FakeHost::FakeHost() {
  ResetAddressSpace();
  ResetRoutines();
  InstallDos();
  ResetKeyboard();
  SetCursorPosition(1, 1);
  SetCursorVisible(true);
  SetCursorShape(CursorShape::kStart);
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
  // Only an endless wait with no key anywhere draws on keysWhenWaiting; if that is empty too,
  // throwing keeps the test from hanging.
  if (timeout_ms < 0 && pendingKeys.empty() && KeyRingEmpty()) {
    if (keysWhenWaiting.empty()) throw KeysExhausted{};
    pendingKeys = std::move(keysWhenWaiting);
    // A moved-from container may still hold elements, so clearing it ensures the keys are given
    // only once.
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

bool FakeHost::WaitReadable(int fd, uint64_t until_us) {
  while (!pendingKeys.empty() && StoreKey(pendingKeys.front())) pendingKeys.pop_front();
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    // Rounds up to whole milliseconds, so 1 microsecond left still polls for 1 ms and 2001 for 3,
    // before the cap by realWaitMs.
    uint64_t left_ms = nowUs < until_us ? (until_us - nowUs + 999) / 1000 : 0;
    int n;
    do {  // a signal is no reason to let the virtual time run out
      n = poll(&p, 1, static_cast<int>(std::min<uint64_t>(left_ms, uint64_t(realWaitMs))));
    } while (n < 0 && errno == EINTR);
    // A poll error other than EINTR also returns true here, without moving the virtual clock.
    if (n != 0) return true;
  }
  ++waitsTimedOut;
  SleepUntilMicros(until_us);
  return false;
}

uint16_t KeyWordFor(char c) {
  switch (c) {
    case '\r':
      return kEnterKey;
    case '\t':
      return kTabKey;
    case 27:
      return kEscKey;
    case 8:
      return kBackspaceKey;
    default:
      return UsKeyWord(c);  // without a key of its own: as typed with Alt and digits
  }
}

}  // namespace platform::testing
