// The pulse sink: one playback stream to PulseAudio (or PipeWire's pulse server)
// for the driver's whole life, with a 100 ms target length. A text is finished once
// what is not yet heard (what the server has not read of the stream, and what the
// device still holds) is down to the answer's lead, as the server's own timing
// answers tell; the stream keeps running, and the next text's samples are appended
// to it without a gap. A cancel flushes the stream: the sound stops at once. The main
// loop is iterated only by the engine thread, in waits of at most 10 ms, so a
// cancel is seen quickly.
//
// When the server goes away (or stops taking audio), the sink keeps the pace on a
// play clock, so each text still lasts as long as its audio, while a thread of its
// own connects anew; the new connection is taken at the start of a later text.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "driver/sink/play_clock.h"
#include "driver/sink/sink.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWaitStepUs = 10'000;
constexpr pa_usec_t kTargetLengthUs = 100'000;
constexpr auto kConnectTimeout = 2s;
// A server that holds audio of ours but neither takes nor plays any of it for this
// long is given up on, as if it had gone away. A stream that has played all it was
// given is drained, not stalled.
constexpr auto kStallTimeout = 2s;
// Between attempts to reach a lost server.
constexpr auto kRetryInterval = 200ms;
// How long a text's start waits for an attempt at reaching a lost server: a
// refusal comes at once, a server just back answers within a few milliseconds.
constexpr auto kComebackWait = 50ms;

// One pass of a main loop that waits at most timeout_us for something to happen.
void Iterate(pa_mainloop* loop, int timeout_us) {
  if (pa_mainloop_prepare(loop, timeout_us) < 0) return;
  if (pa_mainloop_poll(loop) < 0) return;
  pa_mainloop_dispatch(loop);
}

// A connection to the server with its stream, on a main loop of its own, so that it
// can be made on one thread and used on another.
struct Connection {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_operation* timing = nullptr;  // a request for the stream's timing, until answered

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (timing != nullptr) pa_operation_unref(timing);
    if (stream != nullptr) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_mainloop_free(loop);
  }

  bool Ready() const {
    return context != nullptr && stream != nullptr &&
           pa_context_get_state(context) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream) == PA_STREAM_READY;
  }
};

std::string ContextError(const Connection& c) {
  return c.context != nullptr ? pa_strerror(pa_context_errno(c.context)) : "no context";
}

// A ready connection, or nullptr and why.
std::unique_ptr<Connection> Connect(const pa_sample_spec& spec, std::string& error) {
  auto c = std::make_unique<Connection>();
  const auto deadline = Clock::now() + kConnectTimeout;
  auto fail = [&](const std::string& reason) {
    error = "cannot connect to the sound server: " + reason;
    return nullptr;
  };
  c->context = pa_context_new(pa_mainloop_get_api(c->loop), "sbtalker");
  if (c->context == nullptr) return fail("cannot create a PulseAudio context");
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return fail(ContextError(*c));
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(c->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return fail(ContextError(*c));
    if (Clock::now() > deadline) return fail("no answer");
    Iterate(c->loop, kWaitStepUs);
  }

  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "a11y");
  c->stream = pa_stream_new_with_proplist(c->context, "speech", &spec, nullptr, properties);
  pa_proplist_free(properties);
  if (c->stream == nullptr) return fail(ContextError(*c));
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLengthUs, &spec));
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(-1);
  // No interpolated timing: after the stream has run dry, its interpolated clock lags
  // behind what was played and stands still once it runs dry again, so that a
  // stream played out seems to hold audio for ever. The drain asks for the server's
  // timing itself.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(c->stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
    return fail(ContextError(*c));
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(c->stream);
    if (state == PA_STREAM_READY) return c;
    if (!PA_STREAM_IS_GOOD(state)) return fail(ContextError(*c));
    if (Clock::now() > deadline) return fail("no answer");
    Iterate(c->loop, kWaitStepUs);
  }
}

// The thread that reaches a lost server again: it tries every kRetryInterval, or at
// once when nudged, until it has a connection to hand over.
class Reconnector {
 public:
  explicit Reconnector(const pa_sample_spec& spec) : spec_(spec), thread_([this] { Run(); }) {}
  ~Reconnector() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Asks for an attempt now and waits up to `wait` for its outcome; the
  // connection when there is one.
  std::unique_ptr<Connection> Take(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    const unsigned next = started_ + 1;
    nudged_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, wait, [&] { return found_ != nullptr || finished_ >= next; });
    return std::move(found_);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_ && found_ == nullptr) {
      ++started_;
      nudged_ = false;
      lock.unlock();
      std::string ignored;
      std::unique_ptr<Connection> c = Connect(spec_, ignored);
      lock.lock();
      ++finished_;
      found_ = std::move(c);
      changed_.notify_all();
      if (found_ == nullptr) {
        changed_.wait_for(lock, kRetryInterval, [&] { return stop_ || nudged_; });
      }
    }
  }

  const pa_sample_spec spec_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false, nudged_ = false;
  unsigned started_ = 0, finished_ = 0;
  std::unique_ptr<Connection> found_;
  std::thread thread_;  // last: it starts once the rest is there
};

