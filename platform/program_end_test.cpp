// The ends of a run: the fatal error report's exact text, where it goes, the key
// wait of a failed run, the end after a break, the end work and a failure on the
// way out.
#include "platform/program_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/testing/fake_host.h"
#include "platform/testing/screen_text.h"
#include "platform/video.h"

namespace platform {
namespace {

using testing::FakeHost;
using testing::ProgramExit;
using testing::RowText;

// Each test installs a FakeHost, runs one of the program's ends through ExitStatusOf, and then
// checks the status, the redirected bytes or the screen rows. The host's Exit is expected to throw
// ProgramExit, which unwinds the end so that the test process lives on and can start another.
// Registered end work stays in its list for the rest of the process, so it also runs in ends that
// later tests start.
template <typename End>
int ExitStatusOf(End end) {
  try {
    end();
  } catch (const ProgramExit& e) {
    return e.status;
  }
  ADD_FAILURE() << "the end returned";
  // No test expects -2, so the caller's comparison fails as well.
  return -2;
}

std::string Address(int line) {
  char text[16];
  std::snprintf(text, sizeof text, "04FF:%04X", line);  // a platform/ file not listed
  return text;
}

TEST(FatalErrorTest, ReportLineForEachNumber) {
  struct Case {
    int number;
    const char* what;
  };
  // Both ends of every printable range are here, with numbers from the gaps between them, such as
  // 60 between 59 and 61.
  const Case cases[] = {
      {2, "Error 02 occurred"},           {5, "Error 05 occurred"},   {7, "Error 07 occurred"},
      {9, "Error 09 occurred"},           {11, "Error 11 occurred"},  {13, "Error 13 occurred"},
      {14, "Error 14 occurred"},          {16, "Error 16 occurred"},  {19, "Error 19 occurred"},
      {20, "Error 20 occurred"},          {24, "Error 24 occurred"},  {25, "Error 25 occurred"},
      {27, "Error 27 occurred"},          {40, "Error 40 occurred"},  {50, "Error 50 occurred"},
      {59, "Error 59 occurred"},          {61, "Error 61 occurred"},  {64, "Error 64 occurred"},
      {67, "Error 67 occurred"},          {76, "Error 76 occurred"},  {80, "Error 80 occurred"},
      {0, "Unprintable error"},           {1, "Unprintable error"},   {8, "Unprintable error"},
      {12, "Unprintable error"},          {15, "Unprintable error"},  {17, "Unprintable error"},
      {18, "Unprintable error"},          {21, "Unprintable error"},  {26, "Unprintable error"},
      {28, "Unprintable error"},          {39, "Unprintable error"},  {41, "Unprintable error"},
      {49, "Unprintable error"},          {60, "Unprintable error"},  {65, "Unprintable error"},
      {66, "Unprintable error"},          {77, "Unprintable error"},  {79, "Unprintable error"},
      {81, "Unprintable error"},          {255, "Unprintable error"}, {-2, "Unprintable error"},
      {kInternalError, "Internal error"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.stdoutIsConsole = false;
    // The report carries the line where FatalError is called, so that call must stay on the very
    // next line.
    int line = __LINE__ + 1;
    EXPECT_EQ(ExitStatusOf([&] { FatalError(c.number); }), 255) << c.number;
    EXPECT_EQ(host.stdoutBytes, std::string("\r\n") + c.what +
                                    " in line 0 of module SPEAK    at address " + Address(line) +
                                    "\r\n")
        << c.number;
  }
}

TEST(FatalErrorTest, OnTheConsoleTheReportIsShownAndAKeyAwaited) {
  FakeHost host;
  // From row 3, the report's leading line end puts its text on row 4. Its closing line end and the
  // one before the prompt leave row 5 blank and put the prompt on row 6.
  SetCursorPosition(3, 5);
  host.Type("q");  // typed before the report: thrown away
  // This key is handed over only when a pump must wait with nothing pending, so the flush before
  // the prompt's wait cannot discard it.
  host.keysWhenWaiting.push_back(0x1C0D);
  int line = __LINE__ + 1;
  EXPECT_EQ(ExitStatusOf([] { FatalError(62); }), 255);
  EXPECT_EQ(host.stdoutBytes, "");
  EXPECT_EQ(RowText(4),
            "Error 62 occurred in line 0 of module SPEAK    at address " + Address(line));
  EXPECT_EQ(RowText(5), "");
  EXPECT_EQ(RowText(6), "Hit any key to return to system");
  EXPECT_EQ(CursorPosition().row, 7);
  EXPECT_EQ(CursorPosition().column, 1);
  EXPECT_GT(host.sleptUs, 0u);  // the short pause before the keyboard is emptied
  EXPECT_EQ(host.discards, 2);
  EXPECT_TRUE(host.pendingKeys.empty());
}

TEST(FatalErrorTest, NoKeyWaitWhenInputIsRedirected) {
  FakeHost host;
  // Redirected input alone drops the prompt, pause and wait; where the report goes depends only on
  // standard output.
  host.stdinIsConsole = false;
  SetCursorPosition(1, 1);
  EXPECT_EQ(ExitStatusOf([] { FatalError(5); }), 255);
  EXPECT_EQ(RowText(2).substr(0, 17), "Error 05 occurred");
  EXPECT_EQ(RowText(3), "");
  EXPECT_EQ(host.sleptUs, 0u);
}

TEST(EndAfterBreakTest, KeyWaitWithoutReportAndStatusZero) {
  FakeHost host;
  SetCursorPosition(10, 20);
  host.keysWhenWaiting.push_back(0x1E61);
  EXPECT_EQ(ExitStatusOf([] { EndAfterBreak(); }), 0);
  EXPECT_EQ(RowText(11), "Hit any key to return to system");
  EXPECT_EQ(CursorPosition().row, 12);

  // Built while the first host is still alive, this one resets the machine and becomes the current
  // host.
  FakeHost redirected;
  redirected.stdoutIsConsole = false;
  EXPECT_EQ(ExitStatusOf([] { EndAfterBreak(); }), 0);
  EXPECT_EQ(redirected.stdoutBytes, "");
}

// End work is a plain function pointer, so its lambdas cannot capture and must reach the test
// through globals.
std::vector<int> end_work_done;
// The work that reads this flag cannot be unregistered; while the flag is false it does nothing in
// other ends.
bool fail_during_end = false;

TEST(EndProgramTest, RunsTheEndWorkInReverseOrderOnceEachAndPrintsNothing) {
  FakeHost host;
  end_work_done.clear();
  AtProgramEnd([] { end_work_done.push_back(1); });
  AtProgramEnd([] { end_work_done.push_back(2); });
  // One lambda converts to the same function pointer both times, so AtProgramEnd finds it already
  // listed and adds nothing.
  auto third = [] { end_work_done.push_back(3); };
  AtProgramEnd(third);
  AtProgramEnd(third);
  EXPECT_EQ(ExitStatusOf([] { EndProgram(); }), 0);
  EXPECT_EQ(end_work_done, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(host.stdoutBytes, "");
  EXPECT_EQ(RowText(1), "");
  // A second end can start because unwinding from the first set the ending status back to -1.
  EXPECT_EQ(ExitStatusOf([] { EndProgram(7); }), 7);
}

TEST(EndProgramTest, AFailureOnTheWayOutEndsAtOnceWithTheFailureStatus) {
  FakeHost host;
  host.stdoutIsConsole = false;
  AtProgramEnd([] {
    if (fail_during_end) FatalError(5);
  });
  fail_during_end = true;
  // The end work calls FatalError while status 0 is already under way, so it exits with 255 before
  // writing a report.
  EXPECT_EQ(ExitStatusOf([] { EndProgram(0); }), 255);
  EXPECT_EQ(host.stdoutBytes, "");  // no second report from inside the end
  // The report is written only after the end work, so a failure there leaves even the first error
  // unreported.
  EXPECT_EQ(ExitStatusOf([] { FatalError(62); }), 255);
  EXPECT_EQ(host.stdoutBytes, "");
  fail_during_end = false;
  EXPECT_EQ(ExitStatusOf([] { FatalError(62); }), 255);  // the guard is down again
  EXPECT_NE(host.stdoutBytes.find("Error 62"), std::string::npos);
}

}  // namespace
}  // namespace platform
