// sbtalker --status: the loaded driver's pid, output and readers, as it answers, or
// whether one holds the lock without answering.
#include "driver/status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "driver/residence_lock.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

using namespace std::chrono_literals;

// The loaded driver's readers, when it answers.
bool AskReaders(rv::ReadersAnswer& answer) {
  const auto got = rv::Ask(rv::ReadersRequest{});
  if (!got) return false;
  answer = *got;
  answer.listed = std::min(answer.listed, rv::kListedReaders);
  return true;
}

// A reader's line of the status: "  reader pid 4242 since 2026-12-24 14:05:09".
std::string ReaderLine(const rv::ReaderEntry& reader) {
  char since[32] = "?";
  time_t t = static_cast<time_t>(reader.since);
  tm local{};
  if (localtime_r(&t, &local)) std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &local);
  return "  reader pid " + std::to_string(reader.pid) + " since " + since;
}

}  // namespace

// The loaded driver's status, when one answers.
bool AskStatus(rv::StatusAnswer& answer) {
  const auto got = rv::Ask(rv::StatusRequest{});
  if (!got) return false;
  answer = *got;
  answer.output[sizeof answer.output - 1] = 0;
  return true;
}

bool AwaitStatus(rv::StatusAnswer& answer) {
  // One ask a round: a driver that does not answer (stopped, say) is waited for once.
  bool answered = false;
  WaitFor(
      [&] {
        // Asked after the look, so that a place made in between answers.
        const bool making = MayBeMakingItsPlace();
        answered = AskStatus(answer);
        return answered || !making;
      },
      1s);
  return answered;
}

int ShowStatus() {
  rv::StatusAnswer status;
  if (AwaitStatus(status)) {
    std::printf("sbtalker is loaded: pid %u, output %s, %u reader%s", status.pid, status.output,
                status.readers, status.readers == 1 ? "" : "s");
    if (status.unwritten > 0)
      std::printf(", %u text%s still to be written", status.unwritten,
                  status.unwritten == 1 ? "" : "s");
    std::printf("\n");
    rv::ReadersAnswer readers;
    if (AskReaders(readers)) {
      for (uint32_t i = 0; i < readers.listed; ++i)
        std::printf("%s\n", ReaderLine(readers.readers[i]).c_str());
      if (readers.total > readers.listed)
        std::printf("  and %u more\n", readers.total - readers.listed);
    }
    return 0;
  }
  // Loaded but not answering: out of descriptors, or stopped.
  unsigned pid = 0;
  if (LockIsHeld(rv::SocketDirectory(), pid)) {
    std::printf("sbtalker is loaded, busy: pid %u does not answer\n", pid);
    return 0;
  }
  std::printf("sbtalker is not loaded\n");
  // A directory that is there but refused is worth telling about.
  std::string dir = rv::SocketDirectory(), why;
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 && !rv::CheckSocketDirectory(dir, why))
    std::fprintf(stderr, "sbtalker: %s\n", why.c_str());
  return 1;
}

}  // namespace driver
