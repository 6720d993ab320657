// The `auto` voice: the voice a job gets from its reader's texts, and through the
// real driver into a WAV file: sentences sound as espeak-ng's voice for their
// language, the localized manual pages are read in their languages' voices, a
// reading switches within two lines of a change of language and never off a voice
// that was chosen, and the log tells each change.
#include "driver/language_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/engine/language.h"
#include "driver/engine/text.h"
#include "driver/testing/wav_files.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"

namespace driver {
namespace {

namespace fs = std::filesystem;
using test_support::PrivateSbtalker;
using test_support::ProgramRun;
using test_support::RunProgram;

// An engine whose voice for a language is "voice-" and its code; none for Welsh.
class LanguageVoices final : public SpeechEngine {
 public:
  void Speak(SpeechJob&) override {}
  std::string VoiceForLanguage(const std::string& code) const override {
    return code == "cy" ? "" : "voice-" + code;
  }
};

TEST(ChooseLanguageVoice, GivesEachJobTheVoiceOfItsReadersTexts) {
  const LanguageVoices engine;
  struct Case {
    const char* what;
    bool following, driverVoiceIsAuto;
    JobKind kind;
    std::string text;
    const char* voice;  // the job's voiceName after
  };
  const Case cases[] = {
      {"German in UTF-8", true, true, JobKind::kSpeak, "Das ist ein deutscher Satz für dich.",
       "voice-de"},
      {"German in code page 437", true, true, JobKind::kSpeak,
       "Das ist ein deutscher Satz f\x81r dich.", "voice-de"},
      {"English, the driver's own voice", true, true, JobKind::kSpeak,
       "This is a sentence in English.", ""},
      {"English on a driver of another voice", true, false, JobKind::kSpeak,
       "This is a sentence in English.", "voice-en"},
      {"a reader that does not follow", false, true, JobKind::kSpeak, "Das ist ein deutscher Satz.",
       "kept"},
      {"a transcription tells nothing", true, true, JobKind::kTranscribe,
       "Das ist ein deutscher Satz.", ""},
      {"Welsh, which the engine lacks: the driver's voice", true, false, JobKind::kSpeak,
       "Mae hon yn frawddeg yn Gymraeg, iaith hyfryd Cymru.", ""},
  };
  for (const Case& c : cases) {
    LanguageVoice voice{&engine, c.following, c.driverVoiceIsAuto, {}};
    SpeechJob job;
    job.kind = c.kind;
    job.text = c.text;
    job.voiceName = "kept";
    ChooseLanguageVoice(voice, job, CallLog{});
    EXPECT_EQ(job.voiceName, c.voice) << c.what;
  }
}

TEST(NamesAutoVoice, TakesAutoWithBlanksAroundIt) {
  for (const char* name : {"auto", " auto ", "auto  "}) EXPECT_TRUE(NamesAutoVoice(name)) << name;
  for (const char* name : {"", "au to", "autos", "de", "Auto"})
    EXPECT_FALSE(NamesAutoVoice(name)) << name;
}

// One text of the call log with the voice that spoke it: the voice a notice after
// its call names ("reader pid 42: text in German; voice de"), else the last one.
struct Spoken {
  std::string text;
  std::string voice;
};

std::vector<Spoken> SpokenTexts(const std::vector<std::string>& log) {
  std::vector<Spoken> spoken;
  std::string voice = "en";
  for (const std::string& line : log) {
    const size_t text_at = line.find(" text ");
    if (line.starts_with("code 7 ") && text_at != std::string::npos) {
      spoken.push_back({line.substr(text_at + 6), voice});
      continue;
    }
    const size_t voice_at = line.find("; voice ");
    if (line.find(": text in ") == std::string::npos || voice_at == std::string::npos) continue;
    voice = line.substr(voice_at + 8);
    voice = voice.substr(0, voice.find(' '));
    if (!spoken.empty()) spoken.back().voice = voice;
  }
  return spoken;
}

std::vector<std::string> Notices(const std::vector<std::string>& log) {
  std::vector<std::string> notices;
  for (const std::string& line : log)
    if (line.find(": text in ") != std::string::npos) notices.push_back(line);
  return notices;
}

// `program --say` of the lines, one text a line, through the private driver.
ProgramRun Say(const PrivateSbtalker& sbtalker, const std::string& program,
               const std::vector<std::string>& lines,
               const std::vector<std::string>& options = {}) {
  const std::string input = sbtalker.root() + "/say-input.txt";
  std::ofstream file(input);
  for (const std::string& line : lines) file << line << "\n";
  file.close();
  std::string command = "'" + program + "' --say";
  for (const std::string& option : options) command += " '" + option + "'";
  return RunProgram({"/bin/sh", "-c", command + " - < '" + input + "'"});
}

std::vector<int16_t> EspeakNgSamples(const std::string& voice, const std::string& text,
                                     const std::string& wav) {
  const ProgramRun run = RunProgram({"espeak-ng", "-v", voice, "-w", wav, text});
  EXPECT_EQ(run.status, 0) << run.output;
  return testing::ReadWav(wav);
}

TEST(AutoVoice, SaysASentenceAsEspeakNgsVoiceForItsLanguage) {
  struct Case {
    std::vector<std::string> load;  // the driver's options
    std::vector<std::string> say;   // --say's options
    const char* text;
    const char* espeakVoice;
  };
  const Case cases[] = {
      {{}, {}, "Das ist ein deutscher Satz.", "de"},
      {{}, {}, "Ceci est une phrase en français.", "fr"},
      {{}, {}, "Esta es una frase en castellano.", "es"},
      {{}, {}, "Это предложение на русском языке.", "ru"},
      {{"--voice", "auto"}, {}, "Das ist ein deutscher Satz.", "de"},
      {{"--voice", "en"}, {}, "Das ist ein deutscher Satz.", "en"},
      {{}, {"--voice", "en"}, "Das ist ein deutscher Satz.", "en"},
      {{"--voice", "fr"}, {"--voice", "auto"}, "Das ist ein deutscher Satz.", "de"},
      {{}, {}, "This is a sentence in English.", "en"},
      // Prose with no clause mark waits whole for a next line and is spoken as the
      // reader leaves: in its language's voice all the same.
      {{}, {"--prose"}, "Das ist ein deutscher Satz ohne ein Ende", "de"},
  };
  for (const Case& c : cases) {
    PrivateSbtalker sbtalker(SBTALKER_PATH);
    const std::string wav = sbtalker.root() + "/speech.wav";
    std::vector<std::string> args = {"--output", "wav:" + wav};
    args.insert(args.end(), c.load.begin(), c.load.end());
    ASSERT_TRUE(sbtalker.Start(args));
    const ProgramRun said = Say(sbtalker, SBTALKER_PATH, {c.text}, c.say);
    ASSERT_EQ(said.status, 0) << said.output;
    ASSERT_TRUE(sbtalker.WaitWritten());
    sbtalker.Stop();
    const std::vector<int16_t> ours = testing::ReadWav(wav);
    ASSERT_FALSE(ours.empty()) << c.text;
    EXPECT_TRUE(ours == EspeakNgSamples(c.espeakVoice, c.text, sbtalker.root() + "/ref.wav"))
        << c.text << " should sound as espeak-ng -v " << c.espeakVoice;
  }
}

// The lines of a manual page as man shows it in 80 columns.
std::vector<std::string> ManPage(const fs::path& page) {
  const ProgramRun run = RunProgram(
      {"/bin/sh", "-c",
       "LC_ALL=C.UTF-8 MANWIDTH=80 man --encoding=UTF-8 -l '" + page.string() + "' | col -bx"});
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
  return lines;
}

// The first page of each language that espeak-ng speaks, said through the driver:
// of its sentences (a line of which CLD2 is sure on its own, in the folder's
// language), nearly all are spoken in that language's voice. Danish passes for
// Norwegian to CLD2, Bosnian for Croatian and Malay for Indonesian: the voice of
// either counts.
TEST(AutoVoice, ReadsTheLocalizedManualPagesInTheirLanguagesVoices) {
  const std::map<std::string, std::string> same = {{"nb", "da"}, {"bs", "hr"}, {"ms", "id"}};
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "wav:" + sbtalker.root() + "/speech.wav"}));
  int pages = 0, all = 0, all_right = 0;
  std::ostringstream table;
  for (const auto& entry : fs::directory_iterator("/usr/share/man")) {
    const std::string folder = entry.path().filename().string();
    if (folder.starts_with("man")) continue;
    const std::string code = folder.starts_with("zh") ? "zh" : folder.substr(0, 2);
    const std::string voice = EspeakVoiceForLanguage(code);
    if (voice.empty()) continue;
    std::vector<fs::path> files;
    for (const auto& file : fs::recursive_directory_iterator(entry.path()))
      if (file.is_regular_file()) files.push_back(file.path());
    if (files.empty()) continue;
    const fs::path first = *std::min_element(files.begin(), files.end());
    const size_t logged = sbtalker.LogLines().size();
    const ProgramRun said = Say(sbtalker, SBTALKER_PATH, ManPage(first));
    ASSERT_EQ(said.status, 0) << said.output;
    std::vector<std::string> log = sbtalker.LogLines();
    log.erase(log.begin(), log.begin() + static_cast<ptrdiff_t>(logged));
    int sentences = 0, right = 0;
    for (const Spoken& text : SpokenTexts(log)) {
      const LanguageGuess guess = GuessLanguage(SpeakableText(text.text));
      if (!guess.reliable || guess.letters < kSentenceLetters ||
          EspeakVoiceForLanguage(guess.code) != voice)
        continue;
      ++sentences;
      const auto alike = same.find(text.voice);
      right += text.voice == voice || (alike != same.end() && alike->second == voice);
    }
    if (sentences == 0) continue;
    ++pages;
    all += sentences;
    all_right += right;
    table << folder << " " << right << "/" << sentences << "\n";
    EXPECT_GE(right * 100, sentences * 75) << first;
  }
  std::printf("%sall %d/%d\n", table.str().c_str(), all_right, all);
  if (pages == 0) GTEST_SKIP() << "no localized manual pages on this machine";
  EXPECT_GE(all_right * 100, all * 90);
}

