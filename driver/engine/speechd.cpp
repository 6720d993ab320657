// The speech-dispatcher engine (see speechd.h). libspeechd waits for
// speech-dispatcher's answers without a limit, so every call goes through a link: a
// connection with a thread of its own that makes the calls, while the engine thread
// waits for an answer only so long. A watcher thread asks speech-dispatcher a small
// question every second, speaking or idle: one that has gone away or does not answer
// is lost, said once; texts then take their time on a play clock, and the watcher
// connects anew until it is back.
//
// libspeechd reports the beginning, the end and the cancellation of messages from
// its own thread, through callbacks without a user pointer; they note the message
// ids here, for the engine thread, which marks the job's progress while its message
// is being spoken. The voice words and the reader's voice are set before each text,
// since readers share the one connection.
// Its row in the table of engines is at the end of this file.
#include "driver/engine/speechd.h"

#include <libspeechd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "driver/engine/tables.h"
#include "driver/engine/text.h"
#include "driver/sink/play_clock.h"
#include "driver/sink/sink.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A call that speech-dispatcher has not answered in this long finds it lost.
constexpr auto kAnswerLimit = 2s;
// But for a list of its voices, which a synthesizer with many takes its time to make.
constexpr auto kListLimit = 10s;
// How often the watcher asks, and looks at what it asked.
constexpr auto kProbeEvery = 1s;
constexpr auto kWatchStep = 100ms;
// Between attempts to reach a lost speech-dispatcher.
constexpr auto kRetryEvery = 500ms;
// A message that speech-dispatcher takes but does not begin to speak in this long
// finds it lost too (its synthesizer is stuck).
constexpr auto kBeginLimit = 4s;
// The first connection may autospawn speech-dispatcher, which takes its time.
constexpr auto kOpenLimit = 15s;
constexpr auto kCancelWait = 1s;
constexpr auto kCheckStep = 10ms;
constexpr size_t kLongestVoiceName = 40;
// How fast speech-dispatcher's default voice (espeak-ng) speaks at rate 0, as
// measured: 6.4 s for a line of 128 characters.
constexpr double kSpeechdCharactersASecond = 19.5;

// Messages that speech-dispatcher has begun to speak, and those it has finished
// speaking or cancelled.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::set<size_t> begun, ended;
};
Events g_events;

void OnBegun(size_t msg_id, size_t, SPDNotificationType) {
  {
    std::lock_guard<std::mutex> hold(g_events.lock);
    g_events.begun.insert(msg_id);
  }
  g_events.changed.notify_all();
}

void OnEnded(size_t msg_id, size_t, SPDNotificationType) {
  {
    std::lock_guard<std::mutex> hold(g_events.lock);
    g_events.ended.insert(msg_id);
  }
  g_events.changed.notify_all();
}

// A new connection may be to a new speech-dispatcher, which counts its message ids
// from the start again.
void ForgetEvents() {
  std::lock_guard<std::mutex> hold(g_events.lock);
  g_events.begun.clear();
  g_events.ended.clear();
}

void ForgetMessage(size_t id) {
  std::lock_guard<std::mutex> hold(g_events.lock);
  g_events.begun.erase(id);
  g_events.ended.erase(id);
}

