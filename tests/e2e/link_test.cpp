// The reader's link to a real driver that goes away while a file is read: killed,
// unloaded, ended, stopped, or gone at the prompt. A driver that comes back within
// five seconds gets the cut-off line again and the reading goes on; none, and the
// run ends with error 25. Also keys while a line is spoken, and what --unload and
// --status tell about connected readers. The reconnect time goes to the test log.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/support/private_sbtalker.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::PrivateSbtalker;

const std::string kTalkron = TALKRON_PATH;
const std::string kQuestion = "Enter the Name of the Text file: ";

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string NumberedLines(int count, const std::string& words = "") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + words + "\r\n";
  return text;
}

// The texts of the code 7 calls in the log, from line `from` on.
std::vector<std::string> SpokenTexts(const PrivateSbtalker& driver, size_t from = 0) {
  std::vector<std::string> texts;
  std::vector<std::string> lines = driver.LogLines();
  for (size_t i = from; i < lines.size(); ++i) {
    size_t at = lines[i].find(" text ");
    if (lines[i].rfind("code 7 ", 0) == 0 && at != std::string::npos)
      texts.push_back(lines[i].substr(at + 6));
  }
  return texts;
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts a reader in quiet mode on a file of numbered lines, and waits until the
// driver has been handed line `first`.
struct Reading {
  Reading(PrivateSbtalker& driver, int lines, int first, const std::string& words = "")
      : session(kTalkron + " /Q", driver.Environment()) {
    WriteText(session.work_dir() + "/lines.txt", NumberedLines(lines, words));
    EXPECT_TRUE(session.WaitFor(kQuestion));
    session.Type("lines.txt");
    session.Press("Enter");
    std::string wanted = "line " + std::to_string(first) + words;
    EXPECT_TRUE(WaitUntil([&] {
      auto texts = SpokenTexts(driver);
      return std::find(texts.begin(), texts.end(), wanted) != texts.end();
    }));
  }
  TmuxSession session;
};

// The rows of the pane that hold text, in order.
std::vector<std::string> TextRows(TmuxSession& session) {
  std::vector<std::string> rows;
  for (const auto& row : session.Rows())
    if (!row.empty()) rows.push_back(row);
  return rows;
}

TEST(LinkEndToEnd, EscDuringALineEndsTheReadingAfterThatLine) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));  // each line lasts as long as its audio
  const std::string words = " alpha beta gamma delta";
  Reading reading(driver, 10, 3, words);
  reading.session.Press("Escape");  // while line 3 is spoken
  EXPECT_EQ(reading.session.WaitExit(), 0);
  EXPECT_EQ(TextRows(reading.session).back(), "line 3" + words);
  std::vector<std::string> spoken = SpokenTexts(driver);
  EXPECT_EQ(spoken.back(), "line 3" + words);
}

// How the driver goes away while line 3 is spoken, and comes back.
struct RestartCase {
  const char* name;
  std::function<void(PrivateSbtalker&)> goAway;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class DriverRestartTest : public ::testing::TestWithParam<RestartCase> {};

// The reading goes on with the new driver: the cut-off line is spoken again from
// its start, after the voice words, and every later line reaches the driver once.
TEST_P(DriverRestartTest, TheReadingGoesOnWithTheNewDriver) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));
  Reading reading(driver, 8, 3);
  reading.session.Type("V");  // a voice key: volume 6 from line 4 on
  size_t before = driver.LogLines().size();
  std::string cut_off = SpokenTexts(driver).back();
  GetParam().goAway(driver);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  before = std::max(before, driver.LogLines().size());
  Clock::time_point restarted = Clock::now();
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));
  auto listening = std::chrono::duration<double, std::milli>(Clock::now() - restarted);
  ASSERT_TRUE(WaitUntil([&] { return !SpokenTexts(driver, before).empty(); }))
      << reading.session.Screen();
  auto reconnect = std::chrono::duration<double, std::milli>(Clock::now() - restarted);
  // The driver's own start (to its socket) is the floor the reconnect stands on.
  std::printf(
      "reconnect (%s): %.1f ms from starting the new driver to the repeated line; "
      "driver start %.1f ms\n",
      GetParam().name, reconnect.count(), listening.count());
  RecordProperty("reconnect_ms", std::to_string(reconnect.count()));

  EXPECT_EQ(reading.session.WaitExit(20000), 0);
  std::vector<std::string> after = SpokenTexts(driver, before);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), cut_off);
  EXPECT_EQ(after.back(), "line 8");
  std::vector<std::string> lines = driver.LogLines();
  ASSERT_GT(lines.size(), before);
  EXPECT_EQ(lines[before].rfind("code 2 ", 0), 0u) << lines[before];  // the voice words first
  std::vector<std::string> rows = TextRows(reading.session);
  EXPECT_EQ(rows.back(), "line 8");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), cut_off), 1);  // printed once
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverRestartTest,
    ::testing::Values(RestartCase{"Killed", [](PrivateSbtalker& d) { d.Stop(SIGKILL); }},
                      RestartCase{"Ended", [](PrivateSbtalker& d) { d.Stop(); }},
                      RestartCase{"Unloaded",
                                  [](PrivateSbtalker& d) {
                                    std::string said = d.Command({"--unload"}).output;
                                    EXPECT_NE(said.find("1 reader was connected: it waits for a "
                                                        "new driver for 5 seconds"),
                                              std::string::npos)
                                        << said;
                                    EXPECT_TRUE(d.WaitGone());
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The fatal report for error 25, the key it waits for, status 255, the terminal
// restored.
void ExpectDeviceFault(TmuxSession& session, int within_ms) {
  ASSERT_TRUE(session.WaitFor("Error 25 occurred", within_ms)) << session.Screen();
  ASSERT_TRUE(session.WaitFor("Hit any key to return to system"));
  // The keyboard is emptied after a short pause; the key comes after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  session.Type("x");
  EXPECT_EQ(session.WaitExit(), 255);
  EXPECT_TRUE(session.CursorVisible());
}

TEST(LinkEndToEnd, WithNoDriverComingBackTheReadingStopsWithErrorTwentyFive) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));
  Reading reading(driver, 40, 3);
  driver.Stop(SIGKILL);
  ExpectDeviceFault(reading.session, 8000);
  std::vector<std::string> rows = TextRows(reading.session);
  // Nothing was read on past the cut-off line.
  for (const auto& row : rows) EXPECT_EQ(row.find("line 5"), std::string::npos) << row;
}

