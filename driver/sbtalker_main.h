// sbtalker's command line, over whichever speech engine the program brings.
#pragma once

#include "driver/resident.h"

namespace driver {

int SbtalkerMain(int argc, char** argv, const EngineAccess& engine);

}  // namespace driver
