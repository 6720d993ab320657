// The alsa sink: a PCM device opened once and kept running between texts (it plays
// silence when nothing is written, so there is no restart click or delay). A text is
// finished when the device's delay, the samples queued but not yet heard, is down
// to the answer's lead.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "driver/sink/sink.h"

namespace driver {
namespace {

// Room for more than the answer's lead, so the device runs on between texts.
constexpr unsigned kLatencyUs = 120'000;
constexpr int kWaitStepMs = 10;

class AlsaSink final : public AudioSink {
 public:
  AlsaSink(snd_pcm_t* pcm, int sample_rate, snd_pcm_uframes_t buffer_frames)
      : pcm_(pcm), sample_rate_(sample_rate), buffer_frames_(buffer_frames) {}
  ~AlsaSink() override { snd_pcm_close(pcm_); }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>& cancelled) override {
    if (!in_text_) {
      in_text_ = true;
      CatchUp();
    }
    while (!samples.empty() && !cancelled) {
      // Wait for room in steps, so that a cancel is seen.
      const int ready = snd_pcm_wait(pcm_, kWaitStepMs);
      if (ready < 0 && !Recover(ready)) return;
      if (ready == 0) continue;
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples.data(), samples.size());
      if (written == -EAGAIN) continue;
      if (written < 0) {
        if (!Recover(static_cast<int>(written))) return;
        continue;
      }
      samples = samples.subspan(static_cast<size_t>(written));
      MarkPlayed();  // the room it took was made by playing
    }
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    in_text_ = false;
    // A text shorter than the start threshold has not started the device yet.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    snd_pcm_sframes_t last_delay = -1;
    for (;;) {
      if (cancelled) {
        // Dropping stops the device; it starts again with the next text's samples.
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        return;
      }
      // The device plays on (silence once dry): the next text's samples follow the
      // lead that is left.
      const snd_pcm_sframes_t lead = sample_rate_ * kAnswerLead.count() / 1000;
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0 ||
          delay <= lead) {
        return;
      }
      if (delay != last_delay) MarkPlayed();
      last_delay = delay;
      const auto left_ms = (delay - lead) * 1000 / sample_rate_ + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left_ms, kWaitStepMs)));
    }
  }

 private:
  // The device ran on while no text was played, so the write position fell behind
  // the play position; move it up, so the new text is heard at once and in full.
  void CatchUp() {
    const snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
    if (avail < 0) {
      Recover(static_cast<int>(avail));
    } else if (static_cast<snd_pcm_uframes_t>(avail) > buffer_frames_) {
      snd_pcm_forward(pcm_, static_cast<snd_pcm_uframes_t>(avail) - buffer_frames_);
    }
  }

  bool Recover(int error) { return snd_pcm_recover(pcm_, error, 1) == 0; }

  snd_pcm_t* pcm_;
  int sample_rate_;
  snd_pcm_uframes_t buffer_frames_;
  bool in_text_ = false;
};

// ALSA reports its own troubles on stderr, several lines each; the driver says why
// it cannot open a device in one line of its own instead.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

bool Check(int result, const char* what, const std::string& device, std::string& error) {
  if (result >= 0) return true;
  error = "cannot open the ALSA device " + device + ": " + what + ": " + snd_strerror(result);
  return false;
}

}  // namespace

std::unique_ptr<AudioSink> OpenAlsaSink(const std::string& device, int sample_rate,
                                        std::string& error) {
  snd_lib_error_set_handler(QuietAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  if (!Check(snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), "open",
             device, error)) {
    return nullptr;
  }
  snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_uframes_t boundary = 0;
  const bool ok =
      Check(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               static_cast<unsigned>(sample_rate), 1, kLatencyUs),
            "format", device, error) &&
      Check(snd_pcm_get_params(pcm, &buffer_frames, &period_frames), "buffer", device, error) &&
      Check(snd_pcm_sw_params_malloc(&sw), "software parameters", device, error) &&
      Check(snd_pcm_sw_params_current(pcm, sw), "software parameters", device, error) &&
      Check(snd_pcm_sw_params_get_boundary(sw, &boundary), "software parameters", device, error) &&
      // Never stop on running dry; play silence instead.
      Check(snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary), "stop threshold", device,
            error) &&
      Check(snd_pcm_sw_params_set_silence_threshold(pcm, sw, 0), "silence", device, error) &&
      Check(snd_pcm_sw_params_set_silence_size(pcm, sw, boundary), "silence", device, error) &&
      Check(snd_pcm_sw_params_set_start_threshold(pcm, sw, period_frames), "start threshold",
            device, error) &&
      Check(snd_pcm_sw_params(pcm, sw), "software parameters", device, error);
  if (sw != nullptr) snd_pcm_sw_params_free(sw);
  if (!ok) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSink>(pcm, sample_rate, buffer_frames);
}

}  // namespace driver
