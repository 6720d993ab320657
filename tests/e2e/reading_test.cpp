// Reading a file aloud, run for real: lines in the text area with the banner left
// alone, Esc, a voice key reaching the driver, the title screen, and redirected
// output as CR LF bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/support/private_sbtalker.h"

namespace e2e {
namespace {

using test_support::PrivateSbtalker;

const std::string kTalkron = TALKRON_PATH;
const std::string kQuestion = "Enter the Name of the Text file: ";

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string NumberedLines(int count, const std::string& end) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

size_t CountLogged(const PrivateSbtalker& driver, const std::string& text) {
  size_t n = 0;
  for (const auto& line : driver.LogLines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(ReadingEndToEnd, TitleThenLinesScrollBelowTheBanner) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron, driver.Environment());
  WriteText(session.work_dir() + "/forty.txt", NumberedLines(40, "\r\n"));
  ASSERT_TRUE(session.WaitFor(kQuestion));
  auto rows = session.Rows();
  EXPECT_EQ(rows[2], "       T A L K R O N  Murmlex");
  EXPECT_EQ(rows[6], "Commands:");
  EXPECT_EQ(rows[7], "         V - raise volume");
  EXPECT_EQ(rows[14], kQuestion.substr(0, kQuestion.size() - 1));  // row 15
  session.Type("forty.txt");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  rows = session.Rows();
  EXPECT_EQ(rows[2], "       T A L K R O N  Murmlex");  // rows 1-5 untouched
  EXPECT_EQ(rows[5], "line 22");                        // rows 6-25: the last twenty lines
  EXPECT_EQ(rows[23], "line 40");
  EXPECT_EQ(rows[24], "");
  EXPECT_EQ(CountLogged(driver, "line 40"), 1u);
}

TEST(ReadingEndToEnd, LinuxLineEndsAreReadLineByLine) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  WriteText(session.work_dir() + "/unix.txt", "first\nsecond\nthird\n");
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("unix.txt");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  auto rows = session.Rows();
  EXPECT_EQ(rows[0], "first");  // quiet mode clears the whole screen
  EXPECT_EQ(rows[1], "second");
  EXPECT_EQ(rows[2], "third");
  EXPECT_EQ(CountLogged(driver, "second"), 1u);
}

TEST(ReadingEndToEnd, EscStopsAndAVoiceKeyReachesTheDriver) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null-realtime"}));  // each line lasts as long as its audio
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  WriteText(session.work_dir() + "/long.txt", NumberedLines(200, "\r\n"));
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("long.txt");
  session.Press("Enter");
  ASSERT_TRUE(session.WaitFor("line 2"));
  session.Type("V");
  ASSERT_TRUE(session.WaitFor("line 5"));
  session.Press("Escape");
  EXPECT_EQ(session.WaitExit(3000), 0);
  EXPECT_EQ(CountLogged(driver, "line 200"), 0u);
  bool louder = false;
  for (const auto& line : driver.LogLines())
    louder |=
        line.find("code 2") != std::string::npos && line.find(" 0 0 6 5 5") != std::string::npos;
  EXPECT_TRUE(louder) << "no code 2 call with volume 6 in the driver's log";
}

// A sparse file of 64 GiB of NULs, seconds of reading at memory speed: an Esc
// pressed while it is skipped ends the run within 100 ms, counted from when tmux
// has sent the key until the shell sees talkron end (a lone Esc itself is known
// for one only 50 ms after it comes).
TEST(ReadingEndToEnd, EscEndsAFileOfNulsWithin100Ms) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start({"--output", "null"}));
  TmuxSession session(kTalkron + " /Q; status=$?; date +%s%N > ended_at; exit $status",
                      driver.Environment());
  Shell("truncate -s 64G " + ShellQuote(session.work_dir() + "/nuls.bin"));
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("nuls.bin");
  session.Press("Enter");
  // The screen shows nothing new while the run is skipped (the display is brought
  // up to date before waits), so a second's reading stands for being well into it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_FALSE(session.WaitExit(0)) << "the run of NULs ended before the Esc";
  session.Press("Escape");
  const auto sent = std::chrono::system_clock::now();
  ASSERT_EQ(session.WaitExit(3000), 0);
  long long ended_ns = 0;
  std::ifstream(session.work_dir() + "/ended_at") >> ended_ns;
  const auto sent_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
  const long long took_ms = (ended_ns - sent_ns) / 1'000'000;
  EXPECT_LT(took_ms, 100) << "Esc to the end of the run";
  std::printf("Esc to the end of the run: %lld ms\n", took_ms);
}

TEST(ReadingEndToEnd, RedirectedOutputHoldsTheLinesAsCrLf) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q > out.txt", driver.Environment());
  WriteText(session.work_dir() + "/two.txt", "alpha\nbeta");
  for (int i = 0; i < 200 && driver.LogLines().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  session.Type("two.txt");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  std::ifstream in(session.work_dir() + "/out.txt", std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  EXPECT_NE(out.str().find("\r\nalpha\r\nbeta\r\n"), std::string::npos) << out.str();
}

TEST(ReadingEndToEnd, Utf8NamesAndTextMeetTheCodePage) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  const std::string kE = "\u00e9";
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += kE;
  WriteText(session.work_dir() + "/caf" + kE + ".txt",
            "No\u00ebl est \u00e0 Paris\r\n" + wide + "\r\n5 \u20ac\r\n\u00e9 \u65e5\r\n");
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("caf\u00e8.txt");
  session.Press("Enter");
  ASSERT_TRUE(session.WaitFor("I can not find caf\u00e8.txt."));
  session.Type("caf" + kE + ".txt");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  auto rows = session.Rows();
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += kE;
  EXPECT_EQ(rows[0], "No\u00ebl est \u00e0 Paris");
  EXPECT_EQ(rows[1], eighty);  // wrapped by characters
  EXPECT_EQ(rows[2], kE);
  EXPECT_EQ(rows[3], "5 EUR");  // the C library's stand-in for the euro sign
  // A character with neither glyph nor stand-in: the line's bytes, as the PC shows them.
  EXPECT_EQ(rows[4], "\u251c\u2310 \u00b5\u00f9\u00d1");
  EXPECT_EQ(CountLogged(driver, "No\x89l est \x85 Paris"), 1u);
}

}  // namespace
}  // namespace e2e
