// The recording engine (recording.h): the queue of texts in call order, the speaker
// threads that take the next text not yet spoken, and the writer thread that writes
// the first text once it is spoken, bringing the output up to date every
// kCheckpointEvery at most.
#include "driver/engine/recording.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// Texts answered but not yet written, per speaker: enough for every speaker to take
// the next text at once while the writer is busy with the first.
constexpr size_t kQueuedPerSpeaker = 4;
// Samples spoken ahead of the text being waited for are held up to this many (a
// minute at espeak-ng's rate, about 2.6 MB); the text that is waited for is always
// spoken.
constexpr size_t kHeldSamples = 60 * 22050;
// How often a call waiting for room looks whether the recording moved.
constexpr auto kRoomLook = std::chrono::milliseconds(10);

enum class TextState { kWaiting, kSpeaking, kSpoken };

struct QueuedText {
  std::shared_ptr<SpeechJob> job;  // the call's text and voice, as they stood
  TextState state = TextState::kWaiting;
  std::vector<int16_t> samples;  // once spoken
};

// What a speaker speaks: a copy of the call's text and voice, never cancelled.
std::shared_ptr<SpeechJob> CopyOf(const SpeechJob& call) {
  auto copy = std::make_shared<SpeechJob>();
  copy->kind = JobKind::kSpeak;
  copy->text = call.text;
  copy->voice = call.voice;
  copy->voiceName = call.voiceName;
  copy->caller = call.caller;
  return copy;
}

class RecordingEngine final : public SpeechEngine {
 public:
  explicit RecordingEngine(RecordingParts parts)
      : parts_(std::move(parts)),
        capacity_(kQueuedPerSpeaker * parts_.speakers.size()),
        speaker_wakes_(parts_.speakers.size()),
        speaking_(parts_.speakers.size(), false) {
    parts_.output->WatchProgress(&writing_);
    for (size_t i = 0; i < parts_.speakers.size(); ++i)
      speakers_.emplace_back([this, i] { RunSpeaker(i); });
    writer_ = std::thread([this] { RunWriter(); });
  }

