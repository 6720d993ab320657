// The program's own records: the reader's state, the text screen, the speech link and
// the rendezvous connection. They are global, as a DOS program's data segment is: one
// run, one copy, reached by every routine without being handed down. The list below
// names how each goes back to its start, so that a machine made anew (a test's fake
// host) starts the program afresh, whatever a test before left.
#pragma once

namespace platform {

// The resets, each defined beside its record. They are weak: a program or test that
// does not link a record's folder has no such record, and its reset is skipped.
[[gnu::weak]] void ResetReaderState();  // app/startup.cpp: app::readerState
[[gnu::weak]] void ResetTextScreen();   // screen/text_screen.cpp: screen::textScreen
[[gnu::weak]] void ResetSpeechLink();   // speech/speech_driver.cpp: speech::speechDriverLink
[[gnu::weak]] void ResetRendezvous();   // host/rendezvous_client.cpp: the connection

// Puts every record of the list back to its start, in the list's order.
void ResetProgramRecords();

}  // namespace platform
