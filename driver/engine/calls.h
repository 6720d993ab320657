// Further calls that the engine can answer besides speaking: a phoneme transcription
// of a text (for call codes 0 and 6) and choosing the engine's voice by name (code 5).
// Like Speak, these run on the engine thread only, while an espeak-ng engine is open.
#pragma once

#include <string>
#include <string_view>

namespace driver {

// espeak-ng's phoneme names (ASCII) for the text buffer's bytes, read as Speak reads
// them, clauses separated by blanks; at most 255 bytes, so that it fits a text buffer.
std::string TranscribePhonemes(std::string_view text);

// Makes the named espeak-ng voice the one that speaks from now on. Blanks around the
// name are ignored. False, and the voice unchanged, when there is no such voice.
bool SelectVoiceByName(std::string_view name);

}  // namespace driver
