// The reading loop on a fake host and driver: the line rules, the key table and its
// bounds, keys taken one per line, Esc, the screen layout, and the failures.
#include "app/reading_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/reader_state.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/testing/fake_host.h"
#include "platform/testing/screen_text.h"
#include "platform/video.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

using platform::testing::ProgramExit;
using platform::testing::RowText;

using Voice = speech::testing::HeardVoice;

// The fake host with the times at which the keyboard was looked at.
class PumpTimingHost : public platform::testing::FakeHost {
 public:
  // The virtual time is noted before the base call, so an entry is the moment a look began,
  // whatever that call then does to the clock.
  std::vector<uint64_t> pumpsUs;
  void PumpInput(int timeout_ms) override {
    pumpsUs.push_back(nowUs);
    FakeHost::PumpInput(timeout_ms);
  }
};

// The end of a run reaches these tests as a thrown ProgramExit, which Run turns into a status. Key
// presses are timed by the text being spoken and not by a clock, so a test can say exactly which
// poll of the loop finds them.
class ReadingLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_.InstallAndBind();
    // This runs inside the driver call, while ReadFileAloud is still in SpeakLine. Keys typed here
    // are therefore waiting before the next look between pieces and before the key poll after the
    // line.
    driver_.whenCalled = [this](const speech::testing::DriverCall& call) {
      if (call.code == 7) interrupt_ends_at_speech_.push_back(host_.interruptSignalEndsRun);
      // The match is on the text of one driver call, so for a long line it must equal a whole
      // piece, with the blank that ends it.
      if (call.code == 7 && call.text1 == type_during_line_) host_.Type(keys_to_type_);
      // The Voice values that the tests compare name volume, pitch and speed, so the two words
      // sent ahead of them are checked here.
      if (call.code == 2) {
        EXPECT_EQ(call.words[0], 0);
        EXPECT_EQ(call.words[1], 0);
      }
    };
  }
  // A test that opens file 1 without ReadFileAloud registers no close for it, so open files are
  // closed here before the next test opens its own.
  void TearDown() override { platform::CloseAllFiles(); }

  std::string Write(const std::string& bytes) {
    std::string path = dir_ + "/text.txt";
    // Binary mode keeps CR, LF, NUL and Ctrl-Z as given. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a test opens the path. Each call
    // replaces the same file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Starts the screen as the program does, then reads the file to its end; the exit
  // status.
  int Run(const std::string& path) {
    screen::StartTextScreen();
    // ReadFileAloud ends by ProgramExit both at a normal end (status 0) and on a fatal error
    // (status 255), so the status alone tells the two apart.
    try {
      ReadFileAloud(path);
    } catch (const ProgramExit& exit) {
      // This also holds after a failed open: the close is registered before the file is opened.
      EXPECT_FALSE(platform::FileIsOpen(1)) << "file 1 closed at the end";
      return exit.status;
    }
    ADD_FAILURE() << "ReadFileAloud returned";
    return -1;
  }
  int RunText(const std::string& bytes) { return Run(Write(bytes)); }

  PumpTimingHost host_;
  speech::testing::RecordingDriver driver_;
  test_support::TempDir temp_{"reading_loop_test"};
  // Members are initialised in the order they are declared, so this must stay below temp_.
  const std::string dir_ = temp_.str();
  std::vector<bool> interrupt_ends_at_speech_;  // whether a SIGINT would end the run
  // The default equals no text in these tests, so nothing is typed until a test names a line. The
  // hex escape stops at the n, which is not a hex digit.
  std::string type_during_line_ = "\x01never";  // keys typed while this line is spoken
  std::string keys_to_type_;
};

