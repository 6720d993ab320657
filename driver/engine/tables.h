// The table of speech engines and the table of outputs, one row each: everything
// the driver says or decides about an engine or an output (the options and their
// errors, --help, --list-voices, --status, how it opens) is made from its row.
// An engine's row is defined in the engine's own file and listed in open.cpp; the
// outputs' rows are written out there, over the sinks of sink/.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/engine/worker.h"
#include "driver/sink/sink.h"

namespace driver {

struct EngineRow {
  const char* name;         // --engine NAME
  const char* description;  // what --help says of it, in a few words
  // The engine with the voice named (empty: its default), playing into the sink
  // that open_sink gives; nullptr and a one-line reason when it cannot.
  std::unique_ptr<SpeechEngine> (*open)(const std::string& voice, const SinkOpener& open_sink,
                                        std::string& error);
  // The lines of --list-voices: every voice, or those for the language when it is
  // not empty; none and a one-line reason when the voices cannot be had.
  std::vector<std::string> (*listVoices)(const std::string& language, std::string& error);
  // For an engine that plays through audio of its own rather than a sink, what
  // plays it ("speech-dispatcher"): it refuses --output, and --status shows this
  // as its output. nullptr for an engine that plays into the output.
  const char* ownAudio = nullptr;
  // For an output that is recorded (a file), the engine that speaks its texts side
  // by side, each answered once it is queued, into the sink that open_sink gives, in
  // the order of the calls; nullptr for an engine that records as it plays.
  std::unique_ptr<SpeechEngine> (*openRecording)(const std::string& voice,
                                                 const SinkOpener& open_sink,
                                                 std::string& error) = nullptr;
};

// An output's spelling tells which --output values it takes: "NAME" that name
// only, "NAME:WORD" the name, a colon and a non-empty argument, "FILE.EXT" a path
// ending in .EXT (letter case aside).
struct OutputRow {
  const char* spelling;     // as --help writes it: pulse, alsa:DEVICE, FILE.wav
  const char* description;  // what --help says of it, in a few words; may be empty
  // The sink, given the value's argument (the path or device; empty for a bare
  // name), at the engine's sample rate; nullptr and a one-line reason when not.
  std::unique_ptr<AudioSink> (*openSink)(const std::string& argument, int sample_rate,
                                         std::string& error) = nullptr;
  // For an output that stands for an engine of its own instead of a sink (one
  // that plays nothing), that engine.
  std::unique_ptr<SpeechEngine> (*openEngine)(const EngineOptions& options,
                                              std::string& error) = nullptr;
  // The default output tries the outputs so marked, in table order, until one
  // opens; the last of them always opens.
  bool triedByDefault = false;
  // How the default's notice names an output it tried that did not open
  // ("PulseAudio"); its spelling when none.
  const char* triedName = nullptr;
  // A file: nobody waits for its sound, so that texts may be spoken ahead, side by
  // side, by an engine that can (its row's openRecording).
  bool recorded = false;
};

// The tables a program serves with: the first row of each is the default.
struct Tables {
  std::vector<const EngineRow*> engines;
  std::vector<const OutputRow*> outputs;
};

// sbtalker's own engines and outputs.
const Tables& StandardTables();

// The row of an --engine name, or nullptr and the reason, which names the engines.
const EngineRow* FindEngine(const Tables& tables, const std::string& name, std::string& why);

// The row that takes an --output value and its argument, or nullptr and the
// reason, which names the outputs.
const OutputRow* FindOutput(const Tables& tables, const std::string& output, std::string& argument,
                            std::string& why);

// The engine and output of the options (empty: the defaults), opened.
std::unique_ptr<SpeechEngine> OpenSpeechEngine(const Tables& tables, const EngineOptions& options,
                                               std::string& error);

// What the default output stands for on this machine, found by opening the
// outputs it tries in turn; when only the last of them opens, a notice of two
// lines (80 columns at most) of what was tried and how to choose an output. Any
// other output stands for itself, without a notice.
struct OutputChoice {
  std::string output;  // the output to open
  std::string shown;   // what the status calls it: "auto: pulse", or the output itself
  std::string notice;  // empty, or why nothing will be heard
};
OutputChoice ChooseOutput(const Tables& tables, const std::string& output);

}  // namespace driver