const std::vector<std::string> kEnglish = {
    "The quick brown fox jumps over the lazy dog while the farmer watches",
    "from his porch, drinking a cup of coffee and reading the morning paper.",
    "Nothing much happens in this village, and the people like it that way.",
    "Every Sunday the whole town gathers in the square for the market."};
const std::vector<std::string> kGerman = {
    "Der schnelle braune Fuchs springt über den faulen Hund, während der",
    "Bauer von seiner Veranda aus zusieht und eine Tasse Kaffee trinkt.",
    "In diesem Dorf passiert nicht viel, und die Leute mögen es so.",
    "Jeden Sonntag versammelt sich die ganze Stadt auf dem Marktplatz."};

std::vector<std::string> EnglishGermanEnglish() {
  std::vector<std::string> lines = kEnglish;
  lines.insert(lines.end(), kGerman.begin(), kGerman.end());
  lines.insert(lines.end(), kEnglish.begin(), kEnglish.end());
  return lines;
}

// talkron reads the file into the driver; the call log.
std::vector<std::string> ReadByTalkron(const std::vector<std::string>& load,
                                       const std::vector<std::string>& lines) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  std::vector<std::string> args = {"--output", "wav:" + sbtalker.root() + "/speech.wav"};
  args.insert(args.end(), load.begin(), load.end());
  if (!sbtalker.Start(args)) return {};
  const std::string file = sbtalker.root() + "/book.txt";
  std::ofstream out(file);
  for (const std::string& line : lines) out << line << "\r\n";
  out.close();
  const ProgramRun read = RunProgram(
      {"/bin/sh", "-c", "cd '" + sbtalker.root() + "' && echo book.txt | '" TALKRON_PATH "' /Q"});
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_TRUE(sbtalker.WaitWritten());
  return sbtalker.LogLines();
}