// Serves both as file content and as the expected redirected output, since a printed line ends in
// CR LF whatever ended it in the file.
std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// In "one\n\r\ntwo" the LF takes the CR as its partner, so the second LF stands alone and ends an
// empty line. NULs between CR and LF part the pair in the same way: the peek after CR sees a NUL,
// so the LF later ends a line of its own. A file of NULs alone is not at its end when first peeked
// at, so it gives one empty line. The length 12 in the "NUL dropped" case takes in the literal's
// own closing NUL.
TEST_F(ReadingLoopTest, LineRules) {
  const std::string x255(255, 'x'), y600(600, 'y');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without its end", "one\r\ntwo", {"one", "two"}},
      {"lone CR", "one\rtwo\r", {"one", "two"}},
      {"lone LF", "one\ntwo\nthree", {"one", "two", "three"}},
      {"LF CR", "one\n\rtwo\n\r", {"one", "two"}},
      {"empty lines",
       "one\r\n\r\ntwo\n\nthree\r\rfour",
       {"one", "", "two", "", "three", "", "four"}},
      {"LF CR then LF", "one\n\r\ntwo", {"one", "", "two"}},
      {"NUL dropped", std::string("o\0ne\0\r\n\0two", 12), {"one", "two"}},
      {"NUL runs across the file buffer",
       "a" + std::string(200000, '\0') + "b\r" + std::string(70000, '\0') + "\nc" +
           std::string(65536, '\0'),
       {"ab", "", "c"}},
      {"only NULs", std::string(150000, '\0'), {""}},
      {"Ctrl-Z in the middle", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z after a line end", "one\r\n\x1a\r\ntwo", {"one"}},
      {"control characters kept",
       "a\tb\x07"
       "c\x1b\r\n",
       {"a\tb\x07"
        "c\x1b"}},
      {"a line of 255", x255 + "\r\n" + "end", {x255, "end"}},
      {"a line of 600", y600 + "\n", {y600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one host and one driver, so what the last case printed and spoke is cleared
    // first.
    host_.stdoutIsConsole = false;
    host_.stdoutBytes.clear();
    driver_.spoken.clear();
    EXPECT_EQ(RunText(c.bytes), 0);
    EXPECT_EQ(host_.stdoutBytes, Lines(c.lines));
    std::string heard, expected;
    // The bar after each piece makes a wrong cut show up even when the joined text would be the
    // same.
    for (const std::string& piece : driver_.spoken) heard += piece + "|";
    for (const std::string& line : c.lines) {
      // The test for 0 gives an empty line its one empty piece, as SpeakLine speaks it. 600
      // characters give pieces at 0, 255 and 510, the last of 90. Plain cuts at 255 match only
      // because the long lines here hold no blank.
      for (size_t at = 0; at < line.size() || at == 0; at += 255)
        expected += line.substr(at, 255) + "|";
    }
    EXPECT_EQ(heard, expected);
  }
}

TEST_F(ReadingLoopTest, EmptyFileEndsLikeTheEndOfAFile) {
  // The last literal is split because the a and f of "after" are hex digits and would be taken
  // into the escape.
  for (std::string bytes : {std::string(), std::string("\x1a"),
                            std::string("\x1a"
                                        "after\r\n")}) {
    host_.stdoutIsConsole = false;
    host_.stdoutBytes.clear();
    EXPECT_EQ(RunText(bytes), 0);
    EXPECT_EQ(host_.stdoutBytes, "") << "nothing printed, no report";
    EXPECT_TRUE(driver_.calls.empty()) << "nothing spoken";
  }
}

// One key is taken after each line, so eleven keys need eleven lines, and the twelfth finds none.
// Speed starts at 5 and reaches 9 with the fourth key; the other seven leave it there but still
// send the voice.
TEST_F(ReadingLoopTest, ElevenSKeysLeaveSpeedAtNineAndCallSetVoiceEachTime) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i) lines.push_back("line " + std::to_string(i));
  host_.Type("SSSSSSSSSSS");
  EXPECT_EQ(RunText(Lines(lines)), 0);
  std::vector<Voice> expected;
  for (uint16_t speed : {6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9}) expected.push_back(Voice{5, 5, speed});
  EXPECT_EQ(driver_.voices, expected);
  EXPECT_EQ(readerState.voice.speed, 9);
  EXPECT_EQ(driver_.spoken.size(), 12u);
}

TEST_F(ReadingLoopTest, EachVoiceKeyStepsItsSettingWithinTheBounds) {
  struct Case {
    char key;
    Voice before, after;
  } cases[] = {
      {'S', {5, 5, 5}, {5, 5, 6}}, {'s', {5, 5, 5}, {5, 5, 4}}, {'s', {5, 5, 0}, {5, 5, 0}},
      {'V', {5, 5, 5}, {6, 5, 5}}, {'V', {9, 5, 5}, {9, 5, 5}}, {'v', {0, 5, 5}, {0, 5, 5}},
      {'P', {5, 9, 5}, {5, 9, 5}}, {'p', {5, 1, 5}, {5, 0, 5}}, {'p', {5, 0, 5}, {5, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key));
    // Set straight into the global state, which works because ReadFileAloud starts from the voice
    // it finds there.
    readerState.voice.volume = c.before.volume;
    readerState.voice.pitch = c.before.pitch;
    readerState.voice.speed = c.before.speed;
    driver_.voices.clear();
    host_.Type(std::string(1, c.key));
    // The key is taken after "one" and the poll after "two" finds nothing, so exactly one voice
    // call is expected, also where the setting stays at its bound.
    EXPECT_EQ(RunText("one\r\ntwo\r\n"), 0);
    EXPECT_EQ(driver_.voices, std::vector<Voice>{c.after});
  }
}

