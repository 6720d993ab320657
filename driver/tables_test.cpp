// The tables of engines and outputs: which row takes an --output value, the errors
// and the help made from the rows, and an engine added as one more row, which the
// options, --help, --list-voices and the opening all take from that row alone.
#include "driver/engine/tables.h"

#include <gtest/gtest.h>

#include <sstream>

#include "driver/options.h"
#include "driver/sbtalker_main.h"

namespace driver {
namespace {

// Checks how rows drive the program: tests look values up in StandardTables() or in small tables
// built on the spot, then go on to option parsing, help text, opening an engine and whole runs of
// SbtalkerMain. Two stub engine rows, added to a copy of the standard tables by WithStubs, stand
// for the two kinds of engine: one that takes its sink from the opener it is handed, and one with
// audio of its own. The tables hold pointers to rows, so a row has to outlive each table naming
// it. Error and help texts are compared with the rows' names in table order, so a changed standard
// row changes the expected strings too.
TEST(OutputTable, EachValueGoesToItsRowWithItsArgument) {
  struct Case {
    std::string output, spelling, argument;
  };
  // A prefix row passes on what follows its own colon, so "alsa:hw:1" gives "hw:1" with the second
  // colon kept. A FILE row passes on the whole value.
  const Case cases[] = {
      {"auto", "auto", ""},
      {"pulse", "pulse", ""},
      {"alsa", "alsa", ""},
      {"alsa:hw:1", "alsa:DEVICE", "hw:1"},
      {"alsa:speech.wav", "alsa:DEVICE", "speech.wav"},  // the first row that takes it
      {"wav:/tmp/speech.mp3", "wav:PATH", "/tmp/speech.mp3"},
      {"/tmp/speech.wav", "FILE.wav", "/tmp/speech.wav"},
      {"Speech.FLAC", "FILE.flac", "Speech.FLAC"},  // letter case aside
      {"a.ogg", "FILE.ogg", "a.ogg"},
      {"a.opus", "FILE.opus", "a.opus"},
      {"a.mp3", "FILE.mp3", "a.mp3"},
      {"null", "null", ""},
      {"null-realtime", "null-realtime", ""},
  };
  for (const Case& c : cases) {
    std::string argument, why;
    const OutputRow* row = FindOutput(StandardTables(), c.output, argument, why);
    // Must be an ASSERT: the next line dereferences row.
    ASSERT_NE(row, nullptr) << c.output << ": " << why;
    EXPECT_EQ(row->spelling, c.spelling) << c.output;
    EXPECT_EQ(argument, c.argument) << c.output;
  }
}

TEST(OutputTable, AValueOfNoRowIsRefusedWithTheRowsNamed) {
  // "wav:" and "alsa:" fail for want of an argument, "pulse2" because a plain spelling has to
  // match the whole value, and "Null" because letter case counts here, unlike in a file's ending.
  for (const char* output : {"speakers", "wav:", "alsa:", "speech.xyz", "pulse2", "Null"}) {
    std::string argument, why;
    EXPECT_EQ(FindOutput(StandardTables(), output, argument, why), nullptr) << output;
    EXPECT_EQ(why, "unknown audio output \"" + std::string(output) +
                       "\" (use auto, pulse, alsa, alsa:DEVICE, wav:PATH, FILE.wav, FILE.flac, "
                       "FILE.ogg, FILE.opus, FILE.mp3, null or null-realtime)");
  }
}

// Has the signature of a row's openSink; the null return is what makes ChooseOutput go on to the
// next row.
std::unique_ptr<AudioSink> NeverOpens(const std::string&, int, std::string& why) {
  why = "not here";
  return nullptr;
}
std::unique_ptr<AudioSink> AlwaysOpens(const std::string&, int rate, std::string&) {
  return OpenRealtimeNullSink(rate);
}

// The default's notice names, from their rows, the outputs it tried that did not open.
TEST(OutputTable, TheDefaultsNoticeNamesTheRowsItTried) {
  // Neither opened nor marked as tried by default, so the notice leaves it out although it stands
  // first in the table.
  const OutputRow first{.spelling = "auto", .description = ""};
  // With triedName set, the notice says "the sound server" instead of the spelling; the card row
  // below sets none and appears as "card".
  const OutputRow sound{.spelling = "sound",
                        .description = "",
                        .openSink = NeverOpens,
                        .triedByDefault = true,
                        .triedName = "the sound server"};
  const OutputRow card{
      .spelling = "card", .description = "", .openSink = NeverOpens, .triedByDefault = true};
  const OutputRow silent{
      .spelling = "silent", .description = "", .openSink = AlwaysOpens, .triedByDefault = true};
  // Row order is the order of trying: sound and card fail, then silent opens and is chosen.
  const Tables tables{.engines = {}, .outputs = {&first, &sound, &card, &silent}};
  const OutputChoice choice = ChooseOutput(tables, "auto");
  EXPECT_EQ(choice.output, "silent");
  EXPECT_EQ(choice.shown, "auto: silent");
  EXPECT_EQ(choice.notice,
            "sbtalker: no audio output (neither the sound server nor card opens):\n"
            "speech goes nowhere, at speaking pace. Choose an output with --output (--help).");
  // With silent ahead of sound, the first row tried opens, so no failure is left to report and the
  // notice stays empty.
  const Tables opens{.engines = {}, .outputs = {&first, &silent, &sound}};
  EXPECT_EQ(ChooseOutput(opens, "auto").notice, "");
  EXPECT_EQ(ChooseOutput(opens, "auto").output, "silent");
}

TEST(EngineTable, AnUnknownEngineIsRefusedWithTheRowsNamed) {
  std::string why;
  EXPECT_EQ(FindEngine(StandardTables(), "festival", why), nullptr);
  EXPECT_EQ(why, "unknown engine 'festival' (use espeak or speechd)");
}

TEST(Tables, TheHelpNamesEveryRowInLinesOf80Columns) {
  const std::string help = Usage();
  std::istringstream lines(help);
  // getline drops the newline, so the 80 counts only the characters of the line itself.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const EngineRow* row : StandardTables().engines) {
    // The newline and indent tie the name to the start of a help line, and the space after it
    // keeps a longer name from matching: "null-realtime" does not pass for "null".
    EXPECT_NE(help.find("\n    " + std::string(row->name) + " "), std::string::npos) << row->name;
  }
  for (const OutputRow* row : StandardTables().outputs) {
    EXPECT_NE(help.find("\n    " + std::string(row->spelling) + " "), std::string::npos)
        << row->spelling;
  }
}

// An engine as a newcomer adds one: a row, whose voices are its own and whose
// opening gets the sink of the output asked for.
class StubEngine final : public SpeechEngine {
 public:
  explicit StubEngine(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)) {}
  void Speak(SpeechJob&) override {}
  // Public so that the tests can see whether the engine was given a sink; null for the stub with
  // its own audio.
  std::unique_ptr<AudioSink> sink_;
};

