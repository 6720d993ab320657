// Recording ahead, for an output that nobody listens to as it is made (a file): a
// text is answered once it is queued, with its voice as it stood at the call; the
// speakers (engines of their own, one per core) speak the queued texts side by side,
// each into samples kept for it, and one writer puts them into the output in the
// order of the calls. Every text is spoken from the same untouched engine state, so
// the output is the same byte for byte whatever the number of speakers. The queue
// and the samples held are bounded: a call waits for room, with its progress marked
// while the recording moves. Ending the engine writes every text queued.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/sink/sink.h"

namespace driver {

// A speaker's sink: it keeps what it is given until the recording takes it.
class KeptSamples final : public AudioSink {
 public:
  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    MarkPlayed();
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  void Finish(const std::atomic<bool>&) override {}
  std::vector<int16_t> Take() { return std::exchange(samples_, {}); }
  // The next text's samples go into `room`, emptied: a buffer written already,
  // whose memory is at hand (a new one's pages are each faulted in anew).
  void Reuse(std::vector<int16_t> room) {
    room.clear();
    samples_ = std::move(room);
  }

 private:
  std::vector<int16_t> samples_;
};

struct RecordingParts {
  // Each speaker speaks into the KeptSamples of the same place in `kept`.
  std::vector<std::unique_ptr<SpeechEngine>> speakers;
  std::vector<KeptSamples*> kept;
  std::unique_ptr<SpeechEngine> answering;  // transcriptions and voice choices, at the call
  std::unique_ptr<AudioSink> output;        // written by the writer alone
};

std::unique_ptr<SpeechEngine> OpenRecordingEngine(RecordingParts parts);

// The cores this process may run on, as nproc counts them (its CPU affinity).
size_t UsableCores();

}  // namespace driver