std::string_view Trimmed(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// libspeechd's reasons end in a line end and may hold more: the driver says it in one line.
std::string OneLine(const char* why, const char* otherwise) {
  std::string line = why ? why : otherwise;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

SPDConnection* Connect(bool autospawn, std::string& error) {
  char* why = nullptr;
  SPDConnectionAddress* address = spd_get_default_address(&why);
  if (address == nullptr) {
    error = "no speech-dispatcher address: ";
    error.append(OneLine(why, "unknown"));
    std::free(why);
    return nullptr;
  }
  SPDConnection* connection = spd_open2("sbtalker", "sbtalker", nullptr, SPD_MODE_THREADED, address,
                                        autospawn ? 1 : 0, &why);
  SPDConnectionAddress__free(address);
  if (connection == nullptr) {
    error = "cannot connect to speech-dispatcher: ";
    error.append(OneLine(why, "not running"));
    std::free(why);
    return nullptr;
  }
  return connection;
}

// How a voice is chosen: by a synthesis voice's name, else by a language code.
struct VoiceChoice {
  enum Kind { kNone, kDefault, kSynthesisVoice, kLanguage } kind = kNone;
  std::string name;
};

VoiceChoice FindVoice(SPDConnection* connection, std::string_view wanted) {
  wanted = Trimmed(wanted);
  if (wanted.empty() || wanted.size() > kLongestVoiceName) return {};
  VoiceChoice found;
  if (SPDVoice** voices = spd_list_synthesis_voices(connection)) {
    for (SPDVoice** v = voices; *v != nullptr; ++v) {
      if ((*v)->name != nullptr && wanted == (*v)->name) {
        found = VoiceChoice{VoiceChoice::kSynthesisVoice, (*v)->name};
        break;
      }
      if ((*v)->language != nullptr && wanted == (*v)->language)
        found = VoiceChoice{VoiceChoice::kLanguage, (*v)->language};
    }
    free_spd_voices(voices);
  }
  return found;
}

bool UseVoice(SPDConnection* connection, const VoiceChoice& choice) {
  switch (choice.kind) {
    case VoiceChoice::kSynthesisVoice:
      return spd_set_synthesis_voice(connection, choice.name.c_str()) == 0;
    case VoiceChoice::kLanguage:
      return spd_set_language(connection, choice.name.c_str()) == 0;
    default:
      return true;
  }
}

// What the calls of one link work on, on its thread only.
struct LinkState {
  SPDConnection* connection = nullptr;
  // The reader's voice name that the connection holds (empty: the driver's); none
  // before the first text.
  std::optional<std::string> voiceHeld;
};

// A reader's choice as it is kept between its calls (SpeechJob::chosenVoice), so that
// it is taken again without a list of the voices: "voice:NAME" or "language:CODE".
constexpr std::string_view kVoiceMark = "voice:", kLanguageMark = "language:";

std::string ChoiceName(const VoiceChoice& choice) {
  std::string name(choice.kind == VoiceChoice::kSynthesisVoice ? kVoiceMark : kLanguageMark);
  return name.append(choice.name);
}

VoiceChoice ChoiceNamed(std::string_view name) {
  if (name.starts_with(kVoiceMark))
    return {VoiceChoice::kSynthesisVoice, std::string(name.substr(kVoiceMark.size()))};
  if (name.starts_with(kLanguageMark))
    return {VoiceChoice::kLanguage, std::string(name.substr(kLanguageMark.size()))};
  return {};
}

// Each reader speaks in the voice it chose (checked by SelectVoice), else in the
// driver's.
void UseVoiceOf(LinkState& state, const VoiceChoice& driver_voice, const std::string& wanted) {
  if (state.voiceHeld == wanted) return;
  const VoiceChoice choice = wanted.empty() ? driver_voice : ChoiceNamed(wanted);
  if (choice.kind == VoiceChoice::kNone || !UseVoice(state.connection, choice)) return;
  state.voiceHeld = wanted;
}

// A small question that any speech-dispatcher answers at once.
int Probe(LinkState& state) { return spd_execute_command(state.connection, "GET RATE"); }

// One connection to speech-dispatcher and the thread that makes its calls, one after
// the other. Shared by the engine and that thread, so that a link given up on while
// a call of it hangs lives on until the call comes back.
class Link {
 public:
  using Call = std::function<int(LinkState&)>;
  static constexpr uint64_t kOpenTicket = 1;

  // Starts connecting, within `limit`; the result of ticket kOpenTicket tells how it
  // went (0: open).
  static std::shared_ptr<Link> Open(bool autospawn, Clock::duration limit) {
    auto link = std::make_shared<Link>();
    link->Post(
        [link = link.get(), autospawn](LinkState& state) {
          std::string why;
          state.connection = Connect(autospawn, why);
          if (state.connection == nullptr) return link->Failed(why);
          state.connection->callback_begin = OnBegun;
          state.connection->callback_end = OnEnded;
          state.connection->callback_cancel = OnEnded;
          if (spd_set_notification_on(state.connection, SPD_BEGIN) != 0 ||
              spd_set_notification_on(state.connection, SPD_END) != 0 ||
              spd_set_notification_on(state.connection, SPD_CANCEL) != 0) {
            return link->Failed("speech-dispatcher does not report the end of messages");
          }
          std::lock_guard<std::mutex> hold(link->lock_);
          link->socket_ = dup(state.connection->socket);
          return 0;
        },
        limit);
    std::thread([link] { link->Run(); }).detach();
    return link;
  }

  // A call that speech-dispatcher is to answer within `limit` once it is made.
  uint64_t Post(Call call, Clock::duration limit) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({next_, std::move(call), limit});
    changed_.notify_all();
    return next_++;
  }

  // The result of a call once it has come back, waiting for it until `until`; none
  // while it has not.
  std::optional<int> Result(uint64_t ticket, Clock::time_point until) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_until(hold, until, [&] { return results_.count(ticket) > 0; });
    const auto found = results_.find(ticket);
    if (found == results_.end()) return std::nullopt;
    const int result = found->second;
    results_.erase(found);
    return result;
  }

  // A call made and waited for; none when it has not come back within its limit (or
  // the link was given up on). Marks the progress, if any, while it is being made.
  std::optional<int> Ask(Call call, Clock::duration limit = kAnswerLimit,
                         SpeechProgress* progress = nullptr) {
    const uint64_t ticket = Post(std::move(call), limit);
    for (;;) {
      if (std::optional<int> result = Result(ticket, Clock::now() + kCheckStep)) return result;
      if (Overdue(Clock::now()) || Closing()) return std::nullopt;
      if (progress != nullptr) progress->Mark();
    }
  }

  // Whether the call being made has taken longer than its limit.
  bool Overdue(Clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    return busy_ && now - busySince_ > busyLimit_;
  }

  bool Idle() {
    std::lock_guard<std::mutex> hold(lock_);
    return !busy_ && calls_.empty();
  }

  bool Closing() {
    std::lock_guard<std::mutex> hold(lock_);
    return closing_;
  }

  std::string OpenError() {
    std::lock_guard<std::mutex> hold(lock_);
    return openError_;
  }

  // The thread ends once the calls before are done, closing the connection. A link
  // given up on is broken off first: its messages are cancelled should
  // speech-dispatcher read on, and a call waiting for an answer comes back.
  void Close(bool break_off) {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    if (break_off && socket_ >= 0) {
      constexpr std::string_view kCancel = "CANCEL SELF\r\n";
      (void)send(socket_, kCancel.data(), kCancel.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      shutdown(socket_, SHUT_RDWR);
    }
    changed_.notify_all();
  }

  // Waits until the thread has closed the connection; whether it did by `until`.
  bool WaitClosed(Clock::time_point until) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_until(hold, until, [&] { return closed_; });
  }

 private:
  int Failed(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    openError_ = why;
    return -1;
  }

  void Run() {
    LinkState state;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return !calls_.empty() || closing_; });
      if (calls_.empty()) break;
      Pending next = std::move(calls_.front());
      calls_.pop_front();
      busy_ = true;
      busySince_ = Clock::now();
      busyLimit_ = next.limit;
      hold.unlock();
      // Every call but the opening needs the connection.
      const int result =
          state.connection != nullptr || next.ticket == kOpenTicket ? next.call(state) : -1;
      hold.lock();
      busy_ = false;
      results_[next.ticket] = result;
      changed_.notify_all();
    }
    hold.unlock();
    if (state.connection != nullptr) spd_close(state.connection);
    hold.lock();
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    closed_ = true;
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  struct Pending {
    uint64_t ticket;
    Call call;
    Clock::duration limit;
  };
  std::deque<Pending> calls_;
  std::map<uint64_t, int> results_;
  uint64_t next_ = kOpenTicket;
  bool closing_ = false, closed_ = false;
  bool busy_ = false;  // a call is being made
  Clock::time_point busySince_;
  Clock::duration busyLimit_{};
  // The connection's socket, duplicated so that it can be shut down from outside
  // the thread however libspeechd closes its own.
  int socket_ = -1;
  std::string openError_;
};

