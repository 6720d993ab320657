// sbtalker --status, and the status ask that loading and unloading make as well.
#pragma once

#include "protocol/rendezvous.h"

namespace driver {

// The loaded driver's status, when one answers.
bool AskStatus(protocol::rendezvous::StatusAnswer& answer);
// The same, asked again while the driver may be making its place anew (a second at
// most): one that found its socket or directory removed answers once it is made.
bool AwaitStatus(protocol::rendezvous::StatusAnswer& answer);

// Prints the status; the exit status: 0 loaded, 1 not.
int ShowStatus();

}  // namespace driver
