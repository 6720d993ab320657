// The program's record resets run in the order of their list.
#include "platform/program_records.h"

namespace platform {

std::span<const RecordReset> ProgramRecordResets() {
  static const RecordReset resets[] = {ResetReaderState, ResetTextScreen, ResetSpeechLink,
                                       ResetRendezvous};
  return resets;
}

void ResetProgramRecords() {
  for (RecordReset reset : ProgramRecordResets())
    if (reset) reset();
}

}  // namespace platform
