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
#include "platform/video.h"
#include "speech/speech_driver.h"
#include "speech/testing/fake_driver.h"

namespace app {
namespace {

using platform::testing::FakeHost;
using platform::testing::ProgramExit;

constexpr uint16_t kEnter = 0x1C0D, kLeft = 0x4B00, kCtrlC = 0x2E03;

std::string Row(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column)
    text += static_cast<char>(platform::ReadCell(row, column).character);
  return text.substr(0, text.find_last_not_of(std::string(" \0", 2)) + 1);
}

class RunReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { speech::ResetSpeechDriverLink(); }
  void TearDown() override { speech::ResetSpeechDriverLink(); }

  void StartWith(std::vector<const char*> arguments, bool driver = true) {
    arguments.insert(arguments.begin(), "talkron");
    platform::StoreCommandTail(static_cast<int>(arguments.size()), arguments.data());
    if (driver) driver_.Install();
  }
  void Press(std::string_view text) { host_.Type(text); }
  void Press(uint16_t key) { host_.pendingKeys.push_back(key); }

  int Run() {
    try {
      RunReader();
    } catch (const ProgramExit& e) {
      return e.status;
    }
  }

  std::vector<std::string> Spoken() const {
    std::vector<std::string> texts;
    for (const auto& call : driver_.calls)
      if (call.code == 7) texts.push_back(call.text1);
    return texts;
  }

  FakeHost host_;
  speech::testing::FakeDriver driver_;
};

TEST_F(RunReaderTest, RefusesWithoutTheDriverInQuietMode) {
  platform::SetCursorPosition(4, 1);
  platform::WriteCell(3, 1, {'$', 7});
  StartWith({"/q"}, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(readerState.quiet, 1);
  EXPECT_EQ(readerState.driverBound, 0);
  EXPECT_EQ(Row(3), "$");  // the screen is not cleared
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "You must load SBTALKER to run this program.");
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(platform::CursorPosition().row, 7);
  EXPECT_EQ(host_.bells, 1);
  EXPECT_EQ(host_.stdoutBytes, "");
}

TEST_F(RunReaderTest, RefusesAfterTheTitleOnRow16) {
  StartWith({}, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(readerState.quiet, 0);
  EXPECT_EQ(Row(16), "You must load SBTALKER to run this program.");
  EXPECT_EQ(host_.bells, 1);
}

TEST_F(RunReaderTest, AnEmptyAnswerSaysByeBye) {
  StartWith({"/Q"});
  Press("   ");
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file:");
  EXPECT_EQ(Row(2), "Bye Bye");
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Enter the Name of the Text file: ", "Bye Bye"}));
  ASSERT_FALSE(driver_.calls.empty());
  const uint16_t* words = driver_.calls.front().words;
  EXPECT_EQ(std::vector<uint16_t>(words, words + 5), (std::vector<uint16_t>{0, 0, 5, 5, 5}));
}

TEST_F(RunReaderTest, AMissingFileIsReportedAloudAndAskedAgain) {
  StartWith({"/Q"});
  Press("nothing.txt");
  Press(kEnter);
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file: nothing.txt");
  EXPECT_EQ(Row(2), "I can not find nothing.txt.");
  EXPECT_EQ(Row(3), "Please... Try again.");
  EXPECT_EQ(Row(4), "Enter the Name of the Text file:");
  EXPECT_EQ(Row(5), "Bye Bye");
  EXPECT_EQ(Spoken(), (std::vector<std::string>{
                          "Enter the Name of the Text file: ", "I can not find nothing.txt.",
                          "Please... Try again.", "Enter the Name of the Text file: ", "Bye Bye"}));
}

TEST_F(RunReaderTest, AWildcardNameIsNotFoundEvenWhenItMatches) {
  const auto dir = std::filesystem::temp_directory_path() / ("startup_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << "text\r\n";
  const std::string pattern = dir.string() + "/*.txt";
  StartWith({"/Q"});
  Press(pattern);
  Press(kEnter);
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  std::filesystem::remove_all(dir);
  const std::vector<std::string> spoken = Spoken();
  ASSERT_EQ(spoken.size(), 5u);
  EXPECT_EQ(spoken[1], "I can not find " + pattern + ".");
  EXPECT_EQ(spoken[2], "Please... Try again.");
  EXPECT_EQ(readerState.testResult, 0);
}

TEST_F(RunReaderTest, TwoItemsAreRedoneWithoutAskingAgain) {
  StartWith({"/Q"});
  Press("a,b");
  Press(kEnter);
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file: a,b");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Redo from start");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "Bye Bye");
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Enter the Name of the Text file: ", "Bye Bye"}));
}

TEST_F(RunReaderTest, CtrlCWhileTypingBreaksAfterTheTypedText) {
  StartWith({"/Q"});
  Press("abc");
  Press(kLeft);
  Press(kCtrlC);
  Press("more keys that the break throws away");
  host_.keysWhenWaiting.push_back(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(1), "Enter the Name of the Text file: abc*Break*");
  EXPECT_EQ(Row(2), "Hit any key to return to system");
  EXPECT_TRUE(host_.pendingKeys.empty());
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Enter the Name of the Text file: "}));
}

TEST_F(RunReaderTest, CtrlBreakPressedDuringTheTitleBreaksTheAnswer) {
  StartWith({});
  Press(0x0000);
  host_.keysWhenWaiting.push_back(kEnter);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(15), "Enter the Name of the Text file: *Break*");
  EXPECT_EQ(Row(16), "Hit any key to return to system");
}

TEST_F(RunReaderTest, AFoundFileIsReadAloud) {
  const auto dir = std::filesystem::temp_directory_path() / ("startup_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "one.txt") << "Hello there\r\n";
  StartWith({"/Q"});
  Press((dir / "one.txt").string());
  Press(kEnter);
  EXPECT_EQ(Run(), 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(readerState.testResult, 1);
  EXPECT_EQ(Spoken(),
            (std::vector<std::string>{"Enter the Name of the Text file: ", "Hello there"}));
}

}  // namespace
}  // namespace app
