// The seam between the emulated PC and the Linux host: the terminal, standard
// input and output, the clock, the code page of names and text, and the end of the
// process. The machine (memory,
// keyboard ring, video memory) is the same in every run; only the host differs:
// the terminal host in the programs, a fake host in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kLongestInputLine = 255;

class Host {
 public:
  virtual ~Host() = default;

  // Makes the terminal show video memory, the cursor and its visibility now.
  virtual void Flush() {}
  // The console bell.
  virtual void Bell() {}
  // Moves waiting keyboard input into the key ring while it has room. timeout_ms 0
  // never waits; -1 waits until at least one key has been stored.
  virtual void PumpInput(int timeout_ms) { (void)timeout_ms; }
  // Drops keyboard input that waits outside the ring.
  virtual void DiscardInput() {}
  // While the file is read, a SIGINT sent by another process ends the run as
  // SIGTERM does (terminal put back, status 130) instead of standing for Ctrl+Break.
  virtual void SetInterruptSignalEndsRun(bool ends) { (void)ends; }

  // Standard input and output are "the console" when they are the terminal.
  virtual bool StdinIsConsole() { return false; }
  virtual bool StdoutIsConsole() { return false; }
  // Bytes to standard output, as they are (the caller has made the line ends).
  virtual void WriteStdout(std::string_view bytes) { (void)bytes; }
  // One line of standard input without its line end (LF or CR LF), of which at most
  // the first kLongestInputLine characters are kept (the rest is read and dropped:
  // no answer is longer); false at the end of input with nothing read.
  virtual bool ReadStdinLine(std::string& line) {
    line.clear();
    return false;
  }
  // One byte of standard input if one is waiting now; false otherwise.
  virtual bool PollStdinByte(uint8_t& byte) {
    (void)byte;
    return false;
  }

  // Monotonic microseconds, and a wait until such a time (the display is flushed
  // before by the caller when it matters).
  virtual uint64_t NowMicros() = 0;
  virtual void SleepUntilMicros(uint64_t when) = 0;
  // Waits until the descriptor fd has something to read (or has hung up), or until
  // the monotonic time until_us; true when fd is ready. fd -1 waits for the time
  // alone. As the PC's keyboard interrupt fills the key ring while a program waits,
  // a host with a keyboard takes its input meanwhile (the far calls to the driver
  // wait here). The default waits on fd alone.
  virtual bool WaitReadable(int fd, uint64_t until_us);

  // Where the PC's code page 437 meets the host's characters: file names typed on the
  // PC are looked up under the host's names, and text read from a file may reach the
  // program in code page 437. The defaults pass every byte unchanged.
  // The host's name for a name typed on the PC.
  virtual std::string PcNameToHost(std::string_view pc) { return std::string(pc); }
  // The PC's form of host text, or nothing to keep its bytes as they are.
  virtual std::optional<std::string> HostTextToPc(std::string_view host) {
    (void)host;
    return std::nullopt;
  }

  // Puts the terminal back as it was found and ends the process.
  [[noreturn]] virtual void Exit(int status) = 0;
};

Host& CurrentHost();
// The host stays owned by the caller; nullptr puts the inert default back.
void SetHost(Host* host);

}  // namespace platform
