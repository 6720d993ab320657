// sbtalker --unload: the driver asked to end, its readers told what follows, and
// the wait until it has let go of its lock.
#include "driver/unload.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "driver/resident.h"
#include "driver/status.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

using namespace std::chrono_literals;

// How long an unload waits for the driver's answer, and then for its end.
constexpr int64_t kUnloadWaitUs = 10'000'000;
}  // namespace

int UnloadResident() {
  rv::StatusAnswer status;
  std::string why;
  const bool answers = AwaitStatus(status);
  rv::DriverConnection connection;
  if (!answers || !connection.Connect(why)) {
    unsigned pid = 0;
    if (LockIsHeld(rv::SocketDirectory(), pid)) {
      std::fprintf(stderr, "sbtalker: the driver (pid %u) is loaded, busy: it does not answer\n",
                   pid);
      return 1;
    }
    std::printf("sbtalker is not loaded\n");
    return 1;
  }
  const auto answer = connection.Ask(rv::UnloadRequest{}, kUnloadWaitUs);
  const bool asked = answer.has_value();
  const unsigned cut_off = asked ? answer->ax : 0;
  // The driver closes every connection as it ends, then lets go of its lock.
  if (asked) connection.AwaitClose(kUnloadWaitUs);
  connection.Close();
  std::string dir = rv::SocketDirectory();
  // A recording writes what is queued before the driver ends: a second a text at most.
  // Looked for every millisecond: the driver's end is what a script waits for.
  if (asked && status.unwritten > 0)
    std::printf("sbtalker: writing the %u text%s still queued for %s\n", status.unwritten,
                status.unwritten == 1 ? "" : "s", status.output);
  bool gone = asked && WaitFor(
                           [&] {
                             int lock = TakeLock(dir);
                             if (lock >= 0) close(lock);
                             return lock >= 0;
                           },
                           10s + std::chrono::seconds(status.unwritten), 1ms);
  if (!gone) {
    std::fprintf(stderr, "sbtalker: the driver (pid %u) did not end\n", status.pid);
    return 1;
  }
  std::printf("sbtalker unloaded (pid %u)\n", status.pid);
  static_assert(rv::kReconnectWindowUs % 1'000'000 == 0, "told in whole seconds");
  if (cut_off > 0)
    std::printf(
        "%u reader%s connected: %s for a new driver for %u seconds, then stop%s with error %d\n",
        cut_off, cut_off == 1 ? " was" : "s were", cut_off == 1 ? "it waits" : "they wait",
        static_cast<unsigned>(rv::kReconnectWindowUs / 1'000'000), cut_off == 1 ? "s" : "",
        rv::kDriverLostError);
  return 0;
}

}  // namespace driver
