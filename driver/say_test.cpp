// sbtalker --say and --stop: its options and the cutting of long lines, and the
// program run for real against a private driver, seen in the driver's call log and
// the test output's engine log.
#include "driver/say.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;
using test_support::FileLines;
using test_support::PrivateSbtalker;
using test_support::ProgramRun;
using test_support::StartedProgram;
using test_support::StartProgram;
using test_support::TempDir;
using test_support::WaitFor;
using test_support::WaitProgram;
using test_support::WriteInput;

// The verdict is checked first, then the parsed fields. The rows cover both edges of the range (0
// and 9 taken, 10 refused), and the same empty argument list judged both ways, since only the
// terminal flag tells a pipe from a bare command.
TEST(SayOptions, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    bool ok;
    std::vector<std::string> words;
    bool fromInput;
    int volume, pitch, speed;
    std::string voice;
  };
  // In a refused row the columns after the verdict are filler: the loop leaves it before they are
  // compared. "--" ends the options, so "-n" and "--speed" behind it are words to speak, while "-"
  // together with a word is refused.
  const std::vector<Case> cases = {
      {{"hello", "world"}, true, true, {"hello", "world"}, false, -1, -1, -1, ""},
      {{"-"}, true, true, {}, true, -1, -1, -1, ""},
      {{}, false, true, {}, true, -1, -1, -1, ""},  // a pipe and no words
      {{}, true, false, {}, false, -1, -1, -1, ""},
      {{"--speed", "9", "--volume=0", "--pitch", "3", "hi"},
       true,
       true,
       {"hi"},
       false,
       0,
       3,
       9,
       ""},
      {{"--voice", "fr-fr", "salut"}, true, true, {"salut"}, false, -1, -1, -1, "fr-fr"},
      {{"--", "-n", "--speed"}, true, true, {"-n", "--speed"}, false, -1, -1, -1, ""},
      {{"--speed", "10", "hi"}, true, false, {}, false, -1, -1, -1, ""},
      {{"--pitch=x", "hi"}, true, false, {}, false, -1, -1, -1, ""},
      {{"--speed"}, true, false, {}, false, -1, -1, -1, ""},
      {{"-", "hi"}, true, false, {}, false, -1, -1, -1, ""},
      {{"--frob", "hi"}, true, false, {}, false, -1, -1, -1, ""},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a value set by one row can't pass for the default -1 in the
    // next.
    SayOptions options;
    std::string why;
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // A wrong verdict ends the whole table, as the fields below mean nothing after it; a wrong
    // field lets the other rows run.
    ASSERT_EQ(ParseSayOptions(c.args, c.terminal, options, why), c.ok) << shown << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << shown;
      continue;
    }
    EXPECT_EQ(options.words, c.words) << shown;
    EXPECT_EQ(options.fromInput, c.fromInput) << shown;
    EXPECT_EQ(options.volume, c.volume) << shown;
    EXPECT_EQ(options.pitch, c.pitch) << shown;
    EXPECT_EQ(options.speed, c.speed) << shown;
    EXPECT_EQ(options.voice, c.voice) << shown;
  }
}

TEST(SayPieces, LongLinesAreCutAtBlanksAndWordsBetweenCharacters) {
  // 80 words of 5 bytes each, 400 in all. 51 words with their blanks fill 255 bytes, and the blank
  // at the cut is dropped, which leaves 254; the other 29 words make the second piece.
  std::string words;
  while (words.size() < 400) words += "word ";
  const std::vector<std::string> pieces = TextPieces(words);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 254u);  // 51 words and the blanks between them
  // Puts back the two blanks that are left out, at the cut and at the line's end, to show that
  // nothing else was lost.
  EXPECT_EQ(pieces[0] + " " + pieces[1] + " ", words);

  const std::string accents(300, 'a');
  std::string long_word;
  // 400 bytes without a blank: 127 characters take 254 bytes, and the 73 left over take 146. No
  // blank is dropped here, so the pieces join up to the very same word.
  for (int i = 0; i < 200; ++i) long_word += "\u00e9";  // two bytes each
  const std::vector<std::string> cut = TextPieces(long_word);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 254u);  // not 255: that would split a character
  EXPECT_EQ(cut[0] + cut[1], long_word);

  // A carriage return counts as a blank, so a line that ends in CR LF gives the same text as one
  // that ends in LF.
  EXPECT_EQ(TextPieces("  one two \r"), std::vector<std::string>{"one two"});
  EXPECT_EQ(TextPieces(""), std::vector<std::string>{""});
  EXPECT_EQ(TextPieces(" \t "), std::vector<std::string>{""});
  // One-byte letters can fill a piece to the limit: 300 of them need two pieces, as 300 is over
  // 255 and under 510.
  EXPECT_EQ(TextPieces(accents).size(), 2u);
}