TEST(AutoVoice, SwitchesWithinTwoLinesOfEachChangeOfLanguage) {
  const std::vector<Spoken> spoken = SpokenTexts(ReadByTalkron({}, EnglishGermanEnglish()));
  ASSERT_EQ(spoken.size(), 13u);  // the question, then the lines
  std::string voices;
  for (size_t i = 1; i < spoken.size(); ++i) voices += spoken[i].voice == "de" ? 'd' : 'e';
  const std::string want = "eeee.ddd.eee";  // '.': either, one line into the change
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != '.') {
      EXPECT_EQ(voices[i], want[i]) << voices << " at line " << i + 1;
    }
}

TEST(AutoVoice, KeepsTheVoiceAReaderChoseAndTellsEachChange) {
  struct Case {
    std::vector<std::string> load;
    size_t notices;
  };
  const Case cases[] = {
      {{}, 2},  // into German and back, each told
      {{"--voice", "auto"}, 2},
      {{"--voice", "en"}, 0},
      {{"--voice", "de"}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> notices = Notices(ReadByTalkron(c.load, EnglishGermanEnglish()));
    ASSERT_EQ(notices.size(), c.notices) << (c.load.empty() ? "" : c.load.back());
    if (c.notices == 0) continue;
    EXPECT_NE(notices[0].find(": text in German; voice de"), std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find(": text in English; voice en"), std::string::npos) << notices[1];
  }
}

// Code 5 holds against any text: a reader that chose a voice keeps it.
TEST(AutoVoice, NeverSwitchesAVoiceChosenWithCode5) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "wav:" + sbtalker.root() + "/speech.wav"}));
  for (const char* voice : {"en", "fr"}) {
    const ProgramRun said =
        Say(sbtalker, SBTALKER_PATH, EnglishGermanEnglish(), {"--voice", voice});
    ASSERT_EQ(said.status, 0) << said.output;
  }
  EXPECT_TRUE(Notices(sbtalker.LogLines()).empty());
}

