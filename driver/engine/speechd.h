// The speech-dispatcher engine: every text goes to the user's speech-dispatcher as
// client "sbtalker", in the synthesizer and voice set up there, and is answered
// when speech-dispatcher reports its end (or its cancellation). It plays through
// speech-dispatcher's own audio, so it has no sink; it has no phonemes. A
// speech-dispatcher that goes away or stops answering is lost, said once, like a
// lost sound server: texts take their time unheard until it is back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/engine/engine.h"

namespace driver {

// Voice words onto speech-dispatcher's volume, pitch and rate (-100..100): evenly,
// 20 a step, 5 being its default 0; words outside 0..9 count as the nearest bound.
int SpeechdLevel(uint16_t word);

// How long the text takes to be spoken at the speed word: from its length in
// characters, at the rate of speech-dispatcher's default voice. A text that cannot be
// spoken while speech-dispatcher is lost takes this long on the play clock.
std::chrono::milliseconds SpeechdSpokenTime(std::string_view text, uint16_t speed);

// Connects (autospawning speech-dispatcher when it may) and takes the voice
// (empty: speech-dispatcher's own choice). nullptr and a one-line reason when there
// is no speech-dispatcher to be had or no such voice.
std::unique_ptr<SpeechEngine> OpenSpeechdEngine(const std::string& voice, std::string& error);

// speech-dispatcher's voices, one line each: name, language, variant (between
// tabs); with a language, those of that language or one of its kind (fr: fr-be),
// as espeak-ng matches one. Empty and a reason when it cannot be reached.
std::vector<std::string> SpeechdVoiceTable(const std::string& language, std::string& error);

}  // namespace driver
