// The tables of engines and outputs, and opening the engine and the output that
// the driver's options name: the engine with the sink of its output, an output
// that brings an engine of its own, or an engine that plays through its own audio.
#include <algorithm>
#include <cctype>
#include <string>

#include "driver/engine/espeak.h"
#include "driver/engine/tables.h"

namespace driver {

// The engines' rows, each in its engine's file.
extern const EngineRow kEspeakEngine;   // worker_engine.cpp
extern const EngineRow kSpeechdEngine;  // speechd.cpp

namespace {

// Any rate will do to learn whether an output opens; espeak-ng's is the likeliest.
constexpr int kProbeRate = 22050;

// Answers every text at once: no sink, no phonemes, no voices.
class NullEngine final : public SpeechEngine {
 public:
  void Speak(SpeechJob&) override {}
  bool AnswersAtOnce() const override { return true; }
};

// Declared ahead because the table below names it, while its body goes back through
// StandardTables, which is built from that table.
std::unique_ptr<AudioSink> OpenDefaultSink(const std::string&, int sample_rate, std::string& error);

// The rows' openSink has no parameter for the file kind, so the kind is a template argument and
// each instance fits the table as a plain function.
template <FileKind kKind>
std::unique_ptr<AudioSink> OpenFile(const std::string& path, int sample_rate, std::string& error) {
  return OpenFileSink(path, kKind, sample_rate, error);
}

// The order matters. The first row serves an empty output option and is the spelling that
// ChooseOutput resolves; the rows with triedByDefault are tried from top to bottom, the last of
// them being the fallback. FindOutput takes the first row that fits, so "wav:talk.flac" becomes a
// WAV file: its prefix row comes before FILE.flac.
const OutputRow kOutputs[] = {
    {.spelling = "auto", .description = "the first that opens:", .openSink = OpenDefaultSink},
    {.spelling = "pulse",
     .description = "the PulseAudio sound server",
     .openSink = [](const std::string&, int rate,
                    std::string& error) { return OpenPulseSink(rate, error); },
     .triedByDefault = true,
     .triedName = "PulseAudio"},
    {.spelling = "alsa",
     .description = "ALSA's default device",
     .openSink = [](const std::string&, int rate,
                    std::string& error) { return OpenAlsaSink("default", rate, error); },
     .triedByDefault = true,
     .triedName = "ALSA's default device"},
    {.spelling = "alsa:DEVICE", .description = "an ALSA device", .openSink = OpenAlsaSink},
    {.spelling = "wav:PATH",
     .description = "a WAV file, whatever its name",
     .openSink = OpenFile<FileKind::kWav>,
     .recorded = true},
    {.spelling = "FILE.wav",
     .description = "a WAV file",
     .openSink = OpenFile<FileKind::kWav>,
     .recorded = true},
    {.spelling = "FILE.flac",
     .description = "a FLAC file",
     .openSink = OpenFile<FileKind::kFlac>,
     .recorded = true},
    {.spelling = "FILE.ogg",
     .description = "an Ogg Vorbis file",
     .openSink = OpenFile<FileKind::kOggVorbis>,
     .recorded = true},
    {.spelling = "FILE.opus",
     .description = "an Ogg Opus file",
     .openSink = OpenFile<FileKind::kOggOpus>,
     .recorded = true},
    {.spelling = "FILE.mp3",
     .description = "an MP3 file",
     .openSink = OpenFile<FileKind::kMp3>,
     .recorded = true},
    {.spelling = "null",
     .description = "nothing, each text answered at once",
     .openEngine = [](const EngineOptions& options,
                      std::string& error) -> std::unique_ptr<SpeechEngine> {
       // Nothing is spoken, but a voice espeak-ng lacks is refused as every output does.
       if (!options.voice.empty() && (options.engine.empty() || options.engine == "espeak")) {
         // An empty problem means that the voice will do, so error stays empty when the engine is
         // opened.
         error = VoiceNameProblem(options.voice);
         if (!error.empty()) return nullptr;
       }
       return std::make_unique<NullEngine>();
     }},
    {.spelling = "null-realtime",
     .description = "nothing, at the pace of speech",
     .openSink = [](const std::string&, int rate,
                    std::string&) { return OpenRealtimeNullSink(rate); },
     .triedByDefault = true},
};

// The casts are needed because std::tolower is undefined for a negative char, which a byte of a
// UTF-8 file name can be.
bool EndsWithCaseAside(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
        std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  }
  return true;
}

// Whether the output value is one the spelling takes, and its argument.
bool Takes(const std::string& spelling, const std::string& output, std::string& argument) {
  // substr(4) drops "FILE" and keeps the dot: FILE.wav takes "Talk.WAV" by its ".wav" ending, and
  // the whole value is the path.
  if (spelling.starts_with("FILE.")) {
    argument = output;
    return EndsWithCaseAside(output, spelling.substr(4));
  }
  // "alsa:hw:0" fits alsa:DEVICE by its first five characters and leaves "hw:0" as the argument. A
  // bare "alsa:" is refused, having nothing after the colon.
  if (const size_t colon = spelling.find(':'); colon != std::string::npos) {
    // std::string::substr throws when it starts past the end, hence the bound for outputs shorter
    // than the prefix.
    argument = output.substr(std::min(output.size(), colon + 1));
    return output.size() > colon + 1 && output.compare(0, colon + 1, spelling, 0, colon + 1) == 0;
  }
  // Rows tried earlier may have left something here: "null" arrives with the "null" that FILE.mp3
  // stored as a path.
  argument.clear();
  return output == spelling;
}

// "a, b or c".
template <typename Row, typename Name>
std::string NamesOf(const std::vector<const Row*>& rows, Name name) {
  std::string names;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) names += i + 1 == rows.size() ? " or " : ", ";
    names += name(*rows[i]);
  }
  return names;
}

