// sbtalker's command line, over the engines and outputs of the program's tables.
#pragma once

#include "driver/resident.h"

namespace driver {

// What --list-voices says after the voices of the default voice, `auto`.
extern const char kAutoVoiceNote[];

int SbtalkerMain(int argc, char** argv, const Tables& tables);

}  // namespace driver
