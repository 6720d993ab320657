// Registers, the interrupt vector table at 0000:0000 and code at far addresses.
// Code in this machine is a C++ routine installed at a far address: an interrupt
// runs the routine its vector points at, a far call runs the routine at the entry.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/address_space.h"

namespace platform {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
  uint16_t ds = 0, es = 0, ss = 0;
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
};

using Routine = std::function<void(Registers&)>;

// Code at a far address. Installing at an address that holds a routine replaces it.
void InstallRoutine(FarPtr at, Routine routine);
void RemoveRoutine(FarPtr at);
bool HasRoutine(FarPtr at);

// The vector table: four bytes per interrupt at 0000:n*4 (offset, then segment).
FarPtr InterruptVector(uint8_t number);
void SetInterruptVector(uint8_t number, FarPtr handler);

// INT n: runs the routine the vector points at. A vector that points at no routine
// behaves as a bare IRET: the registers come back unchanged.
void Interrupt(uint8_t number, Registers& regs);
// CALL FAR: runs the routine at the entry point; none there returns at once.
void FarCall(FarPtr entry, Registers& regs);

// Where the stand-in keeps its own code, as the BIOS and DOS do in high memory.
inline constexpr FarPtr kDosEntry{0xF000, 0x0021};
inline constexpr FarPtr kIretStub{0xF000, 0x00CF};

// Installs DOS's INT 21h (function 25h set vector, 35h get vector) and points every
// other vector at a bare IRET, as after boot.
void InstallDos();

// Forgets every routine; with ResetAddressSpace the machine is as at power-on.
void ResetRoutines();

}  // namespace platform
