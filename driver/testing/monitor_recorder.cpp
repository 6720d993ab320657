// The monitor recorder: a record stream of libpulse's simple API, read on a thread.
#include "driver/testing/monitor_recorder.h"

#include <pulse/simple.h>

#include "driver/testing/wav_files.h"

namespace driver::testing {
namespace {

Clock::duration SamplesAsDuration(double samples) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(samples / kRate));
}

}  // namespace

MonitorRecorder::MonitorRecorder(const char* server) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(kRate / 200 * sizeof(int16_t));
  int error = 0;
  pa_ = pa_simple_new(server, "talkron-test", PA_STREAM_RECORD, "talkron.monitor", "monitor", &spec,
                      nullptr, &attributes, &error);
  if (pa_ == nullptr) return;
  thread_ = std::thread([this] { Run(); });
}

MonitorRecorder::~MonitorRecorder() { Stop(); }

std::vector<int16_t> MonitorRecorder::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (pa_ != nullptr) pa_simple_free(pa_);
  pa_ = nullptr;
  return samples_;
}

std::vector<int16_t> MonitorRecorder::Snapshot() {
  std::lock_guard lock(mutex_);
  return samples_;
}

Clock::time_point MonitorRecorder::PlayedAt(long index) {
  std::lock_guard lock(mutex_);
  return offset_ + SamplesAsDuration(double(index));
}

long MonitorRecorder::SampleAt(Clock::time_point when) {
  std::lock_guard lock(mutex_);
  return static_cast<long>(std::chrono::duration<double>(when - offset_).count() * kRate);
}

void MonitorRecorder::Run() {
  std::vector<int16_t> piece(kRate / 200);
  bool first = true;
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(pa_, piece.data(), piece.size() * sizeof(int16_t), &error) < 0) return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), piece.begin(), piece.end());
    const auto offset = now - SamplesAsDuration(double(samples_.size()));
    if (first || offset < offset_) offset_ = offset;
    first = false;
  }
}

}  // namespace driver::testing
