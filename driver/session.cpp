// The call dispatch.
#include "driver/session.h"

namespace driver {

CallOutcome DispatchCall(Session& session, uint8_t code, const CallLog& log) {
  if (!session.block.bytes) return {};  // a call before the presence call has no data area
  LogCall(log, code, ReadVoiceWords(session.block), BufferText(session.block, kBuffer1));
  switch (code) {
    case 2:
      session.voice = ReadVoiceWords(session.block);
      return {};
    case 7: {
      auto job = std::make_shared<SpeechJob>();
      job->text = BufferText(session.block, kBuffer1);
      job->voice = session.voice;
      return CallOutcome{0, job};
    }
    default:
      return {};
  }
}

}  // namespace driver
