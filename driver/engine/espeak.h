// The espeak-ng engine: the library in synchronous mode, its samples handed to an
// audio sink from the synthesis callback. espeak-ng keeps its state in globals, so
// there is one engine at a time and all its calls come from one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/sink/sink.h"

namespace driver {

// Starts espeak-ng for the process, the first time only; its sample rate, or 0.
int InitializeEspeakOnce();

// Opens espeak-ng for an engine and picks the voice (empty: the engine's default voice).
// False and a one-line reason on failure. The sample rate is for opening a sink.
bool StartEspeak(const std::string& voice, int& sample_rate, std::string& error);

// The voice StartEspeak picks for a --voice (empty: the engine's default voice).
std::string EspeakVoiceName(const std::string& voice);

// Ends what StartEspeak opened (espeak-ng itself stays loaded).
void StopEspeak();

// After a voice change: the next text sets volume, pitch and rate anew.
void ForgetVoiceParameters();

// espeak-ng's phoneme names (ASCII) for the text buffer's bytes, read as Speak reads
// them, clauses separated by blanks; at most 255 bytes, so that it fits a text buffer.
std::string TranscribePhonemes(std::string_view text);

// Makes the named espeak-ng voice the one that speaks from now on. Blanks around the
// name are ignored. False, and the voice unchanged, when there is no such voice.
bool SelectVoiceByName(std::string_view name);

// The names of espeak-ng's voices, each one a valid --voice.
std::vector<std::string> EspeakVoiceNames();

// The engine over an opened espeak-ng, whose voice StartEspeak chose for the same
// --voice; it calls StopEspeak when it goes.
std::unique_ptr<SpeechEngine> MakeEspeakEngine(std::unique_ptr<AudioSink> sink,
                                               const std::string& voice);

}  // namespace driver