// The poll after "one" comes too early for these keys. S is then taken after "two", V after
// "three" and P after "four", and each voice sent keeps the steps before it.
TEST_F(ReadingLoopTest, KeysPressedDuringOneLineActOnTheNextLinesOneEach) {
  type_during_line_ = "two";
  keys_to_type_ = "SVP";
  EXPECT_EQ(RunText(Lines({"one", "two", "three", "four", "five"})), 0);
  EXPECT_EQ(driver_.events, (std::vector<std::string>{"say one", "say two", "voice", "say three",
                                                      "voice", "say four", "voice", "say five"}));
  EXPECT_EQ(driver_.voices, (std::vector<Voice>{{5, 5, 6}, {6, 5, 6}, {6, 6, 6}}));
}

TEST_F(ReadingLoopTest, EscEndsTheReadingAtOnce) {
  struct Case {
    const char* during;
    std::vector<std::string> heard;
  } cases[] = {
      {"two", {"say one", "say two"}},
      {"three", {"say one", "say two", "say three"}},  // the last line: as the end of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.during);
    driver_.events.clear();
    type_during_line_ = c.during;
    // The S behind the Esc must stay unused: the loop leaves on the Esc before it acts on a voice
    // key.
    keys_to_type_ = "\x1bS";
    EXPECT_EQ(RunText(Lines({"one", "two", "three"})), 0);
    EXPECT_EQ(driver_.events, c.heard) << "no further line and no SetVoice";
    // The unused S may still wait in the host or in the keyboard ring, so both are emptied, or the
    // next case would take it after its first line.
    host_.pendingKeys.clear();
    platform::FlushKeyboard();
  }
}

