// sbtalker heard through the private PulseAudio: it is loaded in the foreground in
// a runtime directory of the test's own, readers bind and speak through the reader's
// link (speech::BindSpeechDriver, speech::SpeakText), and the null sink's monitor
// is recorded and measured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "driver/sink/sink.h"
#include "driver/testing/monitor_recorder.h"
#include "driver/testing/own_pulse_server.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/audio/readers.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using audio_test::ChildReader;
using audio_test::Reader;
using driver::testing::Clock;
using driver::testing::kRate;
using driver::testing::LastAudibleSample;
using driver::testing::MeasureWithSox;
using driver::testing::MonitorRecorder;
using test_support::PrivateSbtalker;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr const char* kLine = "Enter the Name of the Text file: ";
constexpr const char* kLongLine =
    "This line is long enough to be cut off by the reader going away, long before the "
    "driver would have come to its end.";

// What the driver's WAV output holds for each text: its samples and, cut of the
// silence around the speech, its length in seconds.
struct WavText {
  std::vector<int16_t> samples;
  double lengthSeconds;
};

std::vector<WavText> SpeakToWav(const std::vector<std::string>& texts) {
  TempDir dir;
  std::vector<WavText> wavs;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = dir / ("text" + std::to_string(i) + ".wav");
    {
      PrivateSbtalker driver(SBTALKER_PATH);
      if (!driver.Start({"--output", "wav:" + path})) return {};  // the failure says why
      Reader reader;
      speech::SpeakText(texts[i]);
    }
    wavs.push_back({driver::testing::ReadWav(path), MeasureWithSox(path).lengthSeconds});
  }
  return wavs;
}

double Seconds(long samples) { return double(samples) / kRate; }

// A command's standard output and error, apart, and its exit status.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

CommandRun RunCommand(const std::string& command, const TempDir& dir) {
  const std::string err_path = dir / "stderr";
  FILE* pipe = popen((command + " 2>'" + err_path + "'").c_str(), "r");
  CommandRun run;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_path);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

// The call log's "note" lines that hold `what`.
long Notes(const PrivateSbtalker& driver, const std::string& what) {
  long count = 0;
  for (const std::string& line : driver.LogLines())
    count += line.starts_with("note ") && line.find(what) != std::string::npos;
  return count;
}

// A reader in this process speaking through a driver loaded with --output pulse,
// the private server's monitor recorded from 100 ms before its first text.
struct HeardReader {
  PrivateSbtalker driver{SBTALKER_PATH};
  std::optional<Reader> reader;
  std::optional<MonitorRecorder> recorder;
  bool Start() {
    if (!driver.Start({"--output", "pulse"})) return false;  // the failure says why
    reader.emplace();
    recorder.emplace();
    if (!recorder->ok()) return false;
    std::this_thread::sleep_for(100ms);
    return true;
  }
};

TEST(SbtalkerAudio, Code7AnswersWhenTheTextHasBeenHeard) {
  const WavText wav = SpeakToWav({kLine})[0];
  const double expected_s = wav.lengthSeconds;
  ASSERT_GT(expected_s, 1.0);
  TempDir dir;
  HeardReader heard;
  ASSERT_TRUE(heard.Start());
  speech::SpeakText(kLine);
  const long returned = heard.recorder->SampleAt(Clock::now());
  std::this_thread::sleep_for(300ms);
  const auto samples = heard.recorder->Stop();

  driver::testing::WriteWav(dir / "heard.wav", samples);
  EXPECT_NEAR(MeasureWithSox(dir / "heard.wav").lengthSeconds, expected_s, expected_s * 0.1);
  // The pause at the end of the sentence is part of the text's audio: the answer
  // comes after it but for the answer's lead, give or take the 5 ms pieces in which
  // the monitor is recorded.
  ASSERT_GE(LastAudibleSample(samples), 0);
  const long end = driver::testing::EndOfAudio(samples, wav.samples);
  const long lead = kRate * driver::kAnswerLead.count() / 1000;
  EXPECT_GE(returned, end - lead - kRate * 5 / 1000)
      << "answered " << Seconds(end - returned) << " s before the end of the audio";
}

