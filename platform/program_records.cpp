// The program's record resets run in the order of their list.
#include "platform/program_records.h"

#include <initializer_list>

namespace platform {

void ResetProgramRecords() {
  for (void (*reset)() : {ResetReaderState, ResetTextScreen, ResetSpeechLink, ResetRendezvous})
    if (reset) reset();
}

}  // namespace platform
