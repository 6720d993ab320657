// The call dispatch, and the answers to the calls that the engine thread ran.
#include "driver/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace driver {
namespace {

using protocol::CallCode;
constexpr size_t kBufferCharacters = protocol::kMaxTextLength;

// The reader as the log names it: its process id, when the socket tells it.
std::string ReaderName(const Session& session) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(session.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return "?";
  return "pid " + std::to_string(peer.pid);
}

std::shared_ptr<SpeechJob> JobFor(Session& session, JobKind kind, const CallLog& log) {
  auto job = std::make_shared<SpeechJob>();
  if (session.caller.empty()) session.caller = "reader " + ReaderName(session);
  job->caller = session.caller;
  job->kind = kind;
  job->text = BufferText(session.block, protocol::kTextBuffer1);
  job->voice = session.voice;
  job->voiceName = session.voiceName;
  if (session.voiceName.empty() && kind != JobKind::kSelectVoice)
    ChooseLanguageVoice(session.languageVoice, *job, log);
  return job;
}

// The length byte and the characters; what lies past them stays.
void PutBufferText(Block& block, uint16_t buffer, const std::string& text) {
  uint8_t* at = block.bytes + kDataOffset + buffer;
  const size_t n = std::min(text.size(), kBufferCharacters);
  at[0] = static_cast<uint8_t>(n);
  std::memcpy(at + 1, text.data(), n);
}

}  // namespace

CallOutcome DispatchCall(Session& session, uint8_t code, const CallLog& log) {
  if (!session.block.bytes) return {};  // a call before the presence call has no data area
  if (log.fd >= 0)                      // the line is made only for a log that is kept
    LogCall(log, code, ReadVoiceWords(session.block),
            BufferText(session.block, protocol::kTextBuffer1));
  switch (static_cast<CallCode>(code)) {
    case CallCode::kTranscribeWithWord:
    case CallCode::kTranscribe:
      return CallOutcome{0, JobFor(session, JobKind::kTranscribe, log)};
    case CallCode::kSetVoice:
      session.voice = ReadVoiceWords(session.block);
      return {};
    case CallCode::kChooseVoice:
      if (session.languageVoice.engine &&
          NamesAutoVoice(BufferText(session.block, protocol::kTextBuffer1))) {
        session.voiceName.clear();
        session.languageVoice.following = true;
        return CallOutcome{1, nullptr};
      }
      return CallOutcome{0, JobFor(session, JobKind::kSelectVoice, log)};
    case CallCode::kSpeak:
      return CallOutcome{0, JobFor(session, JobKind::kSpeak, log)};
    default:  // codes 3, 4, 8, 9 and the unknown ones do nothing
      return {};
  }
}

uint16_t FinishCall(Session& session, const SpeechJob& job, const CallLog& log) {
  if (!job.failure.empty()) {
    const std::string line = session.caller + ": " + job.failure;  // set with the job
    std::fprintf(stderr, "sbtalker: %s\n", line.c_str());
    LogNotice(log, line);
    return 0;
  }
  switch (job.kind) {
    case JobKind::kSpeak:
      return 0;
    case JobKind::kTranscribe:
      if (!job.phonemes) return 0;
      PutBufferText(session.block, protocol::kTextBuffer2, *job.phonemes);
      return static_cast<uint16_t>(std::min(job.phonemes->size(), kBufferCharacters));
    case JobKind::kSelectVoice:
      if (!job.voiceChosen) return 0;
      session.voiceName = job.chosenVoice;
      return 1;
  }
  return 0;
}

}  // namespace driver