// A reader that waits 2 s before its next line: the words its line kept after the
// last clause mark are heard once the rest of the line has played, not with the
// next line, and the log says so before that line's call.
TEST(SbtalkerAudio, KeptWordsAreHeardWhenTheLinesSoundEnds) {
  HeardReader heard;
  ASSERT_TRUE(heard.Start());
  speech::SpeakText("the freedom to change the program and to give it to others, and share it");
  const long returned = heard.recorder->SampleAt(Clock::now());
  std::this_thread::sleep_for(2s);
  const long next = heard.recorder->SampleAt(Clock::now());
  speech::SpeakText("Here is the next line.");
  std::this_thread::sleep_for(300ms);
  const auto samples = heard.recorder->Stop();

  const std::vector<std::string> log = heard.driver.LogLines();
  const auto kept = std::find(log.begin(), log.end(), "spoken and share it");
  ASSERT_NE(kept, log.end());
  EXPECT_NE(std::find(kept, log.end(), "code 7 voice 0 0 5 5 5 text Here is the next line."),
            log.end());
  // The kept words start within the pause a comma makes once the line has played,
  // and end long before the next line comes.
  const long lead = kRate * driver::kAnswerLead.count() / 1000;
  const long start = driver::testing::FirstAudibleSample(samples, returned + lead);
  ASSERT_GE(start, 0);
  EXPECT_LT(Seconds(start - returned), 0.5);
  std::vector<int16_t> before_next(samples.begin(), samples.begin() + next);
  const long end = LastAudibleSample(before_next);
  EXPECT_GT(Seconds(end - start), 0.4) << "the words are heard";
  EXPECT_LT(end, next - kRate / 2) << Seconds(start - returned) << " s to the words, "
                                   << Seconds(next - end) << " s of silence before the next line";
}

// `auto` as a user meets it, loaded as a daemon: with the private server; with no
// server but an ALSA default device (ALSA's null plugin); with neither, where one
// notice says so and the reader still goes at speaking pace.
TEST(SbtalkerAudio, AutoTakesTheFirstOutputThatOpens) {
  struct Case {
    bool server;
    const char* alsa_default;
    const char* shown;
    bool notice;
    bool paced;  // ALSA's null plugin takes samples as fast as they come
  };
  const Case cases[] = {
      {true, "type null", "auto: pulse", false, true},
      {false, "type null", "auto: alsa", false, false},
      {false, "type hw card 77", "auto: null-realtime", true, true},
  };
  const double line_s = double(SpeakToWav({kLine})[0].samples.size()) / kRate;
  for (const Case& c : cases) {
    PrivateSbtalker driver(SBTALKER_PATH);  // its runtime only: the test loads its own
    TempDir dir;
    std::ofstream(dir / "asound.conf") << "pcm.!default { " << c.alsa_default << " }\n";
    ScopedEnv alsa("ALSA_CONFIG_PATH", dir / "asound.conf");
    std::optional<ScopedEnv> no_server;
    if (!c.server) no_server.emplace("PULSE_SERVER", "unix:/nonexistent/native");

    const CommandRun load = RunCommand(SBTALKER_PATH, dir);
    EXPECT_EQ(load.status, 0) << c.shown << ": " << load.err;
    EXPECT_NE(load.out.find(std::string("output ") + c.shown + ")"), std::string::npos) << load.out;
    if (c.notice) {
      // Two lines at most, each within 80 columns.
      EXPECT_LE(std::count(load.err.begin(), load.err.end(), '\n'), 2) << load.err;
      std::istringstream lines(load.err);
      for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
      EXPECT_NE(load.err.find("speech goes nowhere"), std::string::npos) << load.err;
      EXPECT_NE(load.err.find("--output"), std::string::npos) << load.err;
    } else {
      EXPECT_EQ(load.err, "") << c.shown;
    }
    const CommandRun status = RunCommand(std::string(SBTALKER_PATH) + " --status", dir);
    EXPECT_NE(status.out.find(std::string("output ") + c.shown + ","), std::string::npos)
        << status.out;
    if (c.paced) {
      Reader reader;
      const auto start = Clock::now();
      speech::SpeakText(kLine);
      const double took_s = std::chrono::duration<double>(Clock::now() - start).count();
      // Heard or not, a text lasts as long as its audio, less the lead of the next.
      EXPECT_GT(took_s, line_s - 0.1) << c.shown;
    }
    EXPECT_EQ(RunCommand(std::string(SBTALKER_PATH) + " --unload", dir).status, 0);
  }
}

