// Parsing sbtalker's command line: "--name VALUE" or "--name=VALUE" for the
// settings, and at most one command; and --help, made with the tables of engines
// and outputs.
#include "driver/options.h"

#include <algorithm>
#include <map>

namespace driver {

namespace {

// Where the descriptions of the options, and of the engines and outputs, begin.
constexpr int kDescriptionColumn = 18;

// One line of a table of names under an option: the name, then what it is.
void AddRow(std::string& text, const std::string& name, const std::string& description) {
  std::string line = "    " + name;
  line.append(std::max<size_t>(kDescriptionColumn - line.size(), 1), ' ');
  text.append(line).append(description).append("\n");
}

}  // namespace

// Rows follow table order between two blocks of fixed text, so a row added to a table shows up
// here with no change to this function. The front row is marked as the default because
// ParseOptions fills in that same row when the option is left out.
std::string Usage(const Tables& tables) {
  std::string text =
      "Usage: sbtalker [--engine NAME] [--output SPEC] [--voice NAME] [--log FILE]\n"
      "                [--lines joined|apart] [--foreground]\n"
      "       sbtalker --unload | --status | --stop | --list-voices[=LANG] | --help\n"
      "                | --version\n"
      "       sbtalker [--engine NAME] [--output SPEC] [--voice NAME] --say [--load]\n"
      "                [--no-wait] [--volume N] [--pitch N] [--speed N] [--voice NAME]\n"
      "                [--] [TEXT...|-]\n"
      "\n"
      "Loads the resident text-to-speech driver and returns to the shell.\n"
      "\n"
      "  --engine NAME   the speech engine, one of:\n";
  for (const EngineRow* row : tables.engines) {
    std::string description = row->description;
    if (row->ownAudio != nullptr) description += " (no --output)";
    if (row == tables.engines.front()) description += " (default)";
    AddRow(text, row->name, description);
  }
  text += "  --output SPEC   where speech goes, one of:\n";
  for (const OutputRow* row : tables.outputs) {
    std::string description = row->description;
    // The front output's description runs on into the spellings of the outputs tried by default,
    // in table order: a description D with tried spellings a and b gives "D a, b (default)", and
    // with none tried "D (default)".
    if (row == tables.outputs.front()) {
      const char* between = " ";
      for (const OutputRow* tried : tables.outputs) {
        if (!tried->triedByDefault) continue;
        description.append(between).append(tried->spelling);
        between = ", ";
      }
      description += " (default)";
    }
    AddRow(text, row->spelling, description);
  }
  text +=
      "  --voice NAME    the engine's voice: a language (fr-fr), a name or file from\n"
      "                  --list-voices, either with +VARIANT (en+m3); auto, the\n"
      "                  default, speaks each reader's texts in their language\n"
      "  --log FILE      append one line per driver call to FILE\n"
      "  --lines joined  a reader's line that ends in mid-sentence is spoken on into\n"
      "                  its next line, as one sentence (the default); apart: each\n"
      "                  line is spoken as a whole, for every reader\n"
      "  --foreground    stay in the foreground; SIGTERM ends the driver\n"
      "  --unload        end the loaded driver and wait until it is gone\n"
      "  --status        tell whether the driver is loaded\n"
      "  --say           speak TEXT, or each line of standard input as it comes (with\n"
      "                  -, or no TEXT and a pipe); returns once it has been heard.\n"
      "                  Its own options: --volume, --pitch, --speed N (0 to 9, 5 the\n"
      "                  middle), --voice NAME (for this speaker only), --no-wait\n"
      "                  (return at once), --load (load a driver first when none is),\n"
      "                  --prose (join lines as a reader's are; else each apart);\n"
      "                  an empty line is a short pause. Ctrl+C cuts its speech off\n"
      "  --stop          cut off every --say of this user at once (readers speak on)\n"
      "  --list-voices   print the table of the engine's voices; =LANG: those for\n"
      "                  the language LANG only (fr: fr, fr-fr, fr-be...)\n"
      "  -h, --help      show this help\n"
      "  -V, --version   show the version\n"
      "\n"
      "Exit status: 0 done, 1 failed (the reason in one line), 2 a bad option,\n"
      "3 a driver is loaded already.\n";
  return text;
}

const char kVersionLine[] = "sbtalker 1.0\n";

// Values go into options as they are read, so after a false return it may be partly filled. What
// depends on the whole line, such as whether the engine takes --output, is checked after the loop.
// The tables need at least one engine and one output, since their front rows stand in for what is
// not given.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& why,
                  const Tables& tables) {
  // Two spellings of one command, such as --help and -h, do not conflict with each other. Loading
  // has no spelling: it is what Options starts with. --say is missing because it is taken before
  // this map is looked at.
  const std::map<std::string, Command> commands = {{"--foreground", Command::kForeground},
                                                   {"--unload", Command::kUnload},
                                                   {"--status", Command::kStatus},
                                                   {"--stop", Command::kStop},
                                                   {"--list-voices", Command::kListVoices},
                                                   {"--help", Command::kHelp},
                                                   {"-h", Command::kHelp},
                                                   {"--version", Command::kVersion},
                                                   {"-V", Command::kVersion}};
  const std::map<std::string, std::string*> settings = {{"--output", &options.engine.output},
                                                        {"--voice", &options.engine.voice},
                                                        {"--engine", &options.engine.engine},
                                                        {"--log", &options.logPath},
                                                        {"--lines", &options.lines}};
  bool output_given = false;
  bool have_command = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--say") {  // the rest is the speaker's, the settings before it a load's
      if (have_command) {
        why = "--say takes no other command";
        return false;
      }
      options.command = Command::kSay;
      // For "--voice x --say --load hi" i is 2 and sayArgs becomes "--load", "hi"; it is empty
      // when --say comes last. The break leaves only the loop, so the checks and defaults below
      // apply to --say too.
      options.sayArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    std::string name = args[i], value;
    bool inline_value = false;
    // Only the first '=' splits, so "--log=a=b" has the value "a=b". An argument without two
    // leading hyphens stays whole, so "-h=x" ends as an unknown option.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    // The one command that takes a value. An empty one is refused here because an empty
    // voicesLanguage is also what a bare --list-voices leaves.
    if (name == "--list-voices" && inline_value) {
      if (value.empty()) {
        why = "option '--list-voices=' needs a language";
        return false;
      }
      options.voicesLanguage = value;
      inline_value = false;  // taken: the command itself follows
    }
    // Any other command with a value, such as "--status=x", fails this test, is no setting either,
    // and is reported as unknown.
    if (auto c = commands.find(name); c != commands.end() && !inline_value) {
      if (have_command && options.command != c->second) {
        why =
            "only one of --foreground, --unload, --status, --stop, --list-voices, --help, "
            "--version";
        return false;
      }
      options.command = c->second;
      have_command = true;
    } else if (auto s = settings.find(name); s != settings.end()) {
      // Without '=' the next argument is the value whatever it looks like: "--voice --status" sets
      // the voice to "--status". Moving i on keeps the loop from reading that argument again as an
      // option.
      if (!inline_value) {
        if (i + 1 == args.size()) {
          why = "option '" + name + "' needs a value";
          return false;
        }
        value = args[++i];
      }
      // Catches "--log=" as well as an empty argument after the name, so that the defaults below
      // can take an empty field for one not given.
      if (value.empty()) {
        why = "option '" + name + "' needs a value";
        return false;
      }
      *s->second = value;
      output_given |= name == "--output";
    } else {
      why = "unknown option '" + args[i] + "'";
      return false;
    }
  }
  // Checked after the loop, so only the last --lines counts; the initial "joined" passes when none
  // is given.
  if (options.lines != "joined" && options.lines != "apart") {
    why = "option '--lines' takes joined or apart, not '" + options.lines + "'";
    return false;
  }
  // This and the lookup run for every command, so an engine that is not in the tables fails even
  // --status or --help.
  if (options.engine.engine.empty()) options.engine.engine = tables.engines.front()->name;
  const EngineRow* engine = FindEngine(tables, options.engine.engine, why);
  if (engine == nullptr) return false;
  if (engine->ownAudio != nullptr && output_given) {
    why = "--output does not apply to --engine " + options.engine.engine + ": it speaks through " +
          engine->ownAudio + "'s audio";
    return false;
  }
  // Filled in even for an engine with its own audio. AlreadyLoaded in resident.cpp compares its
  // options with those parsed from an empty command line, so naming the default outright counts
  // there as giving no setting.
  if (options.engine.output.empty()) options.engine.output = tables.outputs.front()->spelling;
  return true;
}

}  // namespace driver