// A link that is opened within `limit`, else none and why.
std::shared_ptr<Link> OpenedLink(bool autospawn, Clock::duration limit, std::string& error) {
  std::shared_ptr<Link> link = Link::Open(autospawn, limit);
  const std::optional<int> opened = link->Result(Link::kOpenTicket, Clock::now() + limit);
  if (opened == 0) return link;
  error = opened ? link->OpenError() : "speech-dispatcher does not answer";
  link->Close(!opened);
  return nullptr;
}

class SpeechdEngine final : public SpeechEngine {
 public:
  SpeechdEngine(std::shared_ptr<Link> link, VoiceChoice driver_voice)
      : driverVoice_(std::move(driver_voice)), live_(std::move(link)) {
    watcher_ = std::thread([this] { Watch(); });
  }

  ~SpeechdEngine() override {
    {
      std::lock_guard<std::mutex> hold(state_);
      stopping_ = true;
    }
    stop_.notify_all();
    watcher_.join();
    for (const std::shared_ptr<Link>& link : {live_, attempt_}) {
      if (!link) continue;
      link->Close(false);
      if (!link->WaitClosed(Clock::now() + kAnswerLimit)) {
        link->Close(true);
        link->WaitClosed(Clock::now() + kCancelWait);
      }
    }
  }

  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    const std::string text = SpeakableText(job.text);
    if (Trimmed(text).empty()) return;  // speech-dispatcher would never report its end
    const auto start = Clock::now();
    if (std::shared_ptr<Link> link = Live(); link && SpokenThrough(link, job, text)) return;
    // Unheard, the text still takes as long as it would have been spoken.
    PlayClock clock;
    clock.sampleRate = 1000;
    const auto left = start + SpeechdSpokenTime(text, job.voice.speed) - Clock::now();
    if (left > Clock::duration::zero())
      AddToPlayClock(clock, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    while (!job.cancelled && Clock::now() < clock.end) {
      job.progress.Mark();
      std::this_thread::sleep_for(std::min<Clock::duration>(clock.end - Clock::now(), kCheckStep));
    }
  }

