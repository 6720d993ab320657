// sbtalker's command line, over the engines and outputs of the program's tables.
#pragma once

#include "driver/resident.h"

namespace driver {

int SbtalkerMain(int argc, char** argv, const Tables& tables);

}  // namespace driver
