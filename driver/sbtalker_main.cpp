// From the command line to the command.
#include "driver/sbtalker_main.h"

#include <cstdio>

#include "driver/engine/worker.h"
#include "driver/options.h"
#include "driver/say.h"
#include "driver/status.h"
#include "driver/unload.h"

namespace driver {

// The leading newline prints the blank line that ends the voice table; the list-voices test reads
// voices up to that empty line and compares the rest with this text.
const char kAutoVoiceNote[] =
    "\n"
    "auto (the default voice, unless --voice names another): each reader's texts are\n"
    "spoken in the voice for their language, as CLD2 tells it from the reader's latest\n"
    "lines; in en while the language is unsure or has no voice. A voice that a reader\n"
    "chooses (code 5, --say --voice) is kept.\n";

int SbtalkerMain(int argc, char** argv, const Tables& tables) {
  // The engine worker is this program run again (see engine/worker.h).
  if (const int status = worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  // Reached only when EngineWorkerMain returned a negative status; zero or more is a worker's exit
  // status, returned before its arguments could be parsed as options.
  Options options;
  std::string why;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, why, tables)) {
    std::fprintf(stderr, "sbtalker: %s\nTry 'sbtalker --help'.\n", why.c_str());
    return 2;
  }
  switch (options.command) {
    case Command::kHelp:
      std::fputs(Usage(tables).c_str(), stdout);
      return 0;
    case Command::kVersion:
      std::fputs(kVersionLine, stdout);
      return 0;
    case Command::kListVoices: {
      const EngineRow* row = FindEngine(tables, options.engine.engine, why);
      const std::vector<std::string> lines = row->listVoices(options.voicesLanguage, why);
      // Failure is told by why, not by an empty list: if it holds text, no voice is printed and
      // the status is 1.
      if (!why.empty()) {
        std::fprintf(stderr, "sbtalker: %s\n", why.c_str());
        return 1;
      }
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
      // The list of a language stays as the engine's own; the whole list says what
      // the default voice is.
      if (options.voicesLanguage.empty()) std::fputs(kAutoVoiceNote, stdout);
      return 0;
    }
    case Command::kStatus:
      return ShowStatus();
    case Command::kSay:
      // The callback lets Say load a driver with the settings given before --say: "--voice en
      // --say --voice fr -" loads with en, while sayArgs holds "--voice fr -".
      return Say(options.sayArgs, [&] { return LoadResident(options, tables); });
    case Command::kStop:
      return StopSayers();
    case Command::kUnload:
      return UnloadResident();
    case Command::kForeground:
      return ServeInForeground(options, tables);
    case Command::kLoad:
      break;
  }
  // A command value without a case above would also end here and load.
  return LoadResident(options, tables);
}

}  // namespace driver
