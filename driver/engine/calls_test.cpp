// Phoneme transcription and the choice of a voice by name.
#include "driver/engine/calls.h"

#include <gtest/gtest.h>

namespace driver {
namespace {

// Looks for each word's phonemes separately, so what stands between them is left open.
TEST(TranscribePhonemes, GivesEspeakPhonemeNames) {
  const std::string phonemes = TranscribePhonemes("hello world");
  EXPECT_NE(phonemes.find("h@l'oU"), std::string::npos) << phonemes;
  EXPECT_NE(phonemes.find("w'3:ld"), std::string::npos) << phonemes;
  // A byte of 80h or more fails here whether char is signed or not.
  for (char c : phonemes) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << phonemes;
}

TEST(TranscribePhonemes, ReadsTheTextAsSpeakDoes) {
  const std::string utf8 = TranscribePhonemes("Il \xC3\xA9tait \xC3\xA0 No\xC3\xABl");
  // 82h, 85h and 89h are é, à and ë in code page 437.
  EXPECT_EQ(TranscribePhonemes("Il \x82tait \x85 No\x89l"), utf8);  // code page 437
  EXPECT_NE(TranscribePhonemes("Il etait a Noel"), utf8);           // the accents are read
  // The explicit length carries the text past its inner NUL; the nine bytes include the literal's
  // own closing NUL.
  EXPECT_EQ(TranscribePhonemes(std::string("one\0\x07two", 9)), TranscribePhonemes("one two"));
  EXPECT_EQ(TranscribePhonemes(""), "");
}

// 25 times 15 characters make 375, whose phonemes run past the limit, so exactly 255 shows the
// cut.
TEST(TranscribePhonemes, FitsATextBuffer) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "Extraordinary, ";
  const std::string phonemes = TranscribePhonemes(text);
  EXPECT_EQ(phonemes.size(), 255u);
}

// The chosen voice is state shared by the whole process. "acht" serves as the probe because German
// and English read it differently, and the test ends with "en" chosen.
TEST(SelectVoiceByName, ChoosesAnInstalledVoiceOnly) {
  EXPECT_TRUE(SelectVoiceByName("de"));
  const std::string german = TranscribePhonemes("acht");
  EXPECT_TRUE(SelectVoiceByName("  en  "));
  const std::string english = TranscribePhonemes("acht");
  EXPECT_NE(english, german);
  EXPECT_FALSE(SelectVoiceByName("no-such-voice"));
  EXPECT_FALSE(SelectVoiceByName("   "));
  EXPECT_EQ(TranscribePhonemes("acht"), english);  // the voice stayed
}

}  // namespace
}  // namespace driver