  // speech-dispatcher's language setting takes the language's code, its own
  // synthesizer choosing the voice (CLD2's "zh-Hant" as "zh").
  std::string VoiceForLanguage(const std::string& code) const override {
    return ChoiceName({VoiceChoice::kLanguage, code.substr(0, code.find('-'))});
  }

  bool SelectVoice(SpeechJob& job) override {
    std::shared_ptr<Link> link = Live();
    if (!link) return false;
    auto choice = std::make_shared<VoiceChoice>();
    const std::string wanted = job.text;
    const std::optional<int> found = link->Ask(
        [choice, wanted](LinkState& state) {
          *choice = FindVoice(state.connection, wanted);
          return 0;
        },
        kListLimit, &job.progress);
    if (!found) {
      Lose(link, "it does not answer");
      return false;
    }
    if (choice->kind == VoiceChoice::kNone) return false;
    job.chosenVoice = ChoiceName(*choice);
    return true;
  }

 private:
  std::shared_ptr<Link> Live() {
    std::lock_guard<std::mutex> hold(state_);
    return live_;
  }

  // Whether the text was spoken through the link (or cancelled there); false when
  // speech-dispatcher was lost first.
  bool SpokenThrough(const std::shared_ptr<Link>& link, SpeechJob& job, const std::string& text) {
    const VoiceChoice driver_voice = driverVoice_;
    const std::string wanted = job.voiceName;
    const int volume = SpeechdLevel(job.voice.volume), pitch = SpeechdLevel(job.voice.pitch),
              rate = SpeechdLevel(job.voice.speed);
    const std::optional<int> said = link->Ask([=](LinkState& state) {
      UseVoiceOf(state, driver_voice, wanted);
      spd_set_volume(state.connection, volume);
      spd_set_voice_pitch(state.connection, pitch);
      spd_set_voice_rate(state.connection, rate);
      return spd_say(state.connection, SPD_TEXT, text.c_str());
    });
    if (!said) return Lose(link, "it does not answer");
    if (*said < 0) {
      // A refused text, or a connection that is gone.
      if (link->Ask(Probe) == 0) return true;
      return Lose(link, "it has gone away");
    }
    const size_t id = static_cast<size_t>(*said);
    const bool spoken = WaitForEnd(link, job, id);
    ForgetMessage(id);
    return spoken;
  }

