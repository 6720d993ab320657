// The bound on the driver's end: once it is to end, it is gone within a few seconds
// and a second a text still to be written, even when an output's write or an
// engine's call does not return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace driver {

// Within this of being asked to end, the driver ends: --unload waits longer.
std::chrono::seconds EndBoundFor(size_t unwritten_texts);

// Armed as the driver begins to end; when it is still there at the bound, `note`
// tells of it and the process exits with status 1.
class EndBound {
 public:
  explicit EndBound(std::function<void(const std::string&)> note) : note_(std::move(note)) {}
  ~EndBound() { Disarm(); }
  void Arm(std::chrono::seconds bound);
  void Disarm();

 private:
  std::function<void(const std::string&)> note_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread watch_;
};

}  // namespace driver
