// The monitor recorder: a record stream of libpulse's simple API, read on a thread.
#include "driver/testing/monitor_recorder.h"

#include <pulse/simple.h>

#include <algorithm>
#include <limits>

#include "driver/testing/wav_files.h"

namespace driver::testing {
namespace {

// Pairs a recording with a clock. A thread in Run appends samples and notes where each piece ends
// and when it arrived; under the same mutex, FitNear turns nearby pieces into a line from index to
// time, which PlayedAt reads forwards and SampleAt backwards. The data outlives Stop, so queries
// still work after it.
constexpr long kFitReach = 2 * kRate;  // 2 s of pieces on either side

}  // namespace

MonitorRecorder::MonitorRecorder(const char* server) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attributes{};
  // -1 leaves the maximum to the server; the fragment of 110 samples (220 bytes, about 5 ms) keeps
  // arrivals from bunching into larger blocks.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(kRate / 200 * sizeof(int16_t));
  int error = 0;
  pa_ = pa_simple_new(server, "talkron-test", PA_STREAM_RECORD, "talkron.monitor", "monitor", &spec,
                      nullptr, &attributes, &error);
  if (pa_ == nullptr) return;
  thread_ = std::thread([this] { Run(); });
}

MonitorRecorder::~MonitorRecorder() { Stop(); }

// Joins before freeing, because Run reads from pa_ without the lock. A second call, such as the
// destructor's, finds neither thread nor connection and returns the samples again.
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

// Callers hold mutex_. The binary searches rely on Run adding pieces with growing ends. With fewer
// than two pieces in reach the slope stays at the nominal rate.
MonitorRecorder::Line MonitorRecorder::FitNear(long index, long reach) const {
  const auto from = std::lower_bound(pieces_.begin(), pieces_.end(), index - reach,
                                     [](const Piece& p, long at) { return p.end < at; });
  const auto to = std::upper_bound(from, pieces_.end(), index + reach,
                                   [](long at, const Piece& p) { return at < p.end; });
  Line line{0, 1.0 / kRate};
  const double n = double(to - from);
  if (n >= 2) {
    double mean_x = 0, mean_y = 0;
    for (auto p = from; p != to; ++p) mean_x += double(p->end), mean_y += p->arrived;
    mean_x /= n, mean_y /= n;
    double sxx = 0, sxy = 0;
    for (auto p = from; p != to; ++p) {
      sxx += (double(p->end) - mean_x) * (double(p->end) - mean_x);
      sxy += (double(p->end) - mean_x) * (p->arrived - mean_y);
    }
    if (sxx > 0) line.secondsPerSample = sxy / sxx;
  }
  // Through the least delayed piece: no piece arrives before its samples were played.
  line.at0 = std::numeric_limits<double>::max();
  // Ends 100, 200 and 300 arriving at 0, 12 and 10 ms give a slope of 0.05 ms a sample and
  // intercepts of -5, 2 and -5 ms; -5 is kept, so the late middle piece does not lift the line.
  for (auto p = from; p != to; ++p)
    line.at0 = std::min(line.at0, p->arrived - line.secondsPerSample * double(p->end));
  if (from == to) line.at0 = 0;
  return line;
}

Clock::time_point MonitorRecorder::PlayedAt(long index) {
  std::lock_guard lock(mutex_);
  const Line line = FitNear(index, kFitReach);
  return first_arrival_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              line.at0 + line.secondsPerSample * double(index)));
}

Clock::time_point MonitorRecorder::ArrivedAt(long index) {
  std::lock_guard lock(mutex_);
  const auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                                      [](long at, const Piece& p) { return at < p.end; });
  if (piece == pieces_.end()) return Clock::time_point{};
  return first_arrival_ +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(piece->arrived));
}

long MonitorRecorder::SampleAt(Clock::time_point when) {
  std::lock_guard lock(mutex_);
  if (pieces_.empty()) return 0;
  const double t = std::chrono::duration<double>(when - first_arrival_).count();
  // A first guess at the nominal rate from the last piece, then the fit around it.
  const Piece& last = pieces_.back();
  // With the last piece ending at 22050 and t half a second before its arrival, the guess is 22050
  // - 11025 = 11025.
  const long guess = last.end - static_cast<long>((last.arrived - t) * kRate);
  const Line line = FitNear(guess, kFitReach);
  return static_cast<long>((t - line.at0) / line.secondsPerSample);
}

double MonitorRecorder::SinkRate() {
  std::lock_guard lock(mutex_);
  if (pieces_.size() < 2) return 0;
  // Half the largest long takes in the whole recording without overflowing index + reach.
  return 1.0 / FitNear(0, std::numeric_limits<long>::max() / 2).secondsPerSample;
}

void MonitorRecorder::Run() {
  std::vector<int16_t> piece(kRate / 200);
  bool first = true;
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(pa_, piece.data(), piece.size() * sizeof(int16_t), &error) < 0) return;
    // Taken before the lock, so that waiting for a query does not count as delay.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), piece.begin(), piece.end());
    if (first) first_arrival_ = now;
    first = false;
    pieces_.push_back(
        {long(samples_.size()), std::chrono::duration<double>(now - first_arrival_).count()});
  }
}

}  // namespace driver::testing
