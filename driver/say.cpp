// The shell's speaker. It reads its words or its standard input line by line as the
// lines come, and keeps the next text ready: the driver answers code 7 while the
// answer's lead is still to be heard, so the next call, made at once, follows
// without a gap. Ctrl+C and SIGTERM keep their default action: the process ends,
// its connection closes, and the driver cancels the call and flushes its sound.
#include "driver/say.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "driver/resident.h"
#include "protocol/driver_block.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An empty line is this much silence; a call with neither an answer nor a sign of
// life for the silence limit (protocol/rendezvous.h) has lost its driver.
constexpr auto kPause = 300ms;
constexpr auto kSilenceLimit = std::chrono::microseconds(rv::kSilenceLimitUs);
constexpr size_t kReadAhead = 64;  // texts

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

using Link = rv::BlockClient;
using rv::Heard;

int Lost(Heard heard) {
  if (heard == Heard::kStopped) return 0;
  std::fprintf(stderr, "sbtalker: the driver was lost while speaking\n");
  return 1;
}

// The caller's voice: its words with code 2, its engine voice with code 5.
int SetVoice(Link& link, const SayOptions& options) {
  uint16_t ax = 0;
  if (options.volume >= 0 || options.pitch >= 0 || options.speed >= 0) {
    const uint16_t at = protocol::kVoiceWordsAt;
    const auto word = [](int level) {
      return static_cast<uint16_t>(level < 0 ? protocol::kMiddleVoiceStep : level);
    };
    link.PutWord(at, 0);
    link.PutWord(at + 2, 0);
    link.PutWord(at + 4, word(options.volume));
    link.PutWord(at + 6, word(options.pitch));
    link.PutWord(at + 8, word(options.speed));
    if (const Heard heard = link.Call(protocol::CallCode::kSetVoice, ax); heard != Heard::kAnswer)
      return Lost(heard);
  }
  if (!options.voice.empty()) {
    link.PutText(protocol::kTextBuffer1, options.voice);
    if (const Heard heard = link.Call(protocol::CallCode::kChooseVoice, ax);
        heard != Heard::kAnswer)
      return Lost(heard);
    if (ax != 1) {
      std::fprintf(stderr, "sbtalker: the engine has no voice '%s'\n", options.voice.c_str());
      return 1;
    }
  }
  return -1;
}