// Chooses anew at each opening, then opens the choice at the engine's real rate, since the probe's
// sink is already closed. The auto row is not itself triedByDefault, so the choice never leads
// back here.
std::unique_ptr<AudioSink> OpenDefaultSink(const std::string&, int sample_rate,
                                           std::string& error) {
  const Tables& tables = StandardTables();
  const OutputChoice choice = ChooseOutput(tables, tables.outputs.front()->spelling);
  std::string argument;
  const OutputRow* row = FindOutput(tables, choice.output, argument, error);
  return row ? row->openSink(argument, sample_rate, error) : nullptr;
}

}  // namespace

const Tables& StandardTables() {
  static const Tables tables = [] {
    Tables standard{.engines = {&kEspeakEngine, &kSpeechdEngine}, .outputs = {}};
    // By reference, so that the pointers are to the table's own rows, which last as long as the
    // program.
    for (const OutputRow& row : kOutputs) standard.outputs.push_back(&row);
    return standard;
  }();
  return tables;
}

const EngineRow* FindEngine(const Tables& tables, const std::string& name, std::string& why) {
  for (const EngineRow* row : tables.engines) {
    if (name == row->name) return row;
  }
  why = "unknown engine '" + name + "' (use " +
        NamesOf(tables.engines, [](const EngineRow& row) { return row.name; }) + ")";
  return nullptr;
}

// The argument means something only when a row is returned; rows that did not fit may have written
// to it too.
const OutputRow* FindOutput(const Tables& tables, const std::string& output, std::string& argument,
                            std::string& why) {
  for (const OutputRow* row : tables.outputs) {
    if (Takes(row->spelling, output, argument)) return row;
  }
  why = "unknown audio output \"" + output + "\" (use " +
        NamesOf(tables.outputs, [](const OutputRow& row) { return row.spelling; }) + ")";
  return nullptr;
}

std::unique_ptr<SpeechEngine> OpenSpeechEngine(const Tables& tables, const EngineOptions& options,
                                               std::string& error) {
  const EngineRow* engine =
      options.engine.empty() ? tables.engines.front() : FindEngine(tables, options.engine, error);
  if (engine == nullptr) return nullptr;
  // Such an engine gets no sink, and the output option is not even looked up, so an unknown output
  // is no error here.
  if (engine->ownAudio != nullptr) return engine->open(options.voice, nullptr, error);
  std::string argument;
  const OutputRow* output = options.output.empty()
                                ? tables.outputs.front()
                                : FindOutput(tables, options.output, argument, error);
  if (output == nullptr) return nullptr;
  // The output's own engine replaces the one found above, whose name has still had to be a known
  // one.
  if (output->openEngine != nullptr) return output->openEngine(options, error);
  // Lets the engine name its sample rate when it opens the sink. It refers to this call's locals,
  // so it holds only until this function returns.
  const auto open_sink = [&](int sample_rate, std::string& why) {
    return output->openSink(argument, sample_rate, why);
  };
  // An engine without a way of its own to record opens a recorded output as it does any other.
  if (output->recorded && engine->openRecording != nullptr)
    return engine->openRecording(options.voice, open_sink, error);
  return engine->open(options.voice, open_sink, error);
}

std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error) {
  return OpenSpeechEngine(StandardTables(), options, error);
}

// Only the first row's spelling is resolved; any other value, an empty one included, comes back
// unchanged and unchecked.
OutputChoice ChooseOutput(const Tables& tables, const std::string& output) {
  if (output != tables.outputs.front()->spelling) return {output, output, ""};
  std::vector<const OutputRow*> tried;
  for (const OutputRow* row : tables.outputs) {
    if (row->triedByDefault) tried.push_back(row);
  }
  // Also keeps tried.back() below from an empty list.
  if (tried.empty()) return {output, output, ""};
  // Each candidate but the last is really opened, and closed again at once as the returned pointer
  // is dropped. The last is taken without a probe, so a failure there shows only when it is opened
  // for use.
  for (const OutputRow* row : tried) {
    std::string why;
    if (row != tried.back() && row->openSink("", kProbeRate, why) != nullptr)
      return {row->spelling, output + ": " + row->spelling, ""};
  }
  // Two lines that fit 80 columns, so that the notice is read before the reader
  // paints its screen; the libraries' reasons would take as many again.
  const OutputChoice last{tried.back()->spelling, output + ": " + tried.back()->spelling, ""};
  if (tried.size() == 1) return last;  // nothing else was tried
  // The last row is left out of the names, as it did not fail. Three tried give "neither
  // PulseAudio nor ALSA's default device opens"; two give one name and "does not open".
  std::string failed = tried.size() > 2 ? "neither " : "";
  for (size_t i = 0; i + 1 < tried.size(); ++i)
    failed.append(i == 0 ? "" : " nor ")
        .append(tried[i]->triedName ? tried[i]->triedName : tried[i]->spelling);
  failed += tried.size() > 2 ? " opens" : " does not open";
  return {last.output, last.shown,
          "sbtalker: no audio output (" + failed +
              "):\n"
              "speech goes nowhere, at speaking pace. Choose an output with --output (--help)."};
}

}  // namespace driver