// The sound server killed mid-reading and started again: meanwhile each text takes
// as long as its audio, and a later text is heard again. One note each way.
TEST(SbtalkerAudio, ALostSoundServerKeepsThePaceAndComesBack) {
  const double line_s = double(SpeakToWav({kLine})[0].samples.size()) / kRate;
  driver::testing::OwnServer server;
  ASSERT_TRUE(server.Start());
  ScopedEnv use_it("PULSE_SERVER", server.server());
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  Reader reader;
  speech::SpeakText("Heard first.");
  server.Stop();
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    speech::SpeakText(kLine);
    const double took_s = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(took_s, line_s - 0.1) << "text " << i << " while the server is away";
  }
  ASSERT_TRUE(server.Start());
  MonitorRecorder recorder(server.server());
  ASSERT_TRUE(recorder.ok());
  bool heard = false;
  for (int i = 0; i < 3 && !heard; ++i) {
    speech::SpeakText("Back again.");
    std::this_thread::sleep_for(100ms);
    heard = LastAudibleSample(recorder.Snapshot()) >= 0;
  }
  EXPECT_TRUE(heard) << "nothing was heard after the server came back";
  EXPECT_EQ(Notes(driver, "the sound server is lost"), 1);
  EXPECT_EQ(Notes(driver, "the sound server is back"), 1);
}

// Texts recorded one at a time (each written before the next) until the driver
// tells that the file cannot be written, at most 8; then three more without
// waiting: the first is queued at once, and each after it takes the time of the
// text before it, as nothing is recorded ahead of a full disk. Whether all that was
// so; the reader's link must be bound.
testing::AssertionResult TextsTakeTheirTimeOnceFull(PrivateSbtalker& driver, const char* notice,
                                                    double line_s) {
  int texts = 0;
  while (Notes(driver, notice) == 0) {
    if (++texts > 8) return testing::AssertionFailure() << "8 texts written, no notice";
    speech::SpeakText(kLine);
    if (!driver.WaitWritten()) return testing::AssertionFailure() << "texts left unwritten";
  }
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    speech::SpeakText(kLine);
    const double took_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (i > 0 && took_s < line_s - 0.1)
      return testing::AssertionFailure() << "text " << i << " after the notice took " << took_s
                                         << " s, the text " << line_s << " s";
  }
  if (!driver.WaitWritten()) return testing::AssertionFailure() << "texts left unwritten";
  return testing::AssertionSuccess();
}

// A WAV file that cannot grow, as on a full disk: texts take their time unwritten,
// the file stays readable, one note says so; with room again, a later text is
// written on at the end.
TEST(SbtalkerAudio, AFullDiskKeepsThePaceAndTheFileReadable) {
  const WavText wav = SpeakToWav({kLine})[0];
  const double line_s = double(wav.samples.size()) / kRate;
  TempDir dir;
  const std::string path = dir / "speech.wav";
  // Room for the first text and a part of the second (a disk fills in blocks).
  const rlim_t room = (44 + 3 * wav.samples.size()) & ~size_t{1};
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "wav:" + path}, [room] {
    const rlimit limit{room, RLIM_INFINITY};
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    setrlimit(RLIMIT_FSIZE, &limit);
  }));
  Reader reader;
  EXPECT_TRUE(TextsTakeTheirTimeOnceFull(driver, "cannot write the WAV file", line_s)) << path;
  const size_t kept = driver::testing::ReadWav(path).size();
  EXPECT_GT(kept, wav.samples.size());
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * kept);
  EXPECT_EQ(Notes(driver, "cannot write the WAV file"), 1);

  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(driver.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
  speech::SpeakText(kLine);
  ASSERT_TRUE(driver.WaitWritten());
  EXPECT_EQ(Notes(driver, "is written again"), 1);
  const size_t now = driver::testing::ReadWav(path).size();
  // espeak-ng's samples for a text differ a little from one time to the next.
  EXPECT_NEAR(double(now - kept), double(wav.samples.size()), wav.samples.size() * 0.02);
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * now);
}

// A file system of a few pages at a directory, seen only by the process that mounts
// it and its children: a tmpfs in a mount namespace of its own (for a user other
// than root in a user namespace too, as `unshare -rm` makes). Mounted in a child
// just forked, so by system calls alone, from texts made beforehand.
struct SmallFileSystem {
  std::string at;
  std::string options;  // "size=..."
  std::string uidMap, gidMap;
};