const EngineRow kStub = {
    .name = "stub",
    .description = "an engine of the tests",
    .open = [](const std::string& voice, const SinkOpener& open_sink,
               std::string& error) -> std::unique_ptr<SpeechEngine> {
      // Refused before the sink is asked for, so the error is about the voice and no output gets
      // opened.
      if (voice == "no-such-voice") {
        error = "stub has no voice \"no-such-voice\"";
        return nullptr;
      }
      // On failure the error is left as open_sink set it, and the caller sees the output's reason.
      std::unique_ptr<AudioSink> sink = open_sink(8000, error);
      if (sink == nullptr) return nullptr;
      return std::make_unique<StubEngine>(std::move(sink));
    },
    .listVoices =
        [](const std::string& language, std::string&) {
          // An empty language stands for no filter and shows as "all".
          return std::vector<std::string>{"stub voice of " + (language.empty() ? "all" : language)};
        }};

const EngineRow kStubOfItsOwnAudio = {.name = "stub-speaker",
                                      .description = "an engine of the tests that plays itself",
                                      .open = [](const std::string&, const SinkOpener&,
                                                 std::string&) -> std::unique_ptr<SpeechEngine> {
                                        // Ignores the opener it is handed, which is why even an
                                        // unknown output cannot make this engine fail.
                                        return std::make_unique<StubEngine>(nullptr);
                                      },
                                      .listVoices =
                                          [](const std::string&, std::string& error) {
                                            // A failed listing is an empty list with error set;
                                            // SbtalkerMain turns it into a message on stderr and
                                            // status 1.
                                            error = "stub-speaker cannot be reached";
                                            return std::vector<std::string>{};
                                          },
                                      .ownAudio = "the stub's speaker"};

Tables WithStubs() {
  // A copy, so the stubs never reach StandardTables(), whose exact engine list other tests
  // compare.
  Tables tables = StandardTables();
  tables.engines.push_back(&kStub);
  tables.engines.push_back(&kStubOfItsOwnAudio);
  return tables;
}

