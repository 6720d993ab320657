// espeak-ng's state between texts, kept so that one process speaks text after text
// as if each were the first: libespeak-ng's writable memory (.data, .bss) saved once
// and put back before each text, rand() (its breath noise) seeded again, and a
// check that a text left espeak-ng's heap as it found it.
#pragma once

#include <cstddef>

namespace driver {

// Speaks an empty text, then saves libespeak-ng's writable memory; returns the bytes
// saved, 0 when the library is not found in this process. Called once espeak-ng is started and its
// voice chosen. The empty text (whose samples, if any, go to the synth callback)
// frees the copy of the voice that choosing it left on the heap for the next
// text: saved before, putting the memory back would have it freed again.
size_t SaveEspeakState();

// Puts back what SaveEspeakState saved and seeds rand() as before the first text.
void RestoreEspeakState();

// The bytes the heap holds in use: the same before and after a text when espeak-ng
// kept nothing of it there (a word of another language loads that language's
// dictionary, which putting the memory back would leak or, later, free twice).
size_t HeapInUse();

}  // namespace driver