TEST_F(ReadingLoopTest, AnEscBetweenThePiecesOfALongLineEndsTheReading) {
  // The blank is the 255th character, so the first piece ends with it and the rest is the 100 b's.
  // In the case "S\x1b" the Esc is found behind the S and the S never acts. With S alone the look
  // between pieces leaves it waiting, so the voice changes after the whole line.
  const std::string long_line = std::string(254, 'a') + " " + std::string(100, 'b');
  const std::string first_piece = long_line.substr(0, 255), rest = long_line.substr(255);
  struct Case {
    std::string keys;  // typed while the first piece is spoken
    std::vector<std::string> events;
  } cases[] = {
      {"\x1b", {"say one", "say " + first_piece}},
      {"S\x1b", {"say one", "say " + first_piece}},
      {"S", {"say one", "say " + first_piece, "say " + rest, "voice", "say three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    driver_.events.clear();
    type_during_line_ = first_piece;
    keys_to_type_ = c.keys;
    EXPECT_EQ(RunText(Lines({"one", long_line, "three"})), 0);
    EXPECT_EQ(driver_.events, c.events);
    host_.pendingKeys.clear();
    platform::FlushKeyboard();
  }
}

// 64 MiB of NULs (a hole: nothing on disk), then two lines; each look at the clock
// takes 1 ms, so the run takes a virtual second to skip, a buffer at a time.
TEST_F(ReadingLoopTest, EscEndsTheReadingWhileALongRunOfNulsIsSkipped) {
  constexpr off_t kNuls = off_t{64} << 20;
  const std::string path = Write("");
  // The file was just written empty, so this lengthens it to 67,108,864 bytes that read as NULs.
  ASSERT_EQ(truncate(path.c_str(), kNuls), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << "two\r\nthree\r\n";
  host_.clockStepUs = 1000;
  struct Case {
    const char* keys;  // waiting from the start
    std::vector<std::string> events;
  } cases[] = {
      {"", {"say two", "say three"}},
      {"\x1b", {}},
      {"V\x1b", {}},                             // an Esc behind another key
      {"V", {"say two", "voice", "say three"}},  // looked at, not taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    driver_.events.clear();
    host_.pumpsUs.clear();
    // The limits below are absolute times, so each case starts its clock at 0.
    host_.nowUs = 0;
    host_.pendingKeys.clear();
    // The flush must come before Type, or it would drop the keys of this case.
    platform::FlushKeyboard();
    host_.Type(c.keys);
    EXPECT_EQ(Run(path), 0);
    EXPECT_EQ(driver_.events, c.events);
    // No events marks the cases with an Esc, which must end before any line is spoken.
    if (c.events.empty()) {
      EXPECT_LE(host_.nowUs, 50'000u) << "ended within 50 ms of skipping";
      continue;
    }
    EXPECT_GT(host_.nowUs, 900'000u) << "the whole run was skipped";
    // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
    ASSERT_FALSE(host_.pumpsUs.empty());
    // The first entry counts as the gap from time 0 to the first look.
    uint64_t longest_us = host_.pumpsUs.front();
    for (size_t i = 1; i < host_.pumpsUs.size(); ++i)
      longest_us = std::max(longest_us, host_.pumpsUs[i] - host_.pumpsUs[i - 1]);
    EXPECT_LE(longest_us, 50'000u) << "the keyboard looked at every 50 ms at least";
  }
}

// ReadFileAloud sets the flag after the open and before the first line, so it must be on at both
// spoken lines.
TEST_F(ReadingLoopTest, WhileTheFileIsReadASigintFromOutsideEndsTheRun) {
  EXPECT_FALSE(host_.interruptSignalEndsRun) << "before: it stands for Ctrl+Break";
  EXPECT_EQ(RunText(Lines({"one", "two"})), 0);
  EXPECT_EQ(interrupt_ends_at_speech_, (std::vector<bool>{true, true}));
}

// The Down key's scan code, 0x50, is also the character P. It does not raise the pitch because
// PollKey puts a NUL before a scan code, and ActOnVoiceKey passes over texts that are not one
// character long.
TEST_F(ReadingLoopTest, KeysOutsideTheTableChangeNothing) {
  const uint16_t keys[] = {
      0x4800,
      0x5000,
      0x4B00,
      0x4D00,  // arrows
      0x48E0,
      0x4BE0,  // the extra cursor keys
      0x3B00,
      0x4400,
      0x8600,                   // F1, F10, F12
      0x2E03,                   // Ctrl+C
      platform::kCtrlBreakKey,  // Ctrl+Break
      0x1E61,
      0x2D78,
      0x0231,
      0x3920,  // a, x, 1, blank
  };
  std::vector<std::string> lines;
  // One line more than there are keys, so a line is still left to be spoken after the last key is
  // taken.
  for (size_t i = 0; i <= std::size(keys); ++i) lines.push_back("line " + std::to_string(i));
  for (uint16_t key : keys) host_.pendingKeys.push_back(key);
  EXPECT_EQ(RunText(Lines(lines)), 0);
  EXPECT_TRUE(driver_.voices.empty());
  EXPECT_EQ(driver_.spoken.size(), lines.size());
  EXPECT_EQ(host_.bells, 0);
}

// The low byte of a key word is the character and the high byte the scan code: 0x1F53 gives 0x53,
// S. A low byte of E0 marks an extra cursor key only with a scan code beside it, so 0x48E0 gives
// NUL and 0x48 while 0x00E0 stays a character.
TEST(PollKeyTest, OneKeyPerPollAsItsCharacterOrNulAndScanCode) {
  platform::testing::FakeHost host;
  struct Case {
    uint16_t keyWord;
    std::string text;
  } cases[] = {
      {0x1F53, "S"},
      {0x011B, "\x1b"},
      {0x2E03, "\x03"},                    // Ctrl+C
      {0x0000, std::string(2, '\0')},      // Ctrl+Break
      {0x4800, std::string("\0\x48", 2)},  // Up
      {0x48E0, std::string("\0\x48", 2)},  // the extra Up key
      {0x3B00, std::string("\0\x3B", 2)},  // F1
      {0x00E0, "\xE0"},                    // the character E0, typed
  };
  for (const Case& c : cases) host.pendingKeys.push_back(c.keyWord);
  for (const Case& c : cases) EXPECT_EQ(PollKey(), c.text) << std::hex << c.keyWord;
  EXPECT_EQ(PollKey(), "") << "never waits";
}

TEST(PollKeyTest, TakesOneByteOfStandardInputWhenItIsNotTheConsole) {
  platform::testing::FakeHost host;
  host.stdinIsConsole = false;
  // A 0 byte from here is a one-character text, not the start of a NUL and scan code pair.
  host.stdinBytes = {'S', 0, 27};
  host.Type("V");  // the keyboard is not where keys come from then
  EXPECT_EQ(PollKey(), "S");
  EXPECT_EQ(PollKey(), std::string(1, '\0'));
  EXPECT_EQ(PollKey(), "\x1b");
  EXPECT_EQ(PollKey(), "");
}

// EscWaiting is false when input is redirected, so the Esc byte is noticed by the poll after
// "two", not earlier.
TEST_F(ReadingLoopTest, RedirectedStandardInputGivesTheKeys) {
  host_.stdinIsConsole = false;
  host_.stdinBytes = {'s', 27};
  EXPECT_EQ(RunText(Lines({"one", "two", "three"})), 0);
  EXPECT_EQ(driver_.events, (std::vector<std::string>{"say one", "voice", "say two"}));
}

TEST_F(ReadingLoopTest, LinesGoIntoTheTextAreaBelowTheBannerUnlessQuiet) {
  struct Case {
    int16_t quiet;
    int firstRow;  // where the first line is printed
    int keptRows;  // rows above the text area left as they were
  } cases[] = {{0, 6, 5}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet);
    // Filling the screen first shows which cells the run clears and which it leaves.
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) platform::WriteCell(row, column, {'#', 0x1F});
    readerState.quiet = c.quiet;
    std::vector<std::string> lines;
    for (int i = 1; i <= 30; ++i) lines.push_back("line " + std::to_string(i));
    EXPECT_EQ(RunText(Lines(lines)), 0);
    for (int row = 1; row <= c.keptRows; ++row) EXPECT_EQ(RowText(row), std::string(80, '#'));
    // Thirty lines in a text area of twenty (quiet: 24) rows: the last ones show.
    int areaRows = c.quiet ? 24 : 20;
    for (int i = 0; i < areaRows - 1; ++i)
      EXPECT_EQ(RowText(c.firstRow + i), lines[30 - (areaRows - 1) + i]);
    EXPECT_EQ(RowText(c.firstRow + areaRows - 1), "");
    // With quiet set the text area ends at row 24, so this row lies outside it and must be blank
    // all the same.
    EXPECT_EQ(RowText(25), "") << "row 25 cleared";
  }
}

TEST_F(ReadingLoopTest, LongestTextIsReadAndALongerLineStopsWithTheReport) {
  host_.stdoutIsConsole = false;
  // The line end is handled before the length is checked, so a line of exactly the limit passes
  // and one more character stops the run.
  EXPECT_EQ(RunText(std::string(kLongestText, 'a') + "\r\n"), 0);
  EXPECT_EQ(host_.stdoutBytes, std::string(kLongestText, 'a') + "\r\n");
  host_.stdoutBytes.clear();
  EXPECT_EQ(RunText(std::string(kLongestText + 1, 'a') + "\r\n"), 255);
  EXPECT_NE(host_.stdoutBytes.find("Error 14 occurred"), std::string::npos) << host_.stdoutBytes;
}

TEST_F(ReadingLoopTest, AFileThatCannotBeOpenedStopsWithItsReportNumber) {
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string name;
    const char* report;
  } cases[] = {
      {dir_ + "/missing.txt", "Error 53 occurred"},
      {dir_ + "/nowhere/missing.txt", "Error 76 occurred"},
      {dir_ + "/folder", "Error 75 occurred"},
      {dir_ + "/*.txt", "Error 64 occurred"},
  };
  for (const Case& c : cases) {
    host_.stdoutIsConsole = false;
    host_.stdoutBytes.clear();
    // Both the missing file and the bad name fail at the open, before any line is read, so the
    // driver must not have been called.
    EXPECT_EQ(Run(c.name), 255) << c.name;
    EXPECT_NE(host_.stdoutBytes.find(c.report), std::string::npos) << host_.stdoutBytes;
    EXPECT_TRUE(driver_.calls.empty());
  }
}

TEST_F(ReadingLoopTest, ReadingPastTheEndIsError62) {
  // Opened directly, so that the two reading functions can be called one at a time without the
  // loop.
  ASSERT_EQ(platform::OpenInputFile(1, Write("one\r\n")), 0);
  EXPECT_FALSE(AtEndOfFile());
  EXPECT_EQ(ReadTextLine(), "one");
  EXPECT_TRUE(AtEndOfFile());
  host_.stdoutIsConsole = false;
  try {
    // ReadTextLine checks for the end before it reads, so this call must leave by the exception
    // and not return an empty line.
    ReadTextLine();
    ADD_FAILURE() << "read past the end";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 255);
  }
  EXPECT_NE(host_.stdoutBytes.find("Error 62 occurred"), std::string::npos) << host_.stdoutBytes;
}

}  // namespace
}  // namespace app
