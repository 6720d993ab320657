// --stop: the loaded driver is asked to cut off every sayer (say.h).
#include <cstdio>
#include <string>

#include "driver/say.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {

namespace rv = protocol::rendezvous;

int StopSayers() {
  std::string why;
  rv::DriverConnection connection;
  if (!connection.Connect(why)) {
    std::fprintf(stderr, "sbtalker: no driver is loaded (%s)\n", why.c_str());
    return 1;
  }
  if (!connection.Ask(rv::StopSayersRequest{})) {
    std::fprintf(stderr, "sbtalker: the driver does not answer\n");
    return 1;
  }
  return 0;
}

}  // namespace driver
