// Routines at far addresses, the vector table and DOS's vector functions.
#include "platform/cpu.h"

#include <unordered_map>

namespace platform {
namespace {

std::unordered_map<uint32_t, Routine>& Routines() {
  static std::unordered_map<uint32_t, Routine> routines;
  return routines;
}

// A routine is found by linear address, so that 1234:0010 and 1235:0000 are one place.
void Run(FarPtr at, Registers& regs) {
  auto it = Routines().find(ToLinear(at).value);
  if (it == Routines().end()) return;
  Routine routine = it->second;  // a copy: the routine may replace itself
  routine(regs);
}

void DosFunctions(Registers& regs) {
  switch (regs.ah()) {
    case 0x25:  // Set Interrupt Vector: AL number, DS:DX handler
      SetInterruptVector(regs.al(), FarPtr{regs.ds, regs.dx});
      break;
    case 0x35: {  // Get Interrupt Vector: AL number, returns ES:BX
      FarPtr v = InterruptVector(regs.al());
      regs.es = v.segment;
      regs.bx = v.offset;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void InstallRoutine(FarPtr at, Routine routine) {
  Routines()[ToLinear(at).value] = std::move(routine);
}

void RemoveRoutine(FarPtr at) { Routines().erase(ToLinear(at).value); }

bool HasRoutine(FarPtr at) { return Routines().count(ToLinear(at).value) != 0; }

FarPtr InterruptVector(uint8_t number) {
  LinearAddress slot{uint32_t{number} * 4};
  return FarPtr{ReadWord(LinearAddress{slot.value + 2}), ReadWord(slot)};
}

void SetInterruptVector(uint8_t number, FarPtr handler) {
  LinearAddress slot{uint32_t{number} * 4};
  WriteWord(slot, handler.offset);
  WriteWord(LinearAddress{slot.value + 2}, handler.segment);
}

void Interrupt(uint8_t number, Registers& regs) { Run(InterruptVector(number), regs); }

void FarCall(FarPtr entry, Registers& regs) { Run(entry, regs); }

void InstallDos() {
  InstallRoutine(kIretStub, [](Registers&) {});
  for (int n = 0; n < 256; ++n) SetInterruptVector(static_cast<uint8_t>(n), kIretStub);
  InstallRoutine(kDosEntry, DosFunctions);
  SetInterruptVector(0x21, kDosEntry);
}

void ResetRoutines() { Routines().clear(); }

}  // namespace platform
