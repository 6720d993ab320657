// The reader's flow on a fake host with an in-process driver: the refusal, the
// question printed and spoken, "Bye Bye", the not-found loop, a wildcard name,
// "Redo from start", a break, and a found file handed to the reading loop.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/reader_state.h"
#include "platform/keyboard.h"
#include "platform/psp.h"
#include "platform/testing/fake_host.h"
#include "platform/testing/screen_text.h"
#include "platform/video.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using platform::testing::FakeHost;
using platform::testing::ProgramExit;

// Each key is one word, the character in the low byte and the scan code in the high byte: kEnter
// carries 0Dh, kCtrlC 03h, and kLeft 0 because an arrow key has no character.
constexpr uint16_t kEnter = 0x1C0D, kLeft = 0x4B00, kCtrlC = 0x2E03;

constexpr auto& Row = platform::testing::RowText;

// Runs the reader to its end; the exit status.
int RunToEnd() {
  // RunReader is [[noreturn]], so nothing follows the try block: on the fake host the program's
  // end arrives as a ProgramExit, and the catch is the way out.
  try {
    RunReader();
  } catch (const ProgramExit& e) {
    return e.status;
  }
}

// Keys must be queued before Run, which comes back only when the program has ended; a test calls
// StartWith, then Press, then Run, then checks the screen and the speech.
class RunReaderTest : public ::testing::Test {
 protected:
  void StartWith(std::vector<const char*> arguments, bool driver = true) {
    // The program's name goes in front, as in argv: {"/q"} is stored as two arguments.
    arguments.insert(arguments.begin(), "talkron");
    platform::StoreCommandTail(static_cast<int>(arguments.size()), arguments.data());
    // Left uninstalled, the driver cannot be bound, and RunReader takes the refusal.
    if (driver) driver_.Install();
  }
  void Press(std::string_view text) { host_.Type(text); }
  // Takes the key word as it is, for keys that no text can express, such as kLeft.
  void Press(uint16_t key) { host_.pendingKeys.push_back(key); }

  int Run() { return RunToEnd(); }

  const std::vector<std::string>& Spoken() const { return driver_.spoken; }

  FakeHost host_;
  speech::testing::RecordingDriver driver_;
};

TEST_F(RunReaderTest, RefusesWithoutTheDriverInQuietMode) {
  platform::SetCursorPosition(4, 1);
  // A mark above the cursor: the title's flight would erase row 3, so its survival shows that
  // quiet mode skipped the title.
  platform::WriteCell(3, 1, {'$', 7});
  StartWith({"/q"}, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(readerState.quiet, 1);
  EXPECT_EQ(readerState.driverBound, 0);
  EXPECT_EQ(Row(3), "$");  // the screen is not cleared
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "You must load SBTALKER to run this program.");
  EXPECT_EQ(Row(6), "");
  // From row 4, the empty line leads to row 5, the refusal's line to row 6 and the last empty line
  // to row 7.
  EXPECT_EQ(platform::CursorPosition().row, 7);
  EXPECT_EQ(host_.bells, 1);
  EXPECT_EQ(host_.stdoutBytes, "");
}