TEST(AutoVoice, ReadsGpl3AsTheEnglishVoiceDoes) {
  std::vector<std::string> gpl;
  std::ifstream in("/usr/share/common-licenses/GPL-3");
  for (std::string line; gpl.size() < 60 && std::getline(in, line);) gpl.push_back(line);
  ASSERT_EQ(gpl.size(), 60u);
  std::vector<int16_t> samples[2];
  const std::vector<std::string> loads[2] = {{}, {"--voice", "en"}};
  for (int i = 0; i < 2; ++i) {
    PrivateSbtalker sbtalker(SBTALKER_PATH);
    const std::string wav = sbtalker.root() + "/speech.wav";
    std::vector<std::string> args = {"--output", "wav:" + wav};
    args.insert(args.end(), loads[i].begin(), loads[i].end());
    ASSERT_TRUE(sbtalker.Start(args));
    const std::string file = sbtalker.root() + "/gpl.txt";
    std::ofstream out(file);
    for (const std::string& line : gpl) out << line << "\n";
    out.close();
    const ProgramRun read = RunProgram(
        {"/bin/sh", "-c", "cd '" + sbtalker.root() + "' && echo gpl.txt | '" TALKRON_PATH "' /Q"});
    ASSERT_EQ(read.status, 0) << read.output;
    ASSERT_TRUE(sbtalker.WaitWritten());
    EXPECT_TRUE(Notices(sbtalker.LogLines()).empty());
    sbtalker.Stop();
    samples[i] = testing::ReadWav(wav);
  }
  ASSERT_GT(samples[0].size(), 22050u * 60);
  EXPECT_TRUE(samples[0] == samples[1]);
}

}  // namespace
}  // namespace driver
