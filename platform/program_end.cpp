// The ends of a run: the regular end, the end after a break and the fatal error
// report. Each runs the end work (files closed, the screen's last state) first, so
// the report and the key prompt follow the screen's final cursor; then the host puts
// the terminal back and the process ends.
#include "platform/program_end.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/teletype.h"

namespace platform {
namespace {

std::vector<void (*)()>& EndWork() {
  static std::vector<void (*)()> work;
  return work;
}

// The status of the end under way; -1 while the run goes on. A failure on the way
// out ends the process at once instead of starting another end.
int ending_status = -1;

struct EndUnderWay {
  explicit EndUnderWay(int status) { ending_status = status; }
  ~EndUnderWay() { ending_status = -1; }  // reached only where Exit returns by throwing
};

// The host's Exit never comes back; should one ever do, the process still ends.
[[noreturn]] void HostExit(int status) {
  CurrentHost().Exit(status);
  std::abort();
}

void RunEndWork() {
  auto& work = EndWork();
  for (auto it = work.rbegin(); it != work.rend(); ++it) (*it)();
}

// DOS direct console output: the console shows it by teletype, a redirected
// standard output takes the bytes.
void WriteConsole(std::string_view bytes) {
  Host& host = CurrentHost();
  if (host.StdoutIsConsole()) {
    TeletypeOutput(bytes);
    host.Flush();
  } else {
    host.WriteStdout(bytes);
  }
}

// The end of a failed run, when a person sits at the console.
void AwaitKeyToReturn() {
  Host& host = CurrentHost();
  if (!host.StdinIsConsole() || !host.StdoutIsConsole()) return;
  WriteConsole("\r\nHit any key to return to system");
  host.Flush();
  host.SleepUntilMicros(host.NowMicros() + 500'000);
  FlushKeyboard();
  WaitKey();
  FlushKeyboard();
  WriteConsole("\r\n");
}

// The report numbers that have a meaning of their own, and so print as "Error NN
// occurred"; a number between them means nothing and prints as "Unprintable error".
// By group: 2-20 failures of a statement or a value (kValueOutOfRange, kOutOfMemory,
// kTextTooLong among them), 24-27 a device (kDeviceFault), 50-64 a file and its
// reading (kBadFileNumber to kBadFileName; 60 means nothing), 67-76 files, disks and
// paths (kTooManyFiles to kPathNotFound), and the single numbers 40 and 80.
constexpr bool Printable(int number) {
  constexpr int kRanges[][2] = {{2, 7},   {9, 11},  {13, 14}, {16, 16}, {19, 20}, {24, 25},
                                {27, 27}, {40, 40}, {50, 59}, {61, 64}, {67, 76}, {80, 80}};
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [number](const int(&r)[2]) { return r[0] <= number && number <= r[1]; });
}
// Every failure the program names is reported with its number.
static_assert(Printable(kValueOutOfRange) && Printable(kOutOfMemory) && Printable(kTextTooLong) &&
              Printable(kDeviceFault) && Printable(kBadFileNumber) && Printable(kFileNotFound) &&
              Printable(kFileAlreadyOpen) && Printable(kDeviceIoError) &&
              Printable(kInputPastEnd) && Printable(kBadFileName) && Printable(kTooManyFiles) &&
              Printable(kPermissionDenied) && Printable(kPathFileAccessError) &&
              Printable(kPathNotFound));

// The report's lines: a line end, what failed, where, a line end.
std::string FatalReportText(int number, SourcePlace where, uint16_t module) {
  std::string text = "\r\n";
  char digits[16];
  if (number == kInternalError) {
    text += "Internal error";
  } else if (Printable(number)) {
    std::snprintf(digits, sizeof digits, "%02d", number);
    text += "Error ";
    text += digits;
    text += " occurred";
  } else {
    text += "Unprintable error";
  }
  text += " in ";
  text += "line ";
  text += "0";
  text += " of ";
  text += "module ";
  text += "SPEAK   ";
  text += " at address ";
  std::snprintf(digits, sizeof digits, "%04X:%04X", module,
                static_cast<unsigned>(where.line & 0xFFFF));
  text += digits;
  text += "\r\n";
  return text;
}

}  // namespace

void AtProgramEnd(void (*work)()) {
  auto& all = EndWork();
  if (std::find(all.begin(), all.end(), work) == all.end()) all.push_back(work);
}

void EndProgram(int status) {
  if (ending_status >= 0) HostExit(ending_status);
  EndUnderWay end(status);
  RunEndWork();
  HostExit(status);
}

void EndAfterBreak() {
  if (ending_status >= 0) HostExit(ending_status);
  EndUnderWay end(0);
  RunEndWork();
  AwaitKeyToReturn();
  HostExit(0);
}

void FatalError(int number, SourcePlace where, uint16_t module) {
  if (ending_status >= 0) HostExit(255);
  EndUnderWay end(255);
  RunEndWork();
  WriteConsole(FatalReportText(number, where, module));
  AwaitKeyToReturn();
  HostExit(255);
}

}  // namespace platform
