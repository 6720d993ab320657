// A host for tests: keys and standard input are scripted, output and bells are
// recorded, the clock is virtual, and Exit throws ProgramExit instead of ending the
// process. Installing one also resets the machine (memory, routines, keyboard, DOS)
// and the program's records (platform/program_records.h); so does its end.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/host.h"

namespace platform::testing {

struct ProgramExit {
  int status;
};

// Thrown when the program waits for a key that the script does not hold.
struct KeysExhausted {};

class FakeHost : public Host {
 public:
  FakeHost();  // resets the machine and the program's records, and installs itself
  ~FakeHost() override;

  // Keys waiting "at the keyboard"; moved into the ring by PumpInput as on a terminal.
  std::deque<uint16_t> pendingKeys;
  // Keys a person presses only once the program waits for one: they become pending
  // when a waiting pump finds nothing else, so an emptying of the keyboard before
  // the wait cannot throw them away.
  std::deque<uint16_t> keysWhenWaiting;
  int discards = 0;
  std::string stdoutBytes;
  std::deque<std::string> stdinLines;  // used when stdinIsConsole is false
  std::deque<uint8_t> stdinBytes;      // bytes for PollStdinByte
  bool stdinIsConsole = true;
  bool stdoutIsConsole = true;
  int bells = 0;
  int flushes = 0;
  uint64_t nowUs = 0;
  uint64_t sleptUs = 0;
  // Each look at the clock moves it on this far: time that passes while the program
  // works without waiting (0: the clock moves only in waits).
  uint64_t clockStepUs = 0;
  // WaitReadable on a real descriptor: how long it waits for it in real time before
  // the virtual clock jumps to the end of the wait (a peer silent that long is
  // silent for the whole wait), and how many waits found the time up.
  int realWaitMs = 2000;
  int waitsTimedOut = 0;

  void Type(std::string_view text);  // pending keys for plain characters

  void Flush() override { ++flushes; }
  void Bell() override { ++bells; }
  void PumpInput(int timeout_ms) override;
  void DiscardInput() override {
    ++discards;
    pendingKeys.clear();
  }
  bool interruptSignalEndsRun = false;
  void SetInterruptSignalEndsRun(bool ends) override { interruptSignalEndsRun = ends; }
  bool StdinIsConsole() override { return stdinIsConsole; }
  bool StdoutIsConsole() override { return stdoutIsConsole; }
  void WriteStdout(std::string_view bytes) override { stdoutBytes.append(bytes); }
  bool ReadStdinLine(std::string& line) override;
  bool PollStdinByte(uint8_t& byte) override;
  uint64_t NowMicros() override { return nowUs += clockStepUs; }
  void SleepUntilMicros(uint64_t when) override;
  // Pending keys arrive in the ring during the wait, as typed while it lasts.
  bool WaitReadable(int fd, uint64_t until_us) override;
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }
};

// The BIOS key word that a plain character key gives (scan code from the US layout).
uint16_t KeyWordFor(char c);

}  // namespace platform::testing
