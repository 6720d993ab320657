// The reader's start-up and file prompt, run for real: the refusal without a driver,
// the question, "Bye Bye", the not-found loop, "Redo from start", a break, and both
// redirections, each with its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"

namespace e2e {
namespace {

using test_support::PrivateSbtalker;

const std::string kTalkron = TALKRON_PATH;
// The trailing blank belongs to the question. Rows() strips trailing blanks, so a row holding just
// the question is compared with the string less its last character; where typed text follows, or
// in a redirected file, the whole string is used.
const std::string kQuestion = "Enter the Name of the Text file: ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LogHolds(const PrivateSbtalker& driver, const std::string& text) {
  for (const auto& line : driver.LogLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Waits until the driver has been handed the text.
bool WaitForLog(const PrivateSbtalker& driver, const std::string& text) {
  return test_support::WaitFor([&] { return LogHolds(driver, text); });
}

TEST(PromptEndToEnd, RefusesWithoutDriverAfterTheTitle) {
  PrivateSbtalker no_driver{SBTALKER_PATH};  // its runtime directory holds no socket
  TmuxSession session(kTalkron, no_driver.Environment());
  ASSERT_TRUE(session.WaitFor("You must load SBTALKER to run this program."));
  EXPECT_EQ(session.WaitExit(), 0);
  auto rows = session.Rows();
  ASSERT_GE(rows.size(), 16u);
  EXPECT_EQ(rows[15], "You must load SBTALKER to run this program.");  // row 16
  EXPECT_NE(rows[2].find("T A L K R O N"), std::string::npos);
  EXPECT_EQ(rows[6], "Commands:");
}

TEST(PromptEndToEnd, QuietRefusalFollowsTheShellOutput) {
  PrivateSbtalker no_driver{SBTALKER_PATH};
  // Both commands run inside the subshell that TmuxSession puts round its command line. Its status
  // is that of the last command, so WaitExit gives the reader's.
  TmuxSession session("echo before; " + kTalkron + " /q", no_driver.Environment());
  ASSERT_TRUE(session.WaitFor("You must load SBTALKER"));
  EXPECT_EQ(session.WaitExit(), 0);
  auto rows = session.Rows();
  EXPECT_EQ(rows[0], "before");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "You must load SBTALKER to run this program.");
  EXPECT_EQ(session.Screen().find("T A L K R O N"), std::string::npos);
}

TEST(PromptEndToEnd, AQuietStartOnRow25ScrollsTheShellsLinesUp) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  // Thirty lines leave 7 to 30 on rows 1 to 24 and the cursor on row 25.
  TmuxSession session("seq 30; " + kTalkron + " /Q", driver.Environment());
  ASSERT_TRUE(session.WaitFor(kQuestion));
  auto rows = session.Rows();
  // One line has scrolled off: 7 is gone, 8 to 30 are 23 lines on rows 1 to 23, and the question
  // takes row 24.
  EXPECT_EQ(rows[0], "8");
  EXPECT_EQ(rows[22], "30");
  EXPECT_EQ(rows[23], kQuestion.substr(0, kQuestion.size() - 1));
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptEndToEnd, AResizeLeavesNothingFromBefore) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  // Lines wider than the screen, which tmux reflows when the pane grows.
  TmuxSession session("for i in $(seq 30); do printf '%0100d\\n' $i; done; " + kTalkron + " /Q",
                      driver.Environment());
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("abc");
  ASSERT_TRUE(session.WaitFor(kQuestion + "abc"));
  // At 80 columns each 100-digit line takes two rows; at 100 columns it fits one, so tmux joins
  // the halves and rows move until the reader repaints.
  session.Resize(100, 30);
  bool clean = false;
  std::vector<std::string> rows;
  // The repaint comes some time after the resize, so up to 250 looks are taken, 20 ms apart: about
  // five seconds plus the captures.
  for (int i = 0; i < 250 && !clean; ++i) {
    rows = session.Rows();
    // Rows() drops blank rows beyond the 25th, so a size of at most 25 means that rows 26 to 30 of
    // the grown pane are blank. The question must be on row 24 with the typed text kept.
    clean = rows.size() <= 25 && rows[23] == kQuestion + "abc";
    for (const auto& row : rows) clean = clean && row.size() <= 80;
    if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(clean) << session.Screen();
  EXPECT_EQ(rows[0], "");  // repainted whole: the screen holds nothing there
  // Three backspaces remove "abc", so that Enter gives the empty answer that ends the program with
  // status 0.
  session.Press("BSpace");
  session.Press("BSpace");
  session.Press("BSpace");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptEndToEnd, AStartInALargerWindowLeavesNothingOutsideTheScreen) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  // The shell's lines fill a 120x40 window; the reader starts on its last row.
  TmuxSession session("for i in $(seq 39); do printf '%0120d\\n' $i; done; " + kTalkron + " /Q",
                      driver.Environment(), 120, 40);
  ASSERT_TRUE(session.WaitFor(kQuestion));
  const std::vector<std::string> rows = session.Rows();
  for (size_t row = 0; row < rows.size(); ++row) {
    EXPECT_LE(rows[row].size(), 80u) << "row " << row + 1 << ": " << rows[row];
    if (row >= 25) {
      EXPECT_EQ(rows[row], "") << "row " << row + 1;
    }
  }
  // The shell's rows within the screen keep their first 80 columns.
  ASSERT_GE(rows.size(), 24u);
  // Of the 120 digits exactly 80 are left: the row was cut at the screen's edge, neither wrapped
  // nor cleared.
  EXPECT_EQ(rows[0].size(), 80u);
  EXPECT_EQ(rows[0].find_first_not_of("0123456789"), std::string::npos) << rows[0];
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptEndToEnd, InsertModeChangesTheCursorsShape) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q", driver.Environment());
  const std::string output = session.work_dir() + "/pane-output";
  session.RecordOutput(output);
  ASSERT_TRUE(session.WaitFor(kQuestion));
  auto recorded = [&] {
    std::ifstream in(output, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  // Cursor style sequences: 6 asks for a steady bar, 0 for the terminal's default shape.
  const std::string kInsertShape = "\x1b[6 q", kStartShape = "\x1b[0 q";
  session.Type("ab");
  // Left puts the cursor on the b, so the inserted x gives "axb". In overwrite mode it would
  // replace the b and leave "ax", and the wait below would fail.
  session.Press("Left");
  session.Press("IC");  // Insert
  session.Type("x");
  ASSERT_TRUE(session.WaitFor(kQuestion + "axb"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pipe catches up
  const std::string typing = recorded();
  // Fatal, because the next check searches from the last insert shape: were there none, rfind
  // would give npos, and a search from there finds nothing and would pass.
  ASSERT_NE(typing.find(kInsertShape), std::string::npos) << "no insert shape";
  EXPECT_EQ(typing.find(kStartShape, typing.rfind(kInsertShape)), std::string::npos)
      << "the start shape came back while still in insert mode";
  session.Press("Left");  // a cursor key ends insert mode
  ASSERT_TRUE(session.WaitFor(kQuestion + "axb"));
  // The cursor key changes no text, so the recording is polled instead, for about two seconds.
  // Searching from typing.size() keeps an earlier start shape from counting.
  for (int i = 0; i < 100 && recorded().find(kStartShape, typing.size()) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(recorded().find(kStartShape, typing.size()), std::string::npos)
      << "overwrite mode did not bring the start shape back";
  session.Press("IC");
  session.Press("End");
  session.Press("BSpace");
  session.Press("BSpace");
  session.Press("BSpace");
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string all = recorded();
  // Comparing the last positions tells which shape came last, whether a key or the program's end
  // sent it.
  EXPECT_GT(all.rfind(kStartShape), all.rfind(kInsertShape)) << "not the start shape at the end";
}

// A quiet reader with its driver, waiting at the question.
class QuietReader : public ::testing::Test {
 protected:
  // The driver has to run before the reader starts, or the reader would refuse and the question
  // would not come. A fatal failure here makes GoogleTest skip the test body, so the tests use
  // session_ without a null check.
  void SetUp() override {
    ASSERT_TRUE(driver_.Start());
    session_ = std::make_unique<TmuxSession>(kTalkron + " /Q", driver_.Environment());
    ASSERT_TRUE(session_->WaitFor(kQuestion));
  }
  // An empty answer ends the program with "Bye Bye" and status 0.
  void AnswerNothing() {
    session_->Press("Enter");
    ASSERT_TRUE(session_->WaitFor("Bye Bye"));
    EXPECT_EQ(session_->WaitExit(), 0);
  }
  PrivateSbtalker driver_{SBTALKER_PATH};
  // Declared after driver_, so it is destroyed first and the tmux server is told to stop before
  // the driver object goes. It is a pointer because the session is made in SetUp(), after the
  // driver's Start().
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(QuietReader, EmptyAnswerSaysByeBye) {
  // The question has 33 characters, so the cursor waits on row 1, column 34, counted from 1.
  EXPECT_EQ(session_->Cursor(), std::make_pair(1, int(kQuestion.size()) + 1));
  EXPECT_TRUE(session_->CursorVisible());
  AnswerNothing();
  auto rows = session_->Rows();
  EXPECT_EQ(rows[0], kQuestion.substr(0, kQuestion.size() - 1));
  EXPECT_EQ(rows[1], "Bye Bye");
  EXPECT_TRUE(LogHolds(driver_, "Enter the Name of the Text file:"));
  EXPECT_TRUE(LogHolds(driver_, "Bye Bye"));
}

TEST_F(QuietReader, MissingFileIsReportedAndAskedAgain) {
  session_->Type("  nothing.txt  ");
  session_->Press("Enter");
  ASSERT_TRUE(session_->WaitFor("Please... Try again."));
  auto rows = session_->Rows();
  EXPECT_EQ(rows[1], "I can not find nothing.txt.");
  EXPECT_EQ(rows[2], "Please... Try again.");
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[3], kQuestion.substr(0, kQuestion.size() - 1));
  EXPECT_TRUE(LogHolds(driver_, "I can not find nothing.txt."));
  AnswerNothing();
}

TEST_F(QuietReader, TwoItemsAreRedoneFromStart) {
  // The comma makes two items where one name is wanted, so the answer is refused as a whole
  // instead of being looked up as a file called "a,b".
  session_->Type("a,b");
  session_->Press("Enter");
  ASSERT_TRUE(session_->WaitFor("Redo from start"));
  auto rows = session_->Rows();
  EXPECT_EQ(rows[0], kQuestion + "a,b");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "Redo from start");
  AnswerNothing();
}

TEST_F(QuietReader, CtrlCWhileTypingBreaks) {
  session_->Type("abc");
  session_->Press("C-c");
  ASSERT_TRUE(session_->WaitFor(kQuestion + "abc*Break*"));
  ASSERT_TRUE(session_->WaitFor("Hit any key to return to system"));
  // Keys pressed during the short pause before the wait are flushed: press until
  // one is taken.
  std::optional<int> status;
  // Fifty tries of 200 ms give about ten seconds. A surplus key goes to the sleep that keeps the
  // pane open. If no key is taken, status stays empty and the comparison with 0 fails.
  for (int i = 0; i < 50 && !status; ++i) {
    session_->Type("x");
    status = session_->WaitExit(200);
  }
  EXPECT_EQ(status, 0);
}

TEST(PromptEndToEnd, RedirectedOutputGetsCrLfBytes) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  TmuxSession session(kTalkron + " /Q > out.txt", driver.Environment());
  // The question goes to the file, so the screen cannot show when the reader has come this far;
  // the driver's log does.
  ASSERT_TRUE(WaitForLog(driver, "Enter the Name of the Text file:"));
  EXPECT_EQ(session.Screen().find(kQuestion), std::string::npos);  // it went to the file
  session.Press("Enter");
  EXPECT_EQ(session.WaitExit(), 0);
  std::string out = ReadFile(session.work_dir() + "/out.txt");
  EXPECT_EQ(out.rfind(kQuestion, 0), 0u) << out;
  EXPECT_GE(out.size(), 9u);
  EXPECT_EQ(out.substr(out.size() - 9), "Bye Bye\r\n") << out;
}

TEST(PromptEndToEnd, RedirectedInputGivesTheAnswers) {
  PrivateSbtalker driver{SBTALKER_PATH};
  ASSERT_TRUE(driver.Start());
  // Two answers: the name of a missing file, then an empty line, which ends the program. A
  // pipeline's status is that of its last command, so WaitExit gives the reader's.
  TmuxSession session("printf 'nothing.txt\\n\\n' | " + kTalkron + " /Q", driver.Environment());
  ASSERT_TRUE(session.WaitFor("Bye Bye"));
  EXPECT_EQ(session.WaitExit(), 0);
  std::string screen = session.Screen();
  EXPECT_NE(screen.find("I can not find nothing.txt."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Please... Try again."), std::string::npos) << screen;
}

}  // namespace
}  // namespace e2e
