// The program's records (the reader's state, the text screen, the speech link) go
// back to their start with every fake host's start and end, so that no test sees
// what one before it left.
#include <gtest/gtest.h>

#include "app/reader_state.h"
#include "platform/testing/fake_host.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"

namespace app {
namespace {

// A run's worth of changes to every record.
void UseEveryRecord() {
  speech::testing::RecordingDriver driver;
  driver.InstallAndBind();
  ASSERT_NE(speech::speechDriverLink.entrySegment, 0);
  readerState.quiet = 1;
  readerState.driverBound = 1;
  readerState.fileName = "notes.txt";
  readerState.voice.volume = 9;
  screen::StartTextScreen();
  screen::SetTextArea(6, 25);
  screen::MoveCursor(7, 3);
  ASSERT_TRUE(screen::textScreen.started);
}

void ExpectEveryRecordAtItsStart(const char* when) {
  const ReaderState reader_start;
  EXPECT_EQ(readerState.quiet, reader_start.quiet) << when;
  EXPECT_EQ(readerState.driverBound, reader_start.driverBound) << when;
  EXPECT_EQ(readerState.fileName, reader_start.fileName) << when;
  EXPECT_EQ(readerState.voice.volume, reader_start.voice.volume) << when;
  const screen::TextScreen screen_start;
  EXPECT_EQ(screen::textScreen.started, screen_start.started) << when;
  EXPECT_EQ(screen::textScreen.row, screen_start.row) << when;
  EXPECT_EQ(screen::textScreen.column, screen_start.column) << when;
  EXPECT_EQ(screen::textScreen.area.top, screen_start.area.top) << when;
  EXPECT_EQ(speech::speechDriverLink.entrySegment, speech::SpeechDriverLink{}.entrySegment) << when;
  EXPECT_EQ(speech::speechDriverLink.dataOffset, speech::SpeechDriverLink{}.dataOffset) << when;
}

TEST(ProgramRecords, EveryFakeHostStartsAndLeavesThemAtTheirStart) {
  {
    platform::testing::FakeHost host;
    UseEveryRecord();
  }
  ExpectEveryRecordAtItsStart("after the host's end");
  {
    platform::testing::FakeHost host;
    UseEveryRecord();
    platform::testing::FakeHost next;  // a new machine within the same test
    ExpectEveryRecordAtItsStart("at a new host's start");
  }
}

}  // namespace
}  // namespace app
