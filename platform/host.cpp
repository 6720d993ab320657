// The current host. Until a program or a test installs one, an inert host answers:
// no terminal, no input, the real clock, and a plain exit.
#include "platform/host.h"

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

class InertHost : public Host {
 public:
  uint64_t NowMicros() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
  }
  void SleepUntilMicros(uint64_t when) override {
    timespec ts{static_cast<time_t>(when / 1000000u), static_cast<long>(when % 1000000u) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
  }
  [[noreturn]] void Exit(int status) override { std::exit(status); }
};

InertHost inert_host;
Host* current_host = &inert_host;

}  // namespace

Host& CurrentHost() { return *current_host; }

void SetHost(Host* host) { current_host = host ? host : &inert_host; }

}  // namespace platform
