// The current host. Until a program or a test installs one, an inert host answers:
// no terminal, no input, the real clock, and a plain exit.
#include "platform/host.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>

#include "platform/monotonic_clock.h"

namespace platform {
namespace {

class InertHost : public Host {
 public:
  uint64_t NowMicros() override { return MonotonicMicros(); }
  // A wait that fails ends early: a short pause beats a hung run.
  void SleepUntilMicros(uint64_t when) override { SleepUntilMonotonicMicros(when); }
  [[noreturn]] void Exit(int status) override { std::exit(status); }
};

InertHost inert_host;
Host* current_host = &inert_host;

}  // namespace

bool Host::WaitReadable(int fd, uint64_t until_us) {
  for (;;) {
    uint64_t now_us = NowMicros();
    if (now_us >= until_us) {
      if (fd < 0) return false;
      pollfd p{fd, POLLIN, 0};
      return poll(&p, 1, 0) > 0;
    }
    if (fd < 0) {
      SleepUntilMicros(until_us);
      return false;
    }
    uint64_t left_us = until_us - now_us;
    timespec wait{static_cast<time_t>(left_us / 1000000u),
                  static_cast<long>(left_us % 1000000u) * 1000};
    pollfd p{fd, POLLIN, 0};
    int n = ppoll(&p, 1, &wait, nullptr);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read that follows tells why
  }
}

Host& CurrentHost() { return *current_host; }

void SetHost(Host* host) { current_host = host ? host : &inert_host; }

}  // namespace platform
