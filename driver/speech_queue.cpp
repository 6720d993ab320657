// The engine thread and its hand-over to the event loop.
#include "driver/speech_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace driver {
namespace {

// What a job yields is stored in the job itself, so whoever takes it from the finished list, or
// called RunAtOnce, reads it there.
void RunJob(SpeechEngine& engine, SpeechJob& job) {
  switch (job.kind) {
    case JobKind::kSpeak:
      engine.Speak(job);
      return;
    case JobKind::kTranscribe:
      job.phonemes = engine.Transcribe(job);
      return;
    case JobKind::kSelectVoice:
      job.voiceChosen = engine.SelectVoice(job);
      return;
  }
}

}  // namespace

SpeechQueue::SpeechQueue(SpeechEngine& engine)
    : engine_(engine), completionFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { Run(); });
}

SpeechQueue::~SpeechQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Run checks stopping_ before it takes a job, so those still waiting are neither run nor put
    // in finished_; the flag tells other holders of the job.
    for (auto& q : waiting_) q.job->cancelled = true;
    if (running_) running_->cancelled = true;
  }
  wake_.notify_all();
  // Joined before the close, since the thread still writes to completionFd_ after its last job.
  thread_.join();
  close(completionFd_);
}

void SpeechQueue::Submit(uint64_t session, std::shared_ptr<SpeechJob> job) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(QueuedJob{session, std::move(job)});
  }
  wake_.notify_one();
}

bool SpeechQueue::RunAtOnce(SpeechJob& job) {
  if (!engine_.AnswersAtOnce()) return false;
  {
    std::lock_guard lock(mutex_);
    // A finished job not yet taken counts too, or this one's answer would overtake it.
    if (!waiting_.empty() || running_ || !finished_.empty()) return false;
  }
  RunJob(engine_, job);  // the engine thread has nothing to do meanwhile
  return true;
}

std::vector<QueuedJob> SpeechQueue::TakeFinished() {
  uint64_t count;
  // Emptied before the list is taken: a job finishing in between leaves the descriptor readable,
  // whereas the other order could swallow its signal.
  while (read(completionFd_, &count, sizeof count) > 0) {
  }
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

int64_t SpeechQueue::LastMoveNs() {
  std::lock_guard lock(mutex_);
  return std::max(moved_, running_ ? running_->progress.LastMarkNs() : int64_t{0});
}

size_t SpeechQueue::Unfinished() {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (running_ ? 1 : 0);
}

void SpeechQueue::WaitUntilDone() {
  std::unique_lock lock(mutex_);
  // Run moves a job from waiting_ to running_ under one lock, so it is never missed between the
  // two.
  done_.wait(lock, [this] { return waiting_.empty() && !running_; });
}

void SpeechQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    QueuedJob next = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = next.job;
    next.job->progress.Mark();  // taken up: its turn has come
    moved_ = SpeechProgress::Now();
    // Unlocked while the job runs, so that Submit and a cancelling destructor need not wait for
    // the speech to end.
    lock.unlock();
    // A job cancelled while it waited is not started.
    if (!next.job->cancelled) RunJob(engine_, *next.job);
    lock.lock();
    running_.reset();
    moved_ = SpeechProgress::Now();
    // Cancelled jobs are handed back as well, even those not started.
    finished_.push_back(std::move(next));
    done_.notify_all();
    uint64_t one = 1;
    (void)!write(completionFd_, &one, sizeof one);
  }
}

}  // namespace driver
