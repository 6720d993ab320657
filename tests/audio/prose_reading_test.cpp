// Lines of prose read by talkron through the real driver into its WAV output: the
// call log shows what was spoken as one utterance, and the WAV is measured as a
// listener hears it (its pauses of 150 ms or more), beside espeak-ng speaking the
// same sentences.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver/testing/wav_files.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::PrivateSbtalker;
using test_support::RunProgram;

constexpr const char* kPrompt = "Enter the Name of the Text file: ";
constexpr int kRate = 22050;

// Near silence (0.5 % of full scale) this long or longer between two sounds is a
// pause a listener hears.
constexpr int kQuiet = 164;
constexpr long kPauseSamples = kRate * 150 / 1000;

int Pauses(const std::vector<int16_t>& samples) {
  int pauses = 0;
  long quiet = 0;
  bool sounded = false;
  for (int16_t s : samples) {
    if (std::abs(s) <= kQuiet) {
      ++quiet;
      continue;
    }
    pauses += sounded && quiet >= kPauseSamples;
    sounded = true;
    quiet = 0;
  }
  return pauses;
}

// The audible length: from the first sound to the last, in seconds.
double SoundSeconds(const std::vector<int16_t>& samples) {
  long first = -1, last = -1;
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > kQuiet) {
      if (first < 0) first = long(i);
      last = long(i);
    }
  return first < 0 ? 0 : double(last - first) / kRate;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the engine was given after the prompt, in order, from the call log: a code 7
// text as it came, or the "spoken" lines that took its place (a text whose words
// were all kept has none); the blank texts (pauses) left out.
std::vector<std::string> Utterances(const std::vector<std::string>& log) {
  auto starts = [](const std::string& line, const char* with) { return line.rfind(with, 0) == 0; };
  std::vector<std::string> out;
  bool prompt = true;
  for (size_t i = 0; i < log.size(); ++i) {
    std::string utterance;
    if (starts(log[i], "spoken ")) {
      utterance = log[i].substr(7);
    } else if (starts(log[i], "code 7 ")) {
      const bool replaced =
          i + 1 < log.size() && (starts(log[i + 1], "spoken ") || starts(log[i + 1], "kept "));
      if (std::exchange(prompt, false) || replaced) continue;
      utterance = log[i].substr(log[i].find(" text ") + 6);
    }
    if (!utterance.empty()) out.push_back(utterance);
  }
  return out;
}

struct Reading {
  std::vector<std::string> log;
  std::vector<int16_t> samples;
  std::string wav;  // the file's bytes
};

// talkron /Q reads the text (a file of its own) aloud, the keys typed after its
// name, through a driver with WAV output and these options; on core 0 alone when
// oneCore.
Reading ReadAloud(const std::string& text, const std::string& keys = "",
                  const std::vector<std::string>& options = {}, bool oneCore = false) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/reading.wav";
  std::vector<std::string> args = {"--output", "wav:" + wav};
  args.insert(args.end(), options.begin(), options.end());
  const auto on_core_0 = [] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
  };
  if (!driver.Start(args, oneCore ? std::function<void()>(on_core_0) : nullptr)) return {};
  std::ofstream(driver.root() + "/TEXT.TXT", std::ios::binary) << text;
  const auto run = RunProgram({"sh", "-c", "cd \"$1\" && printf '%s' \"$2\" | \"$3\" /Q", "sh",
                               driver.root(), "TEXT.TXT\n" + keys, TALKRON_PATH});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(driver.WaitWritten());
  EXPECT_EQ(driver.Stop(), 0);
  return Reading{driver.LogLines(), driver::testing::ReadWav(wav), FileBytes(wav)};
}

constexpr const char* kParagraph =
    "these rights or asking you to surrender the rights.  Therefore, you have\n"
    "certain responsibilities if you distribute copies of the software, or if\n"
    "you modify it: responsibilities to respect the freedom of others.\n";

struct Case {
  const char* name;
  const char* text;
  const char* keys;
  std::vector<std::string> utterances;
};

const Case kCases[] = {
    {"AWrappedParagraphIsSpokenAsItsSentences",
     kParagraph,
     "",
     {"these rights or asking you to surrender the rights.  Therefore,",
      "you have certain responsibilities if you distribute copies of the software,",
      "or if you modify it: responsibilities to respect the freedom of others."}},
    {"ShortLinesAreEachTheirOwn",
     "apples and pears\nbread and butter\nsalt and pepper\n",
     "",
     {"apples and pears", "bread and butter", "salt and pepper"}},
    {"ABlankLineEndsTheParagraph",
     "we keep these words for the next line as no mark ends them\n\nA new paragraph.\n",
     "",
     {"we keep these words for the next line as no mark ends them", "A new paragraph."}},
    {"AWordHyphenatedAtTheLineEndIsOneWord",
     "we give to all of our users the freedom of the exam-\nple that follows here, and now.\n",
     "",
     {"we give to all of our users the freedom of the example that follows here, and now."}},
    {"AVoiceKeyBetweenTwoLinesSpeaksTheKeptWordsFirst",
     "the freedom to change the program, and the freedom to\nshare it with all of you.\n",
     "V",
     {"the freedom to change the program,", "and the freedom to", "share it with all of you."}},
    {"TheLastWordsOfAnUnfinishedLastLineAreSpoken",
     "the reading ends here, in the middle of a sentence that goes on\n",
     "",
     {"the reading ends here,", "in the middle of a sentence that goes on"}},
};

