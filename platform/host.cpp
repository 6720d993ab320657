// The current host. Until a program or a test installs one, an inert host answers:
// no terminal, no input, the real clock, and a plain exit.
#include "platform/host.h"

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

Host& CurrentHost() { return *current_host; }

void SetHost(Host* host) { current_host = host ? host : &inert_host; }

}  // namespace platform