class PulseSink final : public AudioSink {
 public:
  PulseSink(int sample_rate, std::unique_ptr<Connection> live)
      : spec_{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 1}, live_(std::move(live)) {
    clock_.sampleRate = sample_rate;
  }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>& cancelled) override {
    if (!in_text_) {
      in_text_ = true;
      StartText();
    }
    if (!live_) {
      AddToPlayClock(clock_, samples.size());
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    size_t left = samples.size_bytes();
    auto progress = Clock::now();
    bool waited = false;
    while (left > 0 && !cancelled) {
      const size_t room =
          live_->Ready() ? pa_stream_writable_size(live_->stream) : static_cast<size_t>(-1);
      if (room == static_cast<size_t>(-1)) {
        Lose(ContextError(*live_));
        break;
      }
      if (room < sizeof(int16_t)) {
        if (Clock::now() - progress > kStallTimeout) {
          Lose("it takes no audio");
          break;
        }
        Iterate(live_->loop, kWaitStepUs);
        waited = true;
        continue;
      }
      if (waited) MarkPlayed();  // room comes as the server plays
      waited = false;
      progress = Clock::now();
      const size_t chunk = std::min(room, left) & ~(sizeof(int16_t) - 1);
      pa_stream_write(live_->stream, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE);
      bytes += chunk;
      left -= chunk;
      Iterate(live_->loop, 0);  // sends what was written
    }
    // What the lost server did not take still takes its time.
    if (!live_ && !cancelled) AddToPlayClock(clock_, left / sizeof(int16_t));
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    in_text_ = false;
    if (live_ && live_->Ready()) {
      if (cancelled) {
        Flush();
        return;
      }
      Drain(cancelled);
    }
    if (!live_)
      WaitForPlayClock(clock_, cancelled, Clock::duration::zero(), [this] { MarkPlayed(); });
  }

 private:
  // Between texts nobody looks at the connection: take in what the server said
  // meanwhile; when lost, take a new connection if there is one.
  void StartText() {
    if (live_) {
      Iterate(live_->loop, 0);
      if (!live_->Ready()) Lose(ContextError(*live_));
      return;
    }
    live_ = reconnector_->Take(kComebackWait);
    if (live_) {
      reconnector_.reset();
      SinkNotice("the sound server is back; speech is heard again");
    }
  }

  void Lose(const std::string& reason) {
    live_.reset();
    SinkNotice("the sound server is lost (" + reason +
               "); texts take their time unheard until it is back");
    reconnector_ = std::make_unique<Reconnector>(spec_);
  }

  // Whether the server has answered the last request for the stream's timing since
  // this was last asked; a new request goes out when there is none on its way.
  bool TimingAnswered() {
    pa_operation*& timing = live_->timing;
    if (timing != nullptr && pa_operation_get_state(timing) == PA_OPERATION_RUNNING) return false;
    const bool answered = timing != nullptr;
    if (timing != nullptr) pa_operation_unref(timing);
    timing = pa_stream_update_timing_info(live_->stream, nullptr, nullptr);
    return answered;
  }

  // Waits until no more than the answer's lead is left to be heard: what the server
  // has not yet read of the stream, and, once it has read all, what the device
  // still holds of it. A stream that has not started yet (a text shorter than its
  // start threshold) is started. The server is lost only when it holds audio of
  // ours and what it has read does not move.
  void Drain(const std::atomic<bool>& cancelled) {
    pa_operation* trigger = pa_stream_trigger(live_->stream, nullptr, nullptr);
    if (trigger != nullptr) pa_operation_unref(trigger);
    int64_t last_read = -1;
    auto moved = Clock::now();
    bool read_all = false;
    Clock::time_point all_read;  // since when the server has read it all
    for (;;) {
      Iterate(live_->loop, 0);
      if (!live_->Ready()) {
        Lose(ContextError(*live_));
        return;
      }
      if (cancelled) {
        Flush();
        return;
      }
      if (TimingAnswered()) {
        const auto now = Clock::now();
        const pa_timing_info* timing = pa_stream_get_timing_info(live_->stream);
        if (timing != nullptr && !timing->read_index_corrupt && !timing->write_index_corrupt) {
          if (timing->read_index != last_read) {
            last_read = timing->read_index;
            moved = now;
            MarkPlayed();
          }
          const int64_t unread = timing->write_index - timing->read_index;
          Clock::duration left = std::chrono::microseconds(timing->sink_usec);
          if (unread > 0) {
            read_all = false;
            left +=
                std::chrono::microseconds(pa_bytes_to_usec(static_cast<uint64_t>(unread), &spec_));
          } else {
            // The device plays the last of it; other streams may keep its buffer full,
            // so its latency tells only how long that takes.
            if (!read_all) all_read = now;
            read_all = true;
            left -= now - all_read;
            moved = now;
            MarkPlayed();
          }
          if (left <= kAnswerLead) return;
          if (unread > 0 && now - moved > kStallTimeout) {
            Lose("it does not play");
            return;
          }
          const auto step = std::min<Clock::duration>(left - kAnswerLead, 10ms);
          Iterate(live_->loop,
                  static_cast<int>(
                      std::chrono::duration_cast<std::chrono::microseconds>(step).count()));
          continue;
        }
      }
      // Unless the server is stuck, its answers come within milliseconds.
      if (Clock::now() - moved > kStallTimeout) {
        Lose("it does not play");
        return;
      }
      Iterate(live_->loop, kWaitStepUs);
    }
  }

  void Flush() {
    pa_operation* flush = pa_stream_flush(live_->stream, nullptr, nullptr);
    if (flush != nullptr) pa_operation_unref(flush);
    Iterate(live_->loop, 0);
  }

  pa_sample_spec spec_;
  std::unique_ptr<Connection> live_;  // none while the server is lost
  std::unique_ptr<Reconnector> reconnector_;
  PlayClock clock_;
  bool in_text_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> OpenPulseSink(int sample_rate, std::string& error) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 1};
  std::unique_ptr<Connection> live = Connect(spec, error);
  if (!live) return nullptr;
  return std::make_unique<PulseSink>(sample_rate, std::move(live));
}

}  // namespace driver
