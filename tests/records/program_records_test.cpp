// The program's records (the reader's state, the text screen, the speech link, the
// rendezvous connection) go back to their start with every fake host's start and
// end, so that no test sees what one before it left; in this program, which links
// the whole reader, every reset of the list is there.
#include "platform/program_records.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "app/reader_state.h"
#include "host/rendezvous_client.h"
#include "platform/cpu.h"
#include "platform/testing/fake_host.h"
#include "protocol/driver_block.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"
#include "tests/support/private_sbtalker.h"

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

// A reset misnamed, or defined away from its record, links as null and is skipped.
TEST(ProgramRecords, EveryResetOfTheListIsLinkedIntoTheReader) {
  constexpr const char* kNames[] = {"ResetReaderState", "ResetTextScreen", "ResetSpeechLink",
                                    "ResetRendezvous"};
  const auto resets = platform::ProgramRecordResets();
  ASSERT_EQ(resets.size(), std::size(kNames));
  for (size_t i = 0; i < resets.size(); ++i)
    EXPECT_NE(resets[i], nullptr) << kNames[i] << " is not linked";
}

uint16_t PresenceCall() {
  platform::Registers r;
  r.ax = protocol::kPresenceCall;
  platform::Interrupt(0x2F, r);
  return r.ax;
}

// A connection left bound would answer the presence call of the next machine with
// the old block, a driver or none.
TEST(ProgramRecords, TheRendezvousConnectionIsForgottenByTheNextMachine) {
  test_support::PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  platform::testing::FakeHost host;
  host::InstallMultiplexHandler();
  ASSERT_EQ(PresenceCall(), 0);
  sbtalker.Stop();
  platform::testing::FakeHost next;
  host::InstallMultiplexHandler();
  EXPECT_EQ(PresenceCall(), protocol::kPresenceCall);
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