SmallFileSystem PlanSmallFileSystem(const std::string& at, size_t bytes) {
  return {at, "size=" + std::to_string(bytes) + ",mode=0700",
          std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1\n",
          std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1\n"};
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return written;
}

// 0, or the errno of the step that failed.
int MountSmallFileSystem(const SmallFileSystem& fs) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", fs.uidMap) ||
        !WriteProcFile("/proc/self/gid_map", fs.gidMap))
      return errno != 0 ? errno : EPERM;
  }
  // Nothing mounted here may reach the mounts of the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  if (mount("tmpfs", fs.at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, fs.options.c_str()) != 0)
    return errno;
  return 0;
}

// Why no small file system can be had here, tried in a child; empty when it can.
std::string NoSmallFileSystem(const SmallFileSystem& fs) {
  const pid_t child = fork();
  if (child == 0) _exit(MountSmallFileSystem(fs));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return "cannot try it";
  if (WEXITSTATUS(status) == 0) return "";
  return std::string("neither a mount namespace (root) nor an unprivileged user namespace: ") +
         std::strerror(WEXITSTATUS(status));
}

// Every file format on a disk that fills: the driver writes into a file system of
// 16 KiB, says once that it cannot write the file, and from then on every text
// takes its time on the play clock, as on a lost sound server. The MP3 encoder
// holds samples back, so its failure comes late and must still be seen.
TEST(SbtalkerAudio, EachFileFormatOnAFullDiskSaysSoOnceAndKeepsThePace) {
  struct Case {
    const char* output;  // in the small file system
    const char* name;    // as the notice calls the format
  };
  const Case cases[] = {{"speech.wav", "WAV"},       {"wav:speech.raw", "WAV"},
                        {"speech.flac", "FLAC"},     {"speech.ogg", "Ogg Vorbis"},
                        {"speech.opus", "Ogg Opus"}, {"speech.mp3", "MP3"}};
  TempDir probe_dir;
  const std::string probe_at = probe_dir / "small";
  std::filesystem::create_directory(probe_at);
  const std::string no_room = NoSmallFileSystem(PlanSmallFileSystem(probe_at, 16384));
  if (!no_room.empty()) GTEST_SKIP() << "no small file system to fill: " << no_room;

  const double line_s = double(SpeakToWav({kLine})[0].samples.size()) / kRate;
  for (const Case& c : cases) {
    TempDir dir;
    const std::string at = dir / "small";
    std::filesystem::create_directory(at);
    std::string output = c.output;
    const size_t colon = output.find(':');
    output.insert(colon == std::string::npos ? 0 : colon + 1, at + "/");
    const SmallFileSystem fs = PlanSmallFileSystem(at, 16384);
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", output}, [&fs] {
      if (MountSmallFileSystem(fs) != 0) _exit(126);
    })) << c.output;
    Reader reader;
    EXPECT_TRUE(TextsTakeTheirTimeOnceFull(driver, "cannot write the", line_s)) << c.output;
    EXPECT_EQ(Notes(driver, std::string("cannot write the ") + c.name + " file " +
                                output.substr(colon == std::string::npos ? 0 : colon + 1) +
                                ": No space left on device; texts take their time unwritten"),
              1)
        << c.output << "\n"
        << driver.Output();
    EXPECT_EQ(Notes(driver, "cannot write"), 1) << driver.Output();
  }
}

// Each format of --output FILE once the driver is ended: whole after SIGTERM (a
// clean end), and a FLAC file also after SIGKILL, as a WAV file is.
TEST(SbtalkerAudio, EachFileFormatIsWholeOnceTheDriverEnds) {
  const std::vector<std::string> texts = {"One.", "Two."};
  TempDir dir;
  {
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", dir / "reference.wav"}));
    Reader reader;
    for (const std::string& text : texts) speech::SpeakText(text);
  }
  const auto length_s = [](const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1.0;
    std::vector<int16_t> samples(4096);
    sf_count_t frames = 0;
    while (sf_count_t n = sf_read_short(file, samples.data(), sf_count_t(samples.size())))
      frames += n;
    sf_close(file);
    return double(frames) / info.samplerate;
  };
  const double expected_s = length_s(dir / "reference.wav");
  ASSERT_GT(expected_s, 0.5);
  struct Case {
    const char* extension;
    int signal;
  };
  const Case cases[] = {
      {"flac", SIGTERM}, {"flac", SIGKILL}, {"ogg", SIGTERM}, {"opus", SIGTERM}, {"mp3", SIGTERM}};
  for (const Case& c : cases) {
    const std::string path =
        dir / (std::string("speech-") + strsignal(c.signal) + "." + c.extension);
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", path}));
    {
      Reader reader;
      for (const std::string& text : texts) speech::SpeakText(text);
    }
    // A clean end writes what is queued; a kill leaves what was written.
    if (c.signal == SIGKILL) {
      ASSERT_TRUE(driver.WaitWritten());
    }
    driver.Stop(c.signal);
    const double got_s = length_s(path);
    EXPECT_LE(got_s, expected_s * 1.01) << c.extension << " " << strsignal(c.signal);
    EXPECT_GE(got_s, expected_s * 0.99) << c.extension << " " << strsignal(c.signal);
  }
}

