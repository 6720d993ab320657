// The program's own records: the reader's state, the text screen, the speech link and
// the rendezvous connection. They are global, as a DOS program's data segment is: one
// run, one copy, reached by every routine without being handed down. The list below
// names how each goes back to its start, so that a machine made anew (a test's fake
// host) starts the program afresh, whatever a test before left.
#pragma once

#include <span>

namespace platform {

// The resets, each defined beside its record. They are weak: a program or test that
// does not link a record's folder has no such record, and its reset is skipped.
//
// The rule that makes this work: each reset is defined in the same source file as
// its record (not in a file of its own, not in a header), so that whatever links the
// record links its reset, and whatever leaves the record out leaves the reset out
// too. A reset that is misnamed or defined in another namespace links as null and is
// skipped without a word: the reader's records test (tests/records), which links the
// whole reader, checks that every entry is there. A new record gets a line here, a
// reset beside it and a check in that test.
[[gnu::weak]] void ResetReaderState();  // app/startup.cpp: app::readerState
[[gnu::weak]] void ResetTextScreen();   // screen/text_screen.cpp: screen::textScreen
[[gnu::weak]] void ResetSpeechLink();   // speech/speech_driver.cpp: speech::speechDriverLink
[[gnu::weak]] void ResetRendezvous();   // host/rendezvous_client.cpp: the connection

using RecordReset = void (*)();
// The list in the order it runs; an entry is null where its record is not linked.
std::span<const RecordReset> ProgramRecordResets();

// Puts every record of the list back to its start, in the list's order.
void ResetProgramRecords();

}  // namespace platform
