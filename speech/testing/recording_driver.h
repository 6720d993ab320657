// The fake driver as the reader's tests set it up: installed, bound through the
// speech link, and keeping what the reader said, in order: the texts of code 7 and
// the voice words of code 2.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "speech/testing/fake_driver.h"

namespace speech::testing {

// The volume, pitch and speed words of a code 2.
struct HeardVoice {
  uint16_t volume, pitch, speed;
  friend bool operator==(const HeardVoice&, const HeardVoice&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const HeardVoice& v) {
  return out << "volume " << v.volume << " pitch " << v.pitch << " speed " << v.speed;
}

class RecordingDriver : public FakeDriver {
 public:
  explicit RecordingDriver(FakeDriverLayout layout = {});

  // Installs the driver, binds the speech link to it (a test failure if it does not
  // bind) and forgets the calls of the binding.
  void InstallAndBind();
  // Forgets every call and record so far.
  void Forget();

  std::vector<std::string> spoken;  // buffer 1 of each code 7
  std::vector<HeardVoice> voices;   // each code 2
  std::vector<std::string> events;  // "say TEXT", "voice" or "code N", one per call
  // Runs at each call once it is recorded (say, keys typed while a line is spoken).
  std::function<void(const DriverCall&)> whenCalled;
  // False for a long run (a benchmark): nothing is kept, and whenCalled is not run.
  bool keep = true;
};

}  // namespace speech::testing