TEST(LinkEndToEnd, ADriverStoppedForGoodIsNoticedAndTheRunEnds) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));
  Reading reading(driver, 40, 2);
  driver.Signal(SIGSTOP);
  // Five seconds of silence, then five seconds of looking for a driver that answers.
  ExpectDeviceFault(reading.session, 15000);
  driver.Signal(SIGCONT);
}

TEST(LinkEndToEnd, ADriverStoppedForAMomentGoesOnAsIfNothingHappened) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));
  Reading reading(driver, 5, 2);
  driver.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  driver.Signal(SIGCONT);
  EXPECT_EQ(reading.session.WaitExit(20000), 0);
  std::vector<std::string> spoken = SpokenTexts(driver);
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), "line 2"), 1);
  EXPECT_EQ(spoken.back(), "line 5");
}

// Lost while the name is typed: the next call finds a driver again, or ends the run.
TEST(LinkEndToEnd, ADriverRestartedAtThePromptServesTheReading) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  WriteText(session.work_dir() + "/two.txt", "alpha\r\nbeta\r\n");
  ASSERT_TRUE(session.WaitFor(kQuestion));
  driver.Stop(SIGKILL);
  ASSERT_TRUE(driver.Start());
  session.Type("two.txt");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  std::vector<std::string> spoken = SpokenTexts(driver);
  EXPECT_EQ(spoken.back(), "beta");
}

TEST(LinkEndToEnd, ADriverGoneAtThePromptEndsTheRunWithErrorTwentyFive) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  WriteText(session.work_dir() + "/two.txt", "alpha\r\nbeta\r\n");
  ASSERT_TRUE(session.WaitFor(kQuestion));
  driver.Stop(SIGKILL);
  session.Type("two.txt");
  session.Press("Enter");
  ExpectDeviceFault(session, 8000);
}

TEST(LinkEndToEnd, StatusListsTheConnectedReaders) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession first(kTalkron + " /Q", driver.Environment());
  TmuxSession second(kTalkron + " /Q", driver.Environment());
  ASSERT_TRUE(first.WaitFor(kQuestion));
  ASSERT_TRUE(second.WaitFor(kQuestion));
  std::string status = driver.Command({"--status"}).output;
  EXPECT_NE(status.find(", 2 readers\n"), std::string::npos) << status;
  // "  reader pid N since YYYY-MM-DD HH:MM:SS", one line per reader.
  int listed = 0;
  for (size_t at = status.find("\n  reader pid "); at != std::string::npos;
       at = status.find("\n  reader pid ", at + 1)) {
    unsigned pid = 0;
    int date[6] = {};
    int fields = std::sscanf(status.c_str() + at, "\n  reader pid %u since %4d-%2d-%2d %2d:%2d:%2d",
                             &pid, &date[0], &date[1], &date[2], &date[3], &date[4], &date[5]);
    EXPECT_EQ(fields, 7) << status.substr(at);
    listed += fields == 7 && pid > 0;
  }
  EXPECT_EQ(listed, 2) << status;
  std::string unloaded = driver.Command({"--unload"}).output;
  EXPECT_NE(unloaded.find("2 readers were connected: they wait for a new driver"),
            std::string::npos)
      << unloaded;
  EXPECT_TRUE(driver.WaitGone());
}

}  // namespace
}  // namespace e2e
