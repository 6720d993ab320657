// The reader's end of the rendezvous: an INT 2Fh routine that finds the resident
// driver through its socket, maps the driver's block at the segment it names and
// puts a routine at the driver's entry point that carries each far call over.
#pragma once

#include "platform/address_space.h"

namespace host {

// Where the multiplex routine lives, among the stand-in's own code in the BIOS area.
inline constexpr platform::FarPtr kMultiplexEntry{0xF000, 0x002F};

// The driver's block must lie in the upper memory area, C000:0000 to EFFF:000F:
// never over the reader's own memory below A000h, video memory (A000h-BFFFh) or
// the BIOS area that holds the stand-in's code.
inline constexpr uint32_t kDriverBlockLowest = 0xC0000;
inline constexpr uint32_t kDriverBlockEnd = 0xF0000;

// Points INT 2Fh at the multiplex routine. The routine:
// - AX = FBFBh (presence): connects, checks the directory and the peer, asks for the
//   block, checks the answer and the memfd, maps the block and installs the entry
//   routine; then AX = 0 and ES:BX the information block. On any failure AX stays
//   FBFBh: no driver. Once connected, later presence calls answer the same.
// - AX = FBFFh: asked of the driver when connected; otherwise AX stays.
// - any other AX goes on to the routine that held the vector before.
// The entry routine flushes the display, sends AL and waits for the driver's AX.
// When the driver goes away, answers garbage or closes mid-call, the call returns
// with AX = 0 and the connection is dropped: every later call returns at once.
void InstallMultiplexHandler();

// Closes the connection (the block stays mapped); for tests and the end of a run.
void DropDriverConnection();

}  // namespace host