// Where a text longer than the buffer (rest, one byte more than the buffer takes)
// is cut: at its last blank, or within a word longer than the buffer before a UTF-8
// lead byte.
size_t PieceCut(std::string_view rest) {
  size_t cut = rest.find_last_of(" \t\r");
  if (cut != std::string_view::npos && cut != 0) return cut;
  cut = protocol::kMaxTextLength;
  while (cut > 1 && (static_cast<uint8_t>(rest[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Standard input cut into lines as it comes; a last line without its end counts.
struct Input {
  bool open = false;
  std::string partial;
};

// Reads what is there; the pieces of each whole line go to ready.
void ReadInput(Input& input, std::deque<std::string>& ready) {
  char bytes[65536];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n > 0) input.partial.append(bytes, static_cast<size_t>(n));
  size_t from = 0;
  for (size_t end; (end = input.partial.find('\n', from)) != std::string::npos; from = end + 1)
    for (std::string& piece : TextPieces(std::string_view(input.partial).substr(from, end - from)))
      ready.push_back(std::move(piece));
  input.partial.erase(0, from);
  // A line without its end yet is spoken in pieces as it comes: no more than one
  // text's worth of it is held.
  while (input.partial.size() > protocol::kMaxTextLength) {
    const std::string_view head =
        std::string_view(input.partial).substr(0, protocol::kMaxTextLength + 1);
    const size_t cut = PieceCut(head);
    for (std::string& piece : TextPieces(head.substr(0, cut)))
      if (!piece.empty()) ready.push_back(std::move(piece));
    input.partial.erase(
        0, std::min(input.partial.find_first_not_of(" \t\r", cut), input.partial.size()));
  }
  if (n <= 0) {
    if (!input.partial.empty())
      for (std::string& piece : TextPieces(input.partial)) ready.push_back(std::move(piece));
    input.partial.clear();
    input.open = false;
  }
}

// Speaks the ready texts and the lines of the input until both are done: a code 7
// for each, the next made as soon as the last is answered.
int Speak(Link& link, std::deque<std::string> ready, Input input) {
  bool calling = false;
  Clock::time_point heard{}, pause_until{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!calling && now >= pause_until && !ready.empty()) {
      std::string text = std::move(ready.front());
      ready.pop_front();
      if (text.empty()) {
        pause_until = now + kPause;
        continue;
      }
      link.PutText(protocol::kTextBuffer1, text);
      if (!link.SendCall(protocol::CallCode::kSpeak)) return Lost(Heard::kLost);
      calling = true;
      heard = now;
    }
    if (!calling && ready.empty() && !input.open) return 0;
    Clock::time_point until = Clock::time_point::max();
    if (calling)
      until = heard + kSilenceLimit;
    else if (!ready.empty())
      until = pause_until;
    const int timeout_ms =
        until == Clock::time_point::max()
            ? -1
            : static_cast<int>(std::max<int64_t>(
                  0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    // Input is read ahead only so far, so that `yes | sbtalker --say` keeps its size.
    const bool take_input = input.open && ready.size() < kReadAhead;
    pollfd fds[2] = {{link.fd(), POLLIN, 0}, {take_input ? STDIN_FILENO : -1, POLLIN, 0}};
    const int got = poll(fds, 2, timeout_ms);
    if (got < 0 && errno != EINTR) return Lost(Heard::kLost);
    if (fds[0].revents) {
      uint16_t ax = 0;
      const Heard what = link.ReadCallAnswer(ax);
      if (what == Heard::kStopped || what == Heard::kLost || !calling) return Lost(what);
      heard = Clock::now();
      calling = what != Heard::kAnswer;
    } else if (calling && Clock::now() >= heard + kSilenceLimit) {
      return Lost(Heard::kLost);
    }
    if (fds[1].revents) ReadInput(input, ready);
  }
}

bool ParseLevel(const std::string& name, const std::string& value, int& level, std::string& why) {
  int n = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc{} || end != value.data() + value.size() ||
      n < protocol::kLowestVoiceStep || n > protocol::kHighestVoiceStep) {
    why = "option '" + name + "' takes " + std::to_string(protocol::kLowestVoiceStep) + " to " +
          std::to_string(protocol::kHighestVoiceStep) + ", not '" + value + "'";
    return false;
  }
  level = n;
  return true;
}

}  // namespace

bool ParseSayOptions(const std::vector<std::string>& args, bool inputIsTerminal,
                     SayOptions& options, std::string& why) {
  bool options_end = false, dash = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    if (options_end || name.empty() || name[0] != '-' || name == "-") {
      dash |= name == "-" && !options_end;
      if (!(name == "-" && !options_end)) options.words.push_back(name);
      continue;
    }
    if (name == "--") {
      options_end = true;
      continue;
    }
    if (name == "--no-wait" || name == "--load" || name == "--prose") {
      (name == "--load" ? options.load : name == "--prose" ? options.prose : options.noWait) = true;
      continue;
    }
    bool inline_value = false;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    int* level = name == "--volume"  ? &options.volume
                 : name == "--pitch" ? &options.pitch
                 : name == "--speed" ? &options.speed
                                     : nullptr;
    if (!level && name != "--voice") {
      why = "unknown option '" + args[i] + "' of --say (words after -- are spoken)";
      return false;
    }
    if (!inline_value) {
      if (i + 1 == args.size()) {
        why = "option '" + name + "' needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!level) {
      if (value.empty() || value.size() > protocol::kMaxTextLength) {
        why = "option '--voice' needs a voice name";
        return false;
      }
      options.voice = value;
    } else if (!ParseLevel(name, value, *level, why)) {
      return false;
    }
  }
  if (dash && !options.words.empty()) {
    why = "--say takes either words or -, not both";
    return false;
  }
  options.fromInput = dash || (options.words.empty() && !inputIsTerminal);
  if (!options.fromInput && options.words.empty()) {
    why = "--say needs words to speak, or - for the lines of standard input";
    return false;
  }
  return true;
}

std::vector<std::string> TextPieces(std::string_view line) {
  auto blank_end = [&](size_t at) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    return at;
  };
  std::vector<std::string> pieces;
  size_t at = blank_end(0);
  size_t end = line.size();
  while (end > at && IsBlank(line[end - 1])) --end;
  line = line.substr(0, end);
  while (line.size() - at > protocol::kMaxTextLength) {
    const std::string_view rest = line.substr(at, protocol::kMaxTextLength + 1);
    const size_t cut = PieceCut(rest);
    size_t text_end = cut;
    while (text_end > 0 && IsBlank(rest[text_end - 1])) --text_end;
    pieces.emplace_back(rest.substr(0, text_end));
    at = blank_end(at + cut);
  }
  if (at < line.size() || pieces.empty()) pieces.emplace_back(line.substr(at));
  return pieces;
}

int Say(const std::vector<std::string>& args, const std::function<int()>& load) {
  SayOptions options;
  std::string why;
  if (!ParseSayOptions(args, isatty(STDIN_FILENO) == 1, options, why)) {
    std::fprintf(stderr, "sbtalker: %s\nTry 'sbtalker --help'.\n", why.c_str());
    return 2;
  }
  Link link;
  if (!link.Open(why)) {
    link.Close();
    if (!options.load) {
      std::fprintf(stderr, "sbtalker: no driver is loaded (%s)\n", why.c_str());
      return 1;
    }
    const int loaded = load();
    const bool there = loaded == 0 || loaded == kExitAlreadyLoaded;
    if (!there || !link.Open(why)) {
      if (there) std::fprintf(stderr, "sbtalker: %s\n", why.c_str());
      link.Close();
      return 1;
    }
  }
  rv::WordAnswer answer;
  rv::SayerRequest sayer;
  sayer.prose = options.prose ? 1 : 0;
  if (!link.connection().Send(sayer)) return Lost(Heard::kLost);
  if (const Heard heard =
          link.connection().Await(rv::MessageKind::kSayer, answer, rv::kSilenceLimitUs);
      heard != Heard::kAnswer)
    return Lost(heard);
  if (const int status = SetVoice(link, options); status >= 0) return status;
  if (options.noWait) {
    // The speech goes on in a child of its own session; the command returns.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      std::fprintf(stderr, "sbtalker: fork: %s\n", std::strerror(errno));
      return 1;
    }
    if (child > 0) return 0;
    // Holding the caller's output open would keep a $(...) or a pipe waiting.
    setsid();
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  std::deque<std::string> ready;
  if (!options.fromInput) {
    std::string line;
    for (const std::string& word : options.words) line.append(line.empty() ? "" : " ").append(word);
    for (std::string& piece : TextPieces(line)) ready.push_back(std::move(piece));
  }
  const int status = Speak(link, std::move(ready), Input{options.fromInput, {}});
  link.Close();
  return status;
}

}  // namespace driver
