// sbtalker --unload.
#pragma once

namespace driver {

// Asks the loaded driver to end and waits until it has; the exit status: 0
// unloaded, 1 none loaded or it did not end.
int UnloadResident();

}  // namespace driver