TEST(SbtalkerAudio, TwoReadersAreHeardOneAfterTheOther) {
  const std::string first = "The first reader says this line.";
  const std::string second = "And the second one says that.";
  const std::vector<WavText> wavs = SpeakToWav({first, second});
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  ChildReader a(first), b(second);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  a.Go();
  b.Go();
  EXPECT_TRUE(a.Wait());
  EXPECT_TRUE(b.Wait());
  std::this_thread::sleep_for(300ms);
  TempDir dir;
  driver::testing::WriteWav(dir / "heard.wav", recorder.Stop());
  // Spoken at the same time, the two would last as long as the longer one.
  const double both_s = wavs[0].lengthSeconds + wavs[1].lengthSeconds;
  EXPECT_GT(MeasureWithSox(dir / "heard.wav").lengthSeconds, both_s * 0.9);
}

TEST(SbtalkerAudio, AReaderThatGoesAwayIsSilencedWithinATenth) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  ChildReader reader(kLongLine);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  reader.Go();
  std::this_thread::sleep_for(800ms);
  const auto killed = Clock::now();
  reader.Kill();
  std::this_thread::sleep_for(500ms);
  const long killed_at = recorder.SampleAt(killed);
  const auto samples = recorder.Stop();
  const long last = LastAudibleSample(samples);
  EXPECT_GT(last, killed_at - kRate / 2) << "nothing was heard before the reader went away";
  EXPECT_LE(last, killed_at + kRate / 10)
      << "speech went on " << Seconds(last - killed_at) << " s after the reader went away";

  // The driver goes on serving.
  Reader next;
  MonitorRecorder again;
  speech::SpeakText("Still here.");
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(LastAudibleSample(again.Stop()), 0);
}

// The processes below pid (its children, theirs, ...), from /proc.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> all;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) {
      all.push_back(child);
      for (pid_t below : Descendants(child)) all.push_back(below);
    }
  }
  return all;
}

// The engine's worker and the children it speaks through, stopped mid-text as a
// frozen process group is: a new worker takes the text on before the reader's
// patience runs out, so the reader hears it to its end without sending it again,
// and the log says what happened.
TEST(SbtalkerAudio, AStoppedWorkerWithItsChildrenIsReplacedWithNoRepeat) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  ChildReader reader(kLongLine);
  reader.Go();
  std::this_thread::sleep_for(1500ms);
  const std::vector<pid_t> stopped = Descendants(driver.pid());
  ASSERT_FALSE(stopped.empty());
  for (pid_t pid : stopped) kill(pid, SIGSTOP);
  EXPECT_TRUE(reader.Wait()) << "the reader did not hear its text to the end";
  long calls = 0, told = 0;
  for (const std::string& line : driver.LogLines()) {
    calls += line.starts_with("code 7 ") && line.find("long enough") != std::string::npos;
    told += line.find("worker was stopped speaking the text") != std::string::npos;
  }
  EXPECT_EQ(calls, 1) << "the reader sent its text again";
  EXPECT_EQ(told, 1);
  for (pid_t pid : stopped) kill(pid, SIGCONT);  // any the driver did not end
}

TEST(SbtalkerAudio, TheWavFileIsWholeHoweverTheDriverEnds) {
  for (int signal : {SIGTERM, SIGKILL}) {
    TempDir dir;
    const std::string path = dir / "speech.wav";
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", "wav:" + path}));
    {
      Reader reader;
      speech::SpeakText("One.");
      speech::SpeakText("Two.");
    }
    if (signal == SIGKILL) {
      ASSERT_TRUE(driver.WaitWritten());
    }
    driver.Stop(signal);
    const size_t samples = driver::testing::ReadWav(path).size();
    EXPECT_GT(samples, size_t{kRate / 2}) << strsignal(signal);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * samples) << strsignal(signal);
  }
}

