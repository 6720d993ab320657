// sbtalker's command line: what to do, and the settings of a driver to load.
#pragma once

#include <string>
#include <vector>

#include "driver/engine/tables.h"

namespace driver {

enum class Command {
  kLoad,
  kForeground,
  kUnload,
  kStatus,
  kListVoices,
  kHelp,
  kVersion,
  kSay,
  kStop
};

struct Options {
  Command command = Command::kLoad;
  EngineOptions engine;          // --output, --voice, --engine: the tables' defaults when not given
  std::string logPath;           // --log: one line per call
  std::string lines = "joined";  // --lines: a reader's lines joined as prose, or "apart"
  // What --status calls the output (for `auto`, what it chose); empty: the output.
  std::string outputShown;
  // --list-voices=LANG: only the voices for this language (fr takes fr-fr, fr-be...).
  std::string voicesLanguage;
  // --say and every argument after it, which are its own (say.h).
  std::vector<std::string> sayArgs;
};

// false and a one-line reason for an unknown option or a missing value, an engine
// not in the tables, or an option that the engine refuses.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& why,
                  const Tables& tables = StandardTables());

// What --help prints, with the engines and outputs of the tables.
std::string Usage(const Tables& tables = StandardTables());
extern const char kVersionLine[];

}  // namespace driver
