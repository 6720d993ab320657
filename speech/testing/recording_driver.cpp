// The recording driver: the fake driver's onCall, set once for every test.
#include "speech/testing/recording_driver.h"

#include <gtest/gtest.h>

#include "speech/speech_driver.h"

namespace speech::testing {

// Sorts far calls by code as they arrive, through an onCall hook that captures this object. Every
// kept call adds one event, so the order across texts and voices survives.
RecordingDriver::RecordingDriver(FakeDriverLayout layout) : FakeDriver(layout) {
  onCall = [this](const DriverCall& call) -> uint16_t {
    if (!keep) {
      // This destroys the element that call refers to, so nothing may read call afterwards.
      calls.clear();
      return 0;
    }
    if (call.code == 7) {
      spoken.push_back(call.text1);
      events.push_back("say " + call.text1);
    } else if (call.code == 2) {
      voices.push_back(HeardVoice{call.words[2], call.words[3], call.words[4]});
      events.push_back("voice");
    } else {
      events.push_back("code " + std::to_string(call.code));
    }
    if (whenCalled) whenCalled(call);
    return 0;
  };
}

void RecordingDriver::InstallAndBind() {
  Install();
  EXPECT_EQ(BindSpeechDriver(), 1);
  Forget();
}

void RecordingDriver::Forget() {
  // presenceCalls and multiplexFBFFCalls are not reset here.
  calls.clear();
  spoken.clear();
  voices.clear();
  events.clear();
}

}  // namespace speech::testing
