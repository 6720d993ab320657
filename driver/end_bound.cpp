// The bound on the driver's end (end_bound.h): a thread that waits out the bound
// and ends the process when the end has not come by then.
#include "driver/end_bound.h"

#include <unistd.h>

namespace driver {

std::chrono::seconds EndBoundFor(size_t unwritten_texts) {
  return std::chrono::seconds(5) + std::chrono::seconds(unwritten_texts);
}

void EndBound::Arm(std::chrono::seconds bound) {
  if (watch_.joinable()) return;
  watch_ = std::thread([this, bound] {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, bound, [this] { return disarmed_; })) return;
    note_("the driver did not end within " + std::to_string(bound.count()) +
          " s (an output or the engine does not return): it ends without what is left");
    _exit(1);
  });
}

void EndBound::Disarm() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  done_.notify_all();
  if (watch_.joinable()) watch_.join();
}

}  // namespace driver
