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

// Where the presence call's copy of the checked information block lies: at linear
// kInfoCopyLinear plus the driver's offset modulo 16, in the stand-in's BIOS area.
inline constexpr uint32_t kInfoCopyLinear = 0xFE000;

// Points INT 2Fh at the multiplex routine. The routine:
// - AX = FBFBh (presence): connects, checks the directory and the peer, asks for the
//   block, checks the answer and the memfd (reading the information block with
//   pread; it and the data area after it must lie in the block and end within
//   their segment), maps the block and installs the entry routine; then AX = 0
//   and ES:BX the information block as it was checked: a copy at the driver's
//   offset in a segment of the stand-in's BIOS area, so that the entry point and
//   the data area derived from it stay those that were checked. On any failure AX
//   stays FBFBh: no driver. Once connected, later presence calls answer the same.
// - AX = FBFFh: asked of the driver when connected; otherwise AX stays.
// - any other AX goes on to the routine that held the vector before.
// The entry routine flushes the display, sends AL and waits for the driver's AX,
// taking keyboard input meanwhile (Host::WaitReadable). While the call's speech
// moves the driver sends a sign of life every half second; 5 s with neither that
// nor the answer (a driver stopped, or speech that stands still),
// a hang-up or a wrong answer lose the link. A lost link looks for a driver again
// for 5 s: one that answers with the same layout has its block mapped at the same
// place, gets the data area as the reader left it and the voice words (code 2), and
// the cut-off call is made again from its start. When none answers (or a call is
// cut off kMostRepeats times), the run ends with the fatal report for error 25
// (device fault).
void InstallMultiplexHandler();

// Closes the connection and forgets the block: the next presence call connects
// anew, and far calls to the old entry point do nothing. For tests and benchmarks.
void DropDriverConnection();

}  // namespace host