// The texts of the call log's code 7 lines, and every line of another code.
std::vector<std::string> Calls(const PrivateSbtalker& driver) {
  std::vector<std::string> calls;
  for (const std::string& line : driver.LogLines()) {
    // The first match is the log's own mark, so a spoken text that holds " text " itself stays
    // whole. "code 7 voice 0 0 5 5 5 text hello" gives "hello"; lines that don't begin with "code
    // " are dropped.
    const size_t text = line.find(" text ");
    if (line.starts_with("code 7 ") && text != std::string::npos)
      calls.push_back(line.substr(text + 6));
    else if (line.starts_with("code "))
      calls.push_back(line);
  }
  return calls;
}

TEST(Say, SpeaksItsWordsAndEachLineOfAPipe) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "null"}));
  ProgramRun words = driver.Command({"--say", "hello,", "world"});
  EXPECT_EQ(words.status, 0) << words.output;
  EXPECT_EQ(words.output, "");

  TempDir dir;
  StartedProgram say = StartProgram({SBTALKER_PATH, "--say", "-"}, dir / "out");
  // The blank line must leave no entry: a logged empty text would show in Calls as an empty
  // string, and the list at the end has none.
  ASSERT_TRUE(WriteInput(say, "first line\n\n"));
  // Each line is spoken as it comes, while the pipe stays open.
  ASSERT_TRUE(WaitFor([&] { return Calls(driver).size() == 2; }));
  // 50 words of 6 bytes, 300 in all: 42 of them fit the first piece (251 bytes without the last
  // blank) and 8 go into the second, so this one line makes two calls.
  std::string long_line;
  while (long_line.size() < 300) long_line += "words ";
  ASSERT_TRUE(WriteInput(say, long_line + "\nd\u00e9j\u00e0 vu\nno line end"));
  const int status = WaitProgram(say);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> pieces = TextPieces(long_line);
  ASSERT_EQ(pieces.size(), 2u);
  // Calls keeps lines of other codes whole, so this also shows that a speaker without voice
  // options makes no call but code 7.
  EXPECT_EQ(Calls(driver),
            (std::vector<std::string>{"hello, world", "first line", pieces[0], pieces[1],
                                      "d\u00e9j\u00e0 vu", "no line end"}));
}

// --say keeps its lines apart, each spoken whole; with --prose they are joined into
// sentences as a reader's are. (Into a file, so that nothing is spoken on a timer.)
TEST(Say, ProseJoinsItsLinesAndWithoutItEachIsWhole) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "wav:" + driver.root() + "/say.wav"}));
  TempDir dir;
  for (const char* prose :
       {"--no-wait", "--prose"}) {  // --no-wait: a flag that changes nothing here
    StartedProgram say = StartProgram({SBTALKER_PATH, "--say", prose, "-"}, dir / "out");
    ASSERT_TRUE(WriteInput(say,
                           "the freedom to change the program, and the freedom to\n"
                           "share it with all of you.\n"));
    EXPECT_EQ(WaitProgram(say), 0);
  }
  ASSERT_TRUE(driver.WaitWritten());
  std::vector<std::string> spoken;
  size_t calls = 0;
  for (const std::string& line : driver.LogLines()) {
    calls += line.starts_with("code 7 ");
    if (line.starts_with("spoken ")) spoken.push_back(std::to_string(calls) + " " + line);
  }
  EXPECT_EQ(calls, 4u);
  EXPECT_EQ(spoken,
            (std::vector<std::string>{"3 spoken the freedom to change the program,",
                                      "4 spoken and the freedom to share it with all of you."}));
}

