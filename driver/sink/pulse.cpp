// The pulse sink: one playback stream to PulseAudio (or PipeWire's pulse server)
// for the driver's whole life, with a 30 ms target length so that a drain per text
// ends close to the last sample being heard. The main loop is iterated only by the
// engine thread, in waits of at most 10 ms, so a cancel is seen quickly. When the
// server goes away, the rest of that text is dropped and the next text connects anew.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

#include "driver/sink/sink.h"

namespace driver {
namespace {

constexpr int kWaitStepUs = 10'000;
constexpr pa_usec_t kTargetLengthUs = 30'000;
constexpr auto kConnectTimeout = std::chrono::seconds(2);
// A server that takes no audio and answers nothing for this long is given up on,
// as if it had gone away.
constexpr auto kStallTimeout = std::chrono::seconds(2);

class PulseSink final : public AudioSink {
 public:
  explicit PulseSink(int sample_rate)
      : spec_{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 1}, loop_(pa_mainloop_new()) {}

  ~PulseSink() override {
    Disconnect();
    pa_mainloop_free(loop_);
  }

  bool Connect(std::string& error) {
    Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "sbtalker");
    if (context_ == nullptr) {
      error = "cannot create a PulseAudio context";
      return false;
    }
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      return Fail(error, pa_strerror(pa_context_errno(context_)));
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return Fail(error, pa_strerror(pa_context_errno(context_)));
      if (std::chrono::steady_clock::now() > deadline) return Fail(error, "no answer");
      Iterate(kWaitStepUs);
    }

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "a11y");
    stream_ = pa_stream_new_with_proplist(context_, "speech", &spec_, nullptr, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) return Fail(error, pa_strerror(pa_context_errno(context_)));
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLengthUs, &spec_));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      return Fail(error, pa_strerror(pa_context_errno(context_)));
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return Fail(error, pa_strerror(pa_context_errno(context_)));
      if (std::chrono::steady_clock::now() > deadline) return Fail(error, "no answer");
      Iterate(kWaitStepUs);
    }
  }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>& cancelled) override {
    if (!in_text_) {
      // Between texts nobody looks at the connection: take in what the server said
      // meanwhile, and connect anew if it went away.
      in_text_ = true;
      Iterate(0);
      std::string ignored;
      if (!Ready() && !Connect(ignored)) Disconnect();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    size_t left = samples.size_bytes();
    auto progress = std::chrono::steady_clock::now();
    while (left > 0 && !cancelled) {
      if (!Ready()) {
        Disconnect();
        return;
      }
      const size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) {
        Disconnect();
        return;
      }
      if (room < sizeof(int16_t)) {
        if (std::chrono::steady_clock::now() - progress > kStallTimeout) {
          Disconnect();
          return;
        }
        Iterate(kWaitStepUs);
        continue;
      }
      progress = std::chrono::steady_clock::now();
      const size_t chunk = std::min(room, left) & ~(sizeof(int16_t) - 1);
      pa_stream_write(stream_, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE);
      bytes += chunk;
      left -= chunk;
      Iterate(0);  // sends what was written
    }
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    in_text_ = false;
    if (!Ready()) return;
    if (cancelled) {
      Flush();
      return;
    }
    bool drained = false;
    pa_operation* drain = pa_stream_drain(
        stream_, [](pa_stream*, int, void* done) { *static_cast<bool*>(done) = true; }, &drained);
    if (drain == nullptr) return;
    // The drain takes the target length and the sink's latency, unless the server
    // is stuck.
    const auto deadline = std::chrono::steady_clock::now() + kStallTimeout;
    while (!drained && Ready()) {
      if (cancelled) {
        pa_operation_cancel(drain);
        Flush();
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        pa_operation_cancel(drain);
        pa_operation_unref(drain);
        Disconnect();
        return;
      }
      Iterate(kWaitStepUs);
    }
    pa_operation_unref(drain);
  }

 private:
  bool Ready() const {
    return context_ != nullptr && stream_ != nullptr &&
           pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // One pass of the main loop that waits at most timeout_us for something to happen.
  void Iterate(int timeout_us) {
    if (pa_mainloop_prepare(loop_, timeout_us) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
  }

  void Flush() {
    pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr);
    if (flush != nullptr) pa_operation_unref(flush);
    Iterate(0);
  }

  bool Fail(std::string& error, const std::string& reason) {
    error = "cannot connect to the sound server: " + reason;
    Disconnect();
    return false;
  }

  void Disconnect() {
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }

  pa_sample_spec spec_;
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool in_text_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> OpenPulseSink(int sample_rate, std::string& error) {
  auto sink = std::make_unique<PulseSink>(sample_rate);
  if (!sink->Connect(error)) return nullptr;
  return sink;
}

}  // namespace driver