  // Marks the job's progress from the message's beginning on, while the watcher
  // finds speech-dispatcher answering.
  bool WaitForEnd(const std::shared_ptr<Link>& link, SpeechJob& job, size_t id) {
    const auto said = Clock::now();
    std::unique_lock<std::mutex> hold(g_events.lock);
    for (;;) {
      if (g_events.ended.count(id) > 0) {
        job.progress.Mark();
        return true;
      }
      if (job.cancelled) {
        hold.unlock();
        if (!link->Ask([](LinkState& state) { return spd_cancel(state.connection); }))
          return Lose(link, "it does not answer");
        hold.lock();
        g_events.changed.wait_for(hold, kCancelWait, [&] { return g_events.ended.count(id) > 0; });
        return true;
      }
      const bool begun = g_events.begun.count(id) > 0;
      if (begun) job.progress.Mark();
      if (!begun && Clock::now() - said > kBeginLimit) {
        hold.unlock();
        return Lose(link, "it does not begin to speak");
      }
      hold.unlock();
      if (Live() != link) return false;
      hold.lock();
      g_events.changed.wait_for(hold, kCheckStep);
    }
  }

  // Said once per link; false, for the callers' returns.
  bool Lose(const std::shared_ptr<Link>& link, const std::string& why) {
    std::lock_guard<std::mutex> hold(state_);
    LoseHeld(link, why);
    return false;
  }

  // By value: the watcher hands in live_ itself.
  void LoseHeld(std::shared_ptr<Link> link, const std::string& why) {
    if (live_ != link) return;
    live_.reset();
    link->Close(true);
    SinkNotice("speech-dispatcher is lost (" + why +
               "); texts take their time unheard until it is back");
  }

  // The watcher: a question every kProbeEvery to the live link; while lost, an
  // attempt to connect every kRetryEvery, one at a time (an attempt on a stopped
  // speech-dispatcher waits for it to go on or end).
  void Watch() {
    std::unique_lock<std::mutex> hold(state_);
    std::shared_ptr<Link> probed;
    uint64_t probe = 0;
    auto next = Clock::now() + kProbeEvery;
    while (!stop_.wait_for(hold, kWatchStep, [&] { return stopping_; })) {
      const auto now = Clock::now();
      if (live_) {
        if (probed != live_) {
          probed = live_;
          probe = 0;
          next = now + kProbeEvery;
        }
        if (live_->Overdue(now)) {
          LoseHeld(live_, "it does not answer");
        } else if (probe != 0) {
          if (const std::optional<int> answer = live_->Result(probe, now)) {
            probe = 0;
            next = now + kProbeEvery;
            if (*answer != 0) LoseHeld(live_, "it has gone away");
          }
        } else if (now >= next && live_->Idle()) {
          probe = live_->Post(Probe, kAnswerLimit);  // a link at work is watched by its calls
        }
        continue;
      }
      probed.reset();
      if (!attempt_) {
        if (now < next) continue;
        // A speech-dispatcher that was ended is not started again.
        attempt_ = Link::Open(false, kAnswerLimit);
        continue;
      }
      const std::optional<int> opened = attempt_->Result(Link::kOpenTicket, now);
      if (!opened) continue;
      if (*opened == 0) {
        ForgetEvents();
        live_ = std::move(attempt_);
        SinkNotice("speech-dispatcher is back; speech is heard again");
      } else {
        attempt_->Close(false);
        attempt_.reset();
        next = now + kRetryEvery;
      }
    }
  }

