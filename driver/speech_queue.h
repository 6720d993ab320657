// The one engine thread: the jobs of every session (texts to speak, transcriptions,
// voice choices), run one at a time in the order they came, since espeak-ng keeps
// its state in globals. The event loop learns of finished jobs through an eventfd.
// A job's progress is marked when the thread takes it up, so a job whose mark is
// still 0 waits its turn; it moves as the speech ahead of it moves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "driver/engine/engine.h"

namespace driver {

struct QueuedJob {
  uint64_t session = 0;
  std::shared_ptr<SpeechJob> job;
};

class SpeechQueue {
 public:
  // Starts the engine thread; the engine must outlive the queue.
  explicit SpeechQueue(SpeechEngine& engine);
  ~SpeechQueue();  // cancels what is left and joins the thread
  SpeechQueue(const SpeechQueue&) = delete;
  SpeechQueue& operator=(const SpeechQueue&) = delete;

  void Submit(uint64_t session, std::shared_ptr<SpeechJob> job);
  // Does the job on the caller's thread, when the engine answers at once and nothing
  // is queued before it (so the order of the jobs stays); false when it must be
  // submitted.
  bool RunAtOnce(SpeechJob& job);
  // Readable when jobs have finished (done or cancelled).
  int CompletionFd() const { return completionFd_; }
  std::vector<QueuedJob> TakeFinished();
  // The steady clock's time (ns) at which the queue's speech last moved: the running
  // job's last progress mark, or a job's start or end; 0 before the first job.
  int64_t LastMoveNs();
  // The jobs waiting or running.
  size_t Unfinished();
  // Returns once no job waits or runs.
  void WaitUntilDone();

 private:
  void Run();

  SpeechEngine& engine_;
  int completionFd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;  // a job has finished
  std::deque<QueuedJob> waiting_;
  std::shared_ptr<SpeechJob> running_;
  int64_t moved_ = 0;  // when a job last began or ended
  std::vector<QueuedJob> finished_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace driver