// A driver killed in the middle of a recording leaves a WAV file whose header counts
// what was written up to its last checkpoint: readable, with no more samples than
// the file holds, and more than none.
TEST(SbtalkerAudio, AWavFileKilledWhileItIsRecordedIsReadable) {
  TempDir dir;
  const std::string path = dir / "speech.wav";
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "wav:" + path}));
  {
    Reader reader;
    for (int i = 0; i < 40; ++i) speech::SpeakText("Line " + std::to_string(i) + " of a book.");
  }
  std::this_thread::sleep_for(300ms);  // a few checkpoints, most likely texts still queued
  driver.Stop(SIGKILL);
  const size_t samples = driver::testing::ReadWav(path).size();
  EXPECT_GT(samples, 0u);
  EXPECT_LE(44 + 2 * samples, std::filesystem::file_size(path));
}

// The span from the first sound to the last.
double SoundSpanSeconds(const std::vector<int16_t>& samples) {
  return Seconds(LastAudibleSample(samples) - driver::testing::FirstAudibleSample(samples));
}

// `sbtalker --say` from a shell: the lines of a pipe follow each other with no more
// silence between them than the engine's own, as the WAV output holds them.
TEST(SbtalkerSay, TheLinesOfAPipeAreHeardWithoutAGap) {
  TempDir dir;
  const std::string lines = "printf 'The first line.\\nAnd the second.\\n' | ";
  double wav_span_s = 0;
  {
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", "wav:" + dir / "lines.wav"}));
    const CommandRun run = RunCommand(lines + SBTALKER_PATH + " --say -", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    driver.Stop();
    wav_span_s = SoundSpanSeconds(driver::testing::ReadWav(dir / "lines.wav"));
  }
  ASSERT_GT(wav_span_s, 1.0);
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  const CommandRun run = RunCommand(lines + SBTALKER_PATH + " --say -", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  std::this_thread::sleep_for(300ms);
  const double heard_s = SoundSpanSeconds(recorder.Stop());
  // Give or take the 5 ms pieces in which the monitor is recorded, at both ends.
  EXPECT_LE(heard_s, wav_span_s + 0.012) << "a gap of " << heard_s - wav_span_s << " s was added";
  EXPECT_GE(heard_s, wav_span_s - 0.012);
}

TEST(SbtalkerSay, SpeedNineIsFasterThanFive) {
  TempDir dir;
  double length_s[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir / ("speed" + std::to_string(i) + ".wav");
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", "wav:" + path}));
    const std::vector<std::string> speed = {"--speed", i == 0 ? "5" : "9"};
    std::vector<std::string> args = {"--say"};
    args.insert(args.end(), speed.begin(), speed.end());
    args.push_back(kLine);
    const test_support::ProgramRun run = driver.Command(args);
    EXPECT_EQ(run.status, 0) << run.output;
    driver.Stop();
    length_s[i] = SoundSpanSeconds(driver::testing::ReadWav(path));
  }
  ASSERT_GT(length_s[0], 1.0);
  EXPECT_LT(length_s[1], length_s[0] * 0.75) << length_s[1] << " s at 9, " << length_s[0];
}

// Ctrl+C on --say: its connection closes with it, and the driver flushes its sound.
TEST(SbtalkerSay, AnInterruptCutsItsSpeechWithinFiftyMilliseconds) {
  TempDir dir;
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  test_support::StartedProgram say =
      test_support::StartProgram({SBTALKER_PATH, "--say", kLongLine}, dir / "say.out");
  std::this_thread::sleep_for(800ms);
  const auto interrupted = Clock::now();
  kill(say.pid, SIGINT);
  const int status = test_support::WaitProgram(say);
  std::this_thread::sleep_for(400ms);
  const long interrupted_at = recorder.SampleAt(interrupted);
  const auto samples = recorder.Stop();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const long last = LastAudibleSample(samples);
  EXPECT_GT(last, interrupted_at - kRate / 2) << "nothing was heard before the interrupt";
  // 50 ms, and the 5 ms piece of the recording.
  EXPECT_LE(last, interrupted_at + kRate * 55 / 1000)
      << "speech went on " << Seconds(last - interrupted_at) << " s after the interrupt";
}

}  // namespace