TEST_F(RunReaderTest, RefusesAfterTheTitleOnRow16) {
  StartWith({}, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(readerState.quiet, 0);
  // The title leaves the cursor on row 15, and the refusal starts with an empty line.
  EXPECT_EQ(Row(16), "You must load SBTALKER to run this program.");
  EXPECT_EQ(host_.bells, 1);
}

TEST_F(RunReaderTest, AnEmptyAnswerSaysByeBye) {
  StartWith({"/Q"});
  // Blanks alone count as an empty answer.
  Press("   ");
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file:");
  EXPECT_EQ(Row(2), "Bye Bye");
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Enter the Name of the Text file: ", "Bye Bye"}));
  ASSERT_FALSE(driver_.calls.empty());
  // RunReader sets volume, pitch and speed to 5 before it binds the driver, so the first call
  // already carries them.
  const uint16_t* words = driver_.calls.front().words;
  EXPECT_EQ(std::vector<uint16_t>(words, words + 5), (std::vector<uint16_t>{0, 0, 5, 5, 5}));
}

// An answer that names no file is reported and asked again; two items are redone
// without a word. After each, an empty answer ends the run.
TEST(RunReaderTable, AnswersThatNameNoFileAreAskedAgain) {
  test_support::TempDir dir("startup");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // reader looks for it.
  std::ofstream(dir / "a.txt") << "text\r\n";
  const std::string pattern = dir / "*.txt";
  const std::string question = "Enter the Name of the Text file: ";
  struct Case {
    std::string answer;
    std::vector<std::string> rows;  // rows 1 to 5; none when the answer's length varies
    std::vector<std::string> spoken;
  };
  // In the last case the comma makes two items. The question is neither printed nor spoken again,
  // so row 4 holds just the empty second answer.
  const Case cases[] = {
      {"nothing.txt",
       {question + "nothing.txt", "I can not find nothing.txt.", "Please... Try again.",
        "Enter the Name of the Text file:", "Bye Bye"},
       {question, "I can not find nothing.txt.", "Please... Try again.", question, "Bye Bye"}},
      // A wildcard name is not found even when it matches a file.
      {pattern,
       {},
       {question, "I can not find " + pattern + ".", "Please... Try again.", question, "Bye Bye"}},
      {"a,b", {question + "a,b", "", "Redo from start", "", "Bye Bye"}, {question, "Bye Bye"}},
  };
  for (const Case& c : cases) {
    // A new host and driver for each case, so that no keys, screen rows or spoken texts carry
    // over.
    FakeHost host;
    speech::testing::RecordingDriver driver;
    const char* arguments[] = {"talkron", "/Q"};
    platform::StoreCommandTail(2, arguments);
    driver.Install();
    host.Type(c.answer);
    host.pendingKeys.push_back(kEnter);
    // The first Enter ends the answer under test; this one is the empty answer that follows.
    host.pendingKeys.push_back(kEnter);
    EXPECT_EQ(RunToEnd(), 0) << c.answer;
    for (size_t row = 0; row < c.rows.size(); ++row)
      EXPECT_EQ(Row(static_cast<int>(row) + 1), c.rows[row]) << c.answer;
    EXPECT_EQ(driver.spoken, c.spoken) << c.answer;
    EXPECT_EQ(readerState.testResult, 0) << c.answer;
  }
}

TEST_F(RunReaderTest, CtrlCWhileTypingBreaksAfterTheTypedText) {
  StartWith({"/Q"});
  Press("abc");
  // Moves the cursor back onto the "c"; the break text must still come after "abc", not over its
  // last letter.
  Press(kLeft);
  Press(kCtrlC);
  Press("more keys that the break throws away");
  // Held back until the program waits for a key: queued with the others, this Enter would be
  // thrown away by the break.
  host_.keysWhenWaiting.push_back(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file: abc*Break*");
  EXPECT_EQ(Row(2), "Hit any key to return to system");
  EXPECT_TRUE(host_.pendingKeys.empty());
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Enter the Name of the Text file: "}));
}

TEST_F(RunReaderTest, CtrlBreakPressedDuringTheTitleBreaksTheAnswer) {
  StartWith({});
  // The zero word stands for Ctrl-Break. It is queued before the run, and the title reads no keys,
  // so it is still there when the answer is read.
  Press(0x0000);
  host_.keysWhenWaiting.push_back(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(15), "Enter the Name of the Text file: *Break*");
  EXPECT_EQ(Row(16), "Hit any key to return to system");
}

TEST_F(RunReaderTest, AFoundFileIsReadAloud) {
  test_support::TempDir dir("startup");
  std::ofstream(dir / "one.txt") << "Hello there\r\n";
  StartWith({"/Q"});
  Press(dir / "one.txt");
  // One answer is enough: ReadFileAloud ends the program after the last line, so the loop in
  // RunReader never comes round to a second question.
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(readerState.testResult, 1);
  EXPECT_EQ(Spoken(),
            (std::vector<std::string>{"Enter the Name of the Text file: ", "Hello there"}));
}

}  // namespace
}  // namespace app