TEST(Tables, AnEngineAddedAsARowIsTakenByTheOptionsAndTheHelp) {
  const Tables tables = WithStubs();
  Options options;
  std::string why;
  ASSERT_TRUE(ParseOptions({"--engine", "stub", "--output", "null-realtime"}, options, why, tables))
      << why;
  EXPECT_EQ(options.engine.engine, "stub");
  EXPECT_FALSE(
      ParseOptions({"--engine", "stub-speaker", "--output", "pulse"}, options, why, tables));
  // The row's ownAudio text is put in front of "'s audio", hence the doubled possessive.
  EXPECT_EQ(why,
            "--output does not apply to --engine stub-speaker: it speaks through the stub's "
            "speaker's audio");
  EXPECT_FALSE(ParseOptions({"--engine", "festival"}, options, why, tables));
  EXPECT_EQ(why, "unknown engine 'festival' (use espeak, speechd, stub or stub-speaker)");

  const std::string help = Usage(tables);
  // Descriptions line up two spaces after the longest name: "stub" gets 10 spaces and
  // "stub-speaker" 2, both 14 columns wide.
  EXPECT_NE(help.find("    stub          an engine of the tests\n"), std::string::npos) << help;
  EXPECT_NE(help.find("    stub-speaker  an engine of the tests that plays itself (no --output)\n"),
            std::string::npos)
      << help;
}

TEST(Tables, AnEngineAddedAsARowOpensWithTheSinkOfTheOutput) {
  const Tables tables = WithStubs();
  std::string error;
  auto engine =
      OpenSpeechEngine(tables, {.output = "null-realtime", .voice = "", .engine = "stub"}, error);
  ASSERT_NE(engine, nullptr) << error;
  // The cast to a reference throws if another engine was opened, which fails the test as well.
  EXPECT_NE(dynamic_cast<StubEngine&>(*engine).sink_, nullptr);
  EXPECT_EQ(OpenSpeechEngine(tables, {.output = "speakers", .voice = "", .engine = "stub"}, error),
            nullptr);
  // rfind from position 0 tests for a prefix; the list of outputs that follows is left unchecked
  // here.
  EXPECT_EQ(error.rfind("unknown audio output \"speakers\"", 0), 0u) << error;
  EXPECT_EQ(
      OpenSpeechEngine(
          tables, {.output = "null-realtime", .voice = "no-such-voice", .engine = "stub"}, error),
      nullptr);
  EXPECT_EQ(error, "stub has no voice \"no-such-voice\"");
  // An output that brings an engine of its own takes the place of the engine.
  engine = OpenSpeechEngine(tables, {.output = "null", .voice = "", .engine = "stub"}, error);
  ASSERT_NE(engine, nullptr) << error;
  EXPECT_TRUE(engine->AnswersAtOnce());
  // An engine of its own audio is given no sink, whatever the output.
  engine = OpenSpeechEngine(tables, {.output = "speakers", .voice = "", .engine = "stub-speaker"},
                            error);
  ASSERT_NE(engine, nullptr) << error;
  EXPECT_EQ(dynamic_cast<StubEngine&>(*engine).sink_, nullptr);
}

// What sbtalker prints and returns for the arguments, over the tables.
struct MainRun {
  int status;
  std::string out, err;
};
// Takes args by value because it adds the program name and hands SbtalkerMain writable pointers
// into the strings.
MainRun RunMain(std::vector<std::string> args, const Tables& tables) {
  args.insert(args.begin(), "sbtalker");
  std::vector<char*> argv;
  // Done after the insert, which may move the strings and leave earlier pointers dangling.
  for (std::string& arg : args) argv.push_back(arg.data());
  // Ends argv with a null pointer as for a real main; argc does not count it.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = SbtalkerMain(int(args.size()), argv.data(), tables);
  std::fflush(stdout);
  std::fflush(stderr);
  // Reading a capture also ends it, and both must end before the next run, since googletest allows
  // one capture of a stream at a time.
  MainRun run{status, testing::internal::GetCapturedStdout(), ""};
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

TEST(Tables, ListVoicesListsTheVoicesOfTheEngineAsked) {
  const Tables tables = WithStubs();
  MainRun run = RunMain({"--engine", "stub", "--list-voices"}, tables);
  EXPECT_EQ(run.status, 0) << run.err;
  // The note on the automatic voice follows the list only when no language is given; the run for
  // "fr" below prints the voices alone.
  EXPECT_EQ(run.out, std::string("stub voice of all\n") + kAutoVoiceNote);  // what auto does
  run = RunMain({"--list-voices=fr", "--engine=stub"}, tables);
  EXPECT_EQ(run.out, "stub voice of fr\n");
  run = RunMain({"--engine", "stub-speaker", "--list-voices"}, tables);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "sbtalker: stub-speaker cannot be reached\n");
}

}  // namespace
}  // namespace driver
