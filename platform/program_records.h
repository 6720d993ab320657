// The program's own records: the reader's state, the text screen, the speech link and
// the rendezvous connection. They are global, as a DOS program's data segment is: one
// run, one copy, reached by every routine without being handed down. Each folder
// registers here how its records go back to their start, so that a machine made
// anew (a test's fake host) starts the program afresh, whatever a test before left.
#pragma once

namespace platform {

// Registers a folder's reset; a reset registered twice runs once.
void AtRecordsReset(void (*reset)());

// Puts every registered record back to its start, in the order of registration.
void ResetProgramRecords();

}  // namespace platform
