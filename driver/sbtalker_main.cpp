// From the command line to the command.
#include "driver/sbtalker_main.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "driver/engine/speechd.h"
#include "driver/engine/worker.h"
#include "driver/options.h"
#include "driver/say.h"

namespace driver {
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

int SbtalkerMain(int argc, char** argv, const EngineAccess& engine) {
  // The engine worker is this program run again (see engine/worker.h).
  if (const int status = worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  Options options;
  std::string why;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, why)) {
    std::fprintf(stderr, "sbtalker: %s\nTry 'sbtalker --help'.\n", why.c_str());
    return 2;
  }
  switch (options.command) {
    case Command::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Command::kVersion:
      std::fputs(kVersionLine, stdout);
      return 0;
    case Command::kListVoices:
      if (options.engine.engine == "speechd") {
        const std::vector<std::string> table = SpeechdVoiceTable(why);
        if (!why.empty()) {
          std::fprintf(stderr, "sbtalker: %s\n", why.c_str());
          return 1;
        }
        for (const std::string& line : table) {
          // name, language and variant, between tabs
          const size_t from = line.find('\t') + 1, to = line.find('\t', from);
          if (options.voicesLanguage.empty() ||
              (from > 0 &&
               OfLanguage(std::string_view(line).substr(from, to - from), options.voicesLanguage)))
            std::printf("%s\n", line.c_str());
        }
        return 0;
      }
      for (const std::string& voice : engine.listVoices(options.voicesLanguage))
        std::printf("%s\n", voice.c_str());
      return 0;
    case Command::kStatus:
      return ShowStatus();
    case Command::kSay:
      return Say(options.sayArgs, [&] { return LoadResident(options, engine); });
    case Command::kStop:
      return StopSayers();
    case Command::kUnload:
      return UnloadResident();
    case Command::kForeground:
      return ServeInForeground(options, engine);
    case Command::kLoad:
      break;
  }
  return LoadResident(options, engine);
}

}  // namespace driver
