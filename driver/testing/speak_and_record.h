// Speaking through a real engine while the private PulseAudio's monitor is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/testing/monitor_recorder.h"

namespace driver::testing {

// What a take of SpeakAndRecord gives.
struct Take {
  std::vector<int16_t> samples;  // the monitor, from before the call to after its end
  long returnedAt = 0;           // the sample being played when Speak returned
  long cancelledAt = -1;         // the sample being played when the job was cancelled
};

// Opens an engine with the given output, speaks the text while recording the
// monitor, and cancels the job after cancel_after when that is given. A failure to
// open the engine or the recorder fails the test.
Take SpeakAndRecord(const std::string& output, const std::string& text, VoiceWords voice = {},
                    std::optional<Clock::duration> cancel_after = std::nullopt);

}  // namespace driver::testing