  ~RecordingEngine() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    ending_for_sink_ = true;
    for (std::condition_variable& wake : speaker_wakes_) wake.notify_all();
    writer_wake_.notify_all();
    for (std::thread& speaker : speakers_) speaker.join();
    writer_.join();
    parts_.output->WatchProgress(nullptr);
  }

  // Queued once there is room; a call cancelled meanwhile is not.
  void Speak(SpeechJob& job) override {
    std::unique_lock lock(mutex_);
    int64_t seen = LastMoveNs();
    // An output that cannot be written keeps the pace: one text after the other.
    while (texts_.size() >= (output_unwritable_ ? 1 : capacity_)) {
      if (job.cancelled) return;
      room_.wait_for(lock, kRoomLook);
      if (const int64_t moved = LastMoveNs(); moved != seen) {
        seen = moved;
        job.progress.Mark();
      }
    }
    if (job.cancelled) return;
    texts_.push_back(QueuedText{CopyOf(job), TextState::kWaiting, {}});
    WakeASpeaker();
  }

  std::optional<std::string> Transcribe(SpeechJob& job) override {
    return parts_.answering->Transcribe(job);
  }
  bool SelectVoice(SpeechJob& job) override { return parts_.answering->SelectVoice(job); }
  std::string VoiceForLanguage(const std::string& code) const override {
    return parts_.answering->VoiceForLanguage(code);
  }

  size_t Unwritten() const override {
    std::lock_guard lock(mutex_);
    return texts_.size() + unsaved_;
  }

 private:
  // Under the lock: when the recording last moved (a text written, the output
  // keeping its pace, a speaker's samples).
  int64_t LastMoveNs() const {
    int64_t moved = std::max(written_at_, writing_.LastMarkNs());
    for (const QueuedText& text : texts_)
      if (text.state == TextState::kSpeaking)
        moved = std::max(moved, text.job->progress.LastMarkNs());
    return moved;
  }

  // Under the lock: the lowest speaker that is not speaking, which may take a text.
  void WakeASpeaker() {
    for (size_t i = 0; i < speaking_.size(); ++i) {
      if (speaking_[i]) continue;
      speaker_wakes_[i].notify_one();
      return;
    }
  }

  // Under the lock: the next text for the speaker, or nullptr. A speaker takes one
  // only while those before it are all speaking, so that a recording uses as many
  // speakers (and starts as many workers) as its texts keep busy.
  QueuedText* NextToSpeak(size_t speaker) {
    if (!std::all_of(speaking_.begin(), speaking_.begin() + static_cast<std::ptrdiff_t>(speaker),
                     [](bool busy) { return busy; }))
      return nullptr;
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i].state != TextState::kWaiting) continue;
      // Ahead of the text waited for, only while the samples held leave room.
      if (i > 0 && held_ > kHeldSamples) return nullptr;
      return &texts_[i];
    }
    return nullptr;
  }

  void RunSpeaker(size_t index) {
    SpeechEngine& speaker = *parts_.speakers[index];
    KeptSamples& kept = *parts_.kept[index];
    std::unique_lock lock(mutex_);
    for (;;) {
      QueuedText* text = nullptr;
      speaker_wakes_[index].wait(lock, [&] {
        text = NextToSpeak(index);
        return text != nullptr ||
               (ending_ && std::none_of(texts_.begin(), texts_.end(),
                                        [](auto& t) { return t.state == TextState::kWaiting; }));
      });
      if (text == nullptr) {
        // The speaker goes from this thread, which may have started its worker:
        // the worker dies the moment the thread ends (the parent-death signal
        // follows the thread), too soon to reap its children and have their CPU
        // time counted. The first goes last: the others' workers may be its
        // worker's children.
        if (index == 0)
          speakers_gone_.wait(lock, [&] { return gone_ + 1 == parts_.speakers.size(); });
        lock.unlock();
        parts_.speakers[index].reset();
        lock.lock();
        if (++gone_ + 1 == parts_.speakers.size()) speakers_gone_.notify_all();
        return;
      }
      text->state = TextState::kSpeaking;
      speaking_[index] = true;
      // Ending: the idle speakers go once no text is left for them.
      if (ending_)
        for (std::condition_variable& wake : speaker_wakes_) wake.notify_all();
      SpeechJob& job = *text->job;
      if (!spare_.empty()) {
        kept.Reuse(std::move(spare_.back()));
        spare_.pop_back();
      }
      lock.unlock();
      speaker.Speak(job);
      std::vector<int16_t> samples = kept.Take();
      // Answered long ago: its troubles go to the log as the driver's notices.
      if (!job.failure.empty()) SinkNotice(job.caller + ": " + job.failure);
      lock.lock();
      held_ += samples.size();
      text->samples = std::move(samples);
      text->state = TextState::kSpoken;
      speaking_[index] = false;
      if (text == &texts_.front()) writer_wake_.notify_one();
    }
  }

  void RunWriter() {
    AudioSink& output = *parts_.output;
    auto checkpointed = Clock::now();
    std::unique_lock lock(mutex_);
    // With the lock held, let go meanwhile: the texts written before it count as
    // written once it is done.
    const auto checkpoint = [&] {
      const size_t saved = unsaved_;
      lock.unlock();
      output.Checkpoint();
      lock.lock();
      unsaved_ -= saved;
      checkpointed = Clock::now();
    };
    for (;;) {
      if (texts_.empty() || texts_.front().state != TextState::kSpoken) {
        if (ending_ && texts_.empty()) break;
        if (unsaved_ == 0) {
          writer_wake_.wait(lock);
        } else if (Clock::now() - checkpointed >= kCheckpointEvery) {
          checkpoint();
        } else {
          writer_wake_.wait_until(lock, checkpointed + kCheckpointEvery);
        }
        continue;
      }
      std::vector<int16_t> samples = std::move(texts_.front().samples);
      lock.unlock();
      // An ending driver does not keep the pace of a file that cannot grow.
      output.Write(samples, ending_for_sink_);
      output.Finish(ending_for_sink_);
      const bool unwritable = output.Unwritable();
      lock.lock();
      output_unwritable_ = unwritable;
      held_ -= std::min(held_, samples.size());
      if (spare_.size() < parts_.speakers.size()) spare_.push_back(std::move(samples));
      texts_.pop_front();
      ++unsaved_;
      written_at_ = SpeechProgress::Now();
      room_.notify_one();
      WakeASpeaker();  // the samples held went down
      if (Clock::now() - checkpointed >= kCheckpointEvery) checkpoint();
    }
    if (unsaved_ > 0) checkpoint();
  }

  RecordingParts parts_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  // Each thread is woken only for what it waits for: a call for room, the lowest idle
  // speaker (the only one that may take a text) for a text to speak, the writer
  // for the first text spoken.
  std::condition_variable room_, writer_wake_, speakers_gone_;
  std::deque<std::condition_variable> speaker_wakes_;
  std::deque<QueuedText> texts_;  // in the order of the calls, the first to be written next
  std::vector<std::vector<int16_t>> spare_;  // samples written, their buffers for the next texts
  std::vector<bool> speaking_;               // by speaker
  size_t held_ = 0;                          // samples spoken and not yet written
  size_t gone_ = 0;                          // speakers that have gone
  size_t unsaved_ = 0;  // texts written since the output was last brought up to date
  int64_t written_at_ = 0;
  SpeechProgress writing_;          // marked by the output as it writes or keeps its pace
  bool output_unwritable_ = false;  // as the output was after the last text written
  bool ending_ = false;
  std::atomic<bool> ending_for_sink_{false};
  std::vector<std::thread> speakers_;
  std::thread writer_;
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenRecordingEngine(RecordingParts parts) {
  return std::make_unique<RecordingEngine>(std::move(parts));
}

size_t UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

}  // namespace driver
