// The call dispatch, and the answers to the calls that the engine thread ran.
#include "driver/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "driver/engine/text.h"
#include "driver/prose.h"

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

std::shared_ptr<SpeechJob> JobFor(Session& session, JobKind kind) {
  auto job = std::make_shared<SpeechJob>();
  if (session.caller.empty()) session.caller = "reader " + ReaderName(session);
  job->caller = session.caller;
  job->kind = kind;
  job->text = BufferText(session.block, protocol::kTextBuffer1);
  job->voice = session.voice;
  job->voiceName = session.voiceName;
  return job;
}

// A job whose text is final gets its language's voice while its reader chose none
// (the words as spoken, after any joining, are what the window takes in).
std::shared_ptr<SpeechJob> InLanguageVoice(Session& session, std::shared_ptr<SpeechJob> job,
                                           const CallLog& log) {
  if (job && job->voiceName.empty() && job->kind != JobKind::kSelectVoice)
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

// A code 7 text of a session that joins lines: what of it is spoken now, after the
// words kept before it; none when all of it waits.
std::shared_ptr<SpeechJob> ProseJob(Session& session, const CallLog& log) {
  auto job = JobFor(session, JobKind::kSpeak);
  const std::string text = SpeakableText(job->text);
  ProseStep step = JoinProse(session.kept, text);
  session.kept = std::move(step.kept);
  session.keptVoice = session.voice;
  session.keptVoiceName = session.voiceName;
  const bool spoken = !step.now.empty() || session.kept.empty();
  if (spoken && step.now != text) {  // a text spoken as it came keeps its bytes
    job->text = std::move(step.now);
    LogProse(log, "spoken", job->text);
  }
  if (!session.kept.empty()) LogProse(log, "kept", session.kept);
  return spoken ? InLanguageVoice(session, std::move(job), log) : nullptr;
}

}  // namespace

std::shared_ptr<SpeechJob> TakeKeptWords(Session& session, const CallLog& log) {
  if (session.kept.empty()) return nullptr;
  auto job = JobFor(session, JobKind::kSpeak);
  job->text = std::exchange(session.kept, {});
  job->voice = session.keptVoice;
  job->voiceName = session.keptVoiceName;
  LogProse(log, "spoken", job->text);
  return InLanguageVoice(session, std::move(job), log);
}

CallOutcome DispatchCall(Session& session, uint8_t code, const CallLog& log) {
  if (!session.block.bytes) return {};  // a call before the presence call has no data area
  if (log.fd >= 0)                      // the line is made only for a log that is kept
    LogCall(log, code, ReadVoiceWords(session.block),
            BufferText(session.block, protocol::kTextBuffer1));
  // Words kept from the last text are spoken before any other call's job, in the
  // voice they were written in.
  switch (static_cast<CallCode>(code)) {
    case CallCode::kTranscribeWithWord:
    case CallCode::kTranscribe: {
      auto kept = TakeKeptWords(session, log);
      return CallOutcome{0, InLanguageVoice(session, JobFor(session, JobKind::kTranscribe), log),
                         std::move(kept)};
    }
    case CallCode::kSetVoice: {
      CallOutcome outcome{0, nullptr, TakeKeptWords(session, log)};
      session.voice = ReadVoiceWords(session.block);
      return outcome;
    }
    case CallCode::kChooseVoice: {
      auto kept = TakeKeptWords(session, log);
      if (session.languageVoice.engine &&
          NamesAutoVoice(BufferText(session.block, protocol::kTextBuffer1))) {
        session.voiceName.clear();
        session.languageVoice.following = true;
        return CallOutcome{1, nullptr, std::move(kept)};
      }
      return CallOutcome{0, JobFor(session, JobKind::kSelectVoice), std::move(kept)};
    }
    case CallCode::kSpeak:
      if (session.joinsLines) return CallOutcome{0, ProseJob(session, log), nullptr};
      return CallOutcome{0, InLanguageVoice(session, JobFor(session, JobKind::kSpeak), log),
                         nullptr};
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