// A line that does not end (`tr '\\0' a </dev/zero`) is spoken in pieces as it
// comes, each as the driver's buffer takes it, so that --say holds no more than one
// text of it: here three texts' worth and more, and no line end yet.
TEST(Say, AnUnendedLineIsSpokenInPiecesAsItComes) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "null"}));
  TempDir dir;
  StartedProgram say = StartProgram({SBTALKER_PATH, "--say", "-"}, dir / "out");
  std::string words, letters(300, 'a');
  while (words.size() < 2 * protocol::kMaxTextLength) words += "words ";
  ASSERT_TRUE(WriteInput(say, words + letters));
  ASSERT_TRUE(WaitFor([&] { return Calls(driver).size() == 4; })) << Calls(driver).size();
  const auto calls = Calls(driver);
  const std::vector<std::string> pieces = TextPieces(words + letters);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(calls[i], pieces[i]) << i << ": " << calls[i].size() << " vs " << pieces[i].size();
  for (const std::string& call : calls) EXPECT_LE(call.size(), protocol::kMaxTextLength);
  kill(say.pid, SIGTERM);
  WaitProgram(say);
}

TEST(Say, VoiceOptionsAreThisCallersOnly) {
  TempDir dir;
  PrivateSbtalker driver(SBTALKER_PATH);
  // The null output has no voices and answers 0 to code 5, so --voice needs an output with a real
  // engine.
  ASSERT_TRUE(driver.Start({"--output", dir / "speech.wav"}));  // the engine's voices
  ProgramRun run = driver.Command(
      {"--say", "--volume", "3", "--pitch=4", "--speed", "9", "--voice", "fr", "un"});
  EXPECT_EQ(run.status, 0) << run.output;
  ProgramRun plain = driver.Command({"--say", "deux"});
  EXPECT_EQ(plain.status, 0) << plain.output;
  const std::vector<std::string> log = driver.LogLines();
  // Three calls of the first speaker and one of the second, which sends neither code 2 nor code 5.
  // The log is read before the failing runs below, so theirs can't count.
  ASSERT_EQ(log.size(), 4u);
  // The three numbers before "text" are volume, pitch and speed. The text is empty because the
  // voice words go out before anything is put in buffer 1.
  EXPECT_EQ(log[0], "code 2 voice 0 0 3 4 9 text ");
  EXPECT_TRUE(log[1].starts_with("code 5 ") && log[1].ends_with(" text fr")) << log[1];
  EXPECT_EQ(log[2], "code 7 voice 0 0 3 4 9 text un");
  // Back at 5 5 5: voice words belong to a connection and end with it.
  EXPECT_EQ(log[3], "code 7 voice 0 0 5 5 5 text deux");

  ProgramRun unknown = driver.Command({"--say", "--voice", "no-such-voice", "hi"});
  // Status 1, as only the loaded engine can refuse a name; a bad option, below, is status 2.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, "sbtalker: the engine has no voice 'no-such-voice'\n");
  ProgramRun bad = driver.Command({"--say", "--speed", "12", "hi"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output,
            "sbtalker: option '--speed' takes 0 to 9, not '12'\nTry 'sbtalker --help'.\n");
}

TEST(Say, WithoutADriverSaysSoInOneLineAndLoadLoadsOne) {
  PrivateSbtalker driver(SBTALKER_PATH);  // its runtime directory, no driver yet
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--say", "hello"}, std::vector<std::string>{"--stop"}}) {
    ProgramRun run = driver.Command(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_TRUE(run.output.starts_with("sbtalker: no driver is loaded")) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
  // What stands before --say sets up the driver to load, and what follows it is the speaker's own,
  // --load included.
  ProgramRun load = driver.Command({"--output", "null", "--say", "--load", "hello"});
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_TRUE(driver.Answers());
  // The loaded driver outlives the speaker that loaded it, so the test has to end it.
  EXPECT_EQ(driver.Command({"--unload"}).status, 0);
}

TEST(Say, InterruptOrStopCancelsItsSpeechAndNoReadersOwn) {
  PrivateSbtalker driver(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(driver.Start({"--output", "test-hold"}));
  TempDir dir;
  auto engine_log_has = [&](const std::string& line) {
    const std::vector<std::string> lines = FileLines(driver.EngineLog());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  StartedProgram interrupted =
      StartProgram({SBTALKER_FOR_TESTS_PATH, "--say", "hold", "one"}, dir / "one");
  // The signal must find the text at work: sent sooner, it could end the program before its call,
  // and no "cancelled" line would follow.
  ASSERT_TRUE(WaitFor([&] { return engine_log_has("start hold one"); }));
  kill(interrupted.pid, SIGINT);
  const int status = WaitProgram(interrupted);
  // The speaker must die of the signal itself, not exit with a status, so that a shell sees it as
  // interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  ASSERT_TRUE(WaitFor([&] { return engine_log_has("cancelled hold one"); }));

  // A speaker that --stop cuts off, a reader's text waiting behind it, which is
  // not touched, and a speaker gone on with --no-wait.
  StartedProgram stopped =
      StartProgram({SBTALKER_FOR_TESTS_PATH, "--say", "hold", "two"}, dir / "two");
  ASSERT_TRUE(WaitFor([&] { return engine_log_has("start hold two"); }));
  std::string why;
  const int reader = rv::ConnectToDriver(why);
  ASSERT_GE(reader, 0) << why;
  ASSERT_TRUE(rv::Send(reader, rv::PresenceRequest{}));
  char bytes[rv::kMaxMessageSize + 1];
  int block_fd = -1;
  ASSERT_GT(rv::ReceiveMessage(reader, bytes, sizeof bytes, &block_fd), 0);
  close(block_fd);
  rv::FarCallRequest speak;
  speak.al = 7;  // buffer 1 is still empty: the null text
  ASSERT_TRUE(rv::Send(reader, speak));
  // A call is logged when it arrives, even while it waits its turn, so three lines mean that the
  // reader's text is queued behind "hold two".
  ASSERT_TRUE(WaitFor([&] { return driver.LogLines().size() == 3; }));  // both speakers, the reader
  ProgramRun no_wait = driver.Command({"--say", "--no-wait", "hold", "three"});
  EXPECT_EQ(no_wait.status, 0) << no_wait.output;

  ProgramRun stop = driver.Command({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.output;
  EXPECT_EQ(stop.output, "");
  const int stopped_status = WaitProgram(stopped);
  // Being stopped is a normal end with status 0, unlike the interrupt above.
  EXPECT_TRUE(WIFEXITED(stopped_status) && WEXITSTATUS(stopped_status) == 0) << stopped_status;
  EXPECT_TRUE(WaitFor([&] { return engine_log_has("cancelled hold two"); }));
  // The reader's text is spoken and answered, its connection kept.
  ssize_t n;
  // Signs of life come while the call waits, so they are read past until the real answer; n of 0
  // or less would mean a lost connection.
  do {
    n = rv::ReceiveMessage(reader, bytes, sizeof bytes);
  } while (n > 0 && rv::IsMessage<rv::SignOfLife>(bytes, size_t(n), rv::MessageKind::kSignOfLife));
  EXPECT_TRUE(n > 0 && rv::IsMessage<rv::WordAnswer>(bytes, size_t(n), rv::MessageKind::kFarCall));
  // Closed before the count, or this test's own connection would keep it above 0.
  close(reader);
  // The speaker that went on by itself is gone too: no reader is left.
  EXPECT_TRUE(WaitFor([&] {
    return driver.Command({"--status"}).output.find(", 0 readers") != std::string::npos;
  }));
}

}  // namespace
}  // namespace driver