class ProseReading : public ::testing::TestWithParam<Case> {};

TEST_P(ProseReading, SpeaksEachSentenceAsOneUtterance) {
  const Case& c = GetParam();
  const Reading reading = ReadAloud(c.text, c.keys);
  EXPECT_EQ(Utterances(reading.log), c.utterances);
  EXPECT_GT(SoundSeconds(reading.samples), 1.0);  // the prompt and the lines were recorded
}

INSTANTIATE_TEST_SUITE_P(Texts, ProseReading, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kept words are spoken in the voice they were written in, before the voice
// call that changes it.
TEST(ProseReadingVoice, KeptWordsComeBeforeTheVoiceCall) {
  const Reading reading = ReadAloud(kCases[4].text, "V");
  const auto louder = std::find_if(reading.log.begin(), reading.log.end(), [](const auto& line) {
    return line.rfind("code 2 voice 0 0 6 5 5 ", 0) == 0;
  });
  ASSERT_NE(louder, reading.log.end());
  ASSERT_NE(louder + 1, reading.log.end());
  EXPECT_EQ(*(louder + 1), "spoken and the freedom to");
}

// A wrapped paragraph has the pauses and the length of espeak-ng reading its
// sentences (espeak-ng -f, which joins a paragraph's lines).
TEST(ProseReadingHeard, AParagraphHasThePausesOfItsSentences) {
  const Reading joined = ReadAloud(kParagraph);
  const Reading apart = ReadAloud(kParagraph, "", {"--lines", "apart"});
  test_support::TempDir dir;
  std::ofstream(dir / "paragraph.txt") << kPrompt << "\n\n" << kParagraph;
  const auto run = RunProgram({"espeak-ng", "-w", dir / "espeak.wav", "-f", dir / "paragraph.txt"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<int16_t> espeak = driver::testing::ReadWav(dir / "espeak.wav");
  EXPECT_LE(Pauses(joined.samples), Pauses(espeak) + 1);
  EXPECT_GT(Pauses(apart.samples), Pauses(joined.samples));  // a pause at every line end
  const double ratio = SoundSeconds(joined.samples) / SoundSeconds(espeak);
  EXPECT_GT(ratio, 0.97);
  EXPECT_LT(ratio, 1.03);
}

// Ten short lines without punctuation keep a pause at every line end.
TEST(ProseReadingHeard, ShortLinesKeepTheirPauses) {
  std::string lines;
  for (const char* line : {"red apples", "green pears", "a loaf of bread", "butter", "salt",
                           "black pepper", "olive oil", "fresh milk", "two lemons", "rice"})
    lines.append(line).append("\n");
  const Reading reading = ReadAloud(lines);
  EXPECT_GE(Pauses(reading.samples), 10);  // after the prompt and between the lines
}

// A line with no clause mark waits whole, and is spoken with the first piece of a
// line too long for one text (talkron cuts it at a blank within 255 bytes): that
// utterance, longer than a text buffer, is heard whole, as long as espeak-ng
// reading the lines.
TEST(ProseReadingHeard, AnUtteranceLongerThanATextBufferIsSpokenWhole) {
  std::string lines = "a line of words that runs on and on without a mark at its end\n";
  for (int i = 0; i < 6; ++i) lines += "and then more words that go on without a mark ";
  lines += "until at last the sentence ends.\n";
  const Reading reading = ReadAloud(lines);
  const std::vector<std::string> utterances = Utterances(reading.log);
  ASSERT_EQ(utterances.size(), 2u);
  EXPECT_GT(utterances[0].size(), 255u);
  test_support::TempDir dir;
  std::ofstream(dir / "lines.txt") << kPrompt << "\n\n" << lines;
  const auto run = RunProgram({"espeak-ng", "-w", dir / "espeak.wav", "-f", dir / "lines.txt"});
  ASSERT_EQ(run.status, 0) << run.output;
  const double ratio =
      SoundSeconds(reading.samples) / SoundSeconds(driver::testing::ReadWav(dir / "espeak.wav"));
  EXPECT_GT(ratio, 0.97);
  EXPECT_LT(ratio, 1.03);
}

// Into a file the recording depends on the calls alone: the same bytes whether the
// driver has one core or all.
TEST(ProseReadingHeard, TheSameBytesOnOneCoreAndOnAll) {
  const std::string text = std::string(kParagraph) + "\n" + kCases[3].text + kCases[5].text;
  const Reading all = ReadAloud(text);
  const Reading one = ReadAloud(text, "", {}, true);
  ASSERT_GT(all.wav.size(), 44u);
  EXPECT_EQ(all.wav, one.wav);
}

// With lines apart every line is one utterance as it came, as sbtalker --say (whose
// lines are apart by default) speaks each of them through a driver that joins.
TEST(ProseReadingApart, EveryLineIsSpokenWhole) {
  const Reading apart = ReadAloud(kParagraph, "", {"--lines", "apart"});
  std::vector<std::string> lines;
  std::istringstream in(kParagraph);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(Utterances(apart.log), lines);

  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/say.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}));
  lines.insert(lines.begin(), kPrompt);
  for (const std::string& line : lines) {
    const auto run = driver.Command({"--say", "--", line});
    ASSERT_EQ(run.status, 0) << run.output;
  }
  ASSERT_TRUE(driver.WaitWritten());
  ASSERT_EQ(driver.Stop(), 0);
  EXPECT_EQ(FileBytes(wav), apart.wav);
}

}  // namespace