  const VoiceChoice driverVoice_;
  std::mutex state_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::shared_ptr<Link> live_;     // none while speech-dispatcher is lost
  std::shared_ptr<Link> attempt_;  // a connection being made while it is lost
  std::thread watcher_;
};

}  // namespace

int SpeechdLevel(uint16_t word) {
  const int step = std::clamp(static_cast<int16_t>(word), int16_t{0}, int16_t{9});
  return (step - 5) * 20;
}

std::chrono::milliseconds SpeechdSpokenTime(std::string_view text, uint16_t speed) {
  // Characters, not bytes: a UTF-8 sequence counts once.
  const auto characters = static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
  // As espeak-ng's module takes speech-dispatcher's rate: 170 words a minute at 0,
  // down to 80 at -100 and up to 449 at 100.
  const int rate = SpeechdLevel(speed);
  const double words_a_minute = rate < 0 ? 170.0 + 0.9 * rate : 170.0 + 2.79 * rate;
  const double seconds = characters / (kSpeechdCharactersASecond * words_a_minute / 170.0);
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

std::unique_ptr<SpeechEngine> OpenSpeechdEngine(const std::string& voice, std::string& error) {
  std::shared_ptr<Link> link = OpenedLink(true, kOpenLimit, error);
  if (!link) return nullptr;
  VoiceChoice driver_voice{VoiceChoice::kDefault, {}};
  if (!voice.empty()) {
    auto choice = std::make_shared<VoiceChoice>();
    const std::optional<int> found = link->Ask(
        [choice, voice](LinkState& state) {
          *choice = FindVoice(state.connection, voice);
          return choice->kind != VoiceChoice::kNone && UseVoice(state.connection, *choice) ? 0 : -1;
        },
        kListLimit);
    if (found != 0) {
      link->Close(!found);
      error =
          found ? "speech-dispatcher has no voice or language \"" + voice + "\" (see --list-voices)"
                : "speech-dispatcher does not answer";
      return nullptr;
    }
    driver_voice = *choice;
  }
  return std::make_unique<SpeechdEngine>(std::move(link), std::move(driver_voice));
}

namespace {

// Whether a voice's language is the one asked for or one of its kind (fr: fr-be),
// as espeak-ng matches a language; case aside.
bool OfLanguage(std::string_view language, std::string_view wanted) {
  if (language.size() < wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(language[i])) !=
        std::tolower(static_cast<unsigned char>(wanted[i])))
      return false;
  }
  return language.size() == wanted.size() || language[wanted.size()] == '-';
}

}  // namespace

std::vector<std::string> SpeechdVoiceTable(const std::string& language, std::string& error) {
  SPDConnection* connection = Connect(true, error);
  if (connection == nullptr) return {};
  std::vector<std::string> lines;
  if (SPDVoice** voices = spd_list_synthesis_voices(connection)) {
    for (SPDVoice** v = voices; *v != nullptr; ++v) {
      const std::string voice_language = (*v)->language ? (*v)->language : "";
      if (!language.empty() && !OfLanguage(voice_language, language)) continue;
      std::string line = (*v)->name ? (*v)->name : "";
      line += "\t";
      line += voice_language;
      line += "\t";
      line += (*v)->variant ? (*v)->variant : "";
      lines.push_back(line);
    }
    free_spd_voices(voices);
  }
  spd_close(connection);
  return lines;
}

extern const EngineRow kSpeechdEngine = {
    .name = "speechd",
    .description = "the user's speech-dispatcher",
    .open = [](const std::string& voice, const SinkOpener&,
               std::string& error) { return OpenSpeechdEngine(voice, error); },
    .listVoices = SpeechdVoiceTable,
    .ownAudio = "speech-dispatcher"};

}  // namespace driver
