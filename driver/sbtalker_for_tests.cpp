// sbtalker with one more output for tests, "test-hold": a text that begins with
// "hold" is spoken until its job is cancelled (at most a minute), its speech moving
// all the while; one that begins with "stuck" likewise, but its speech moves for
// its first second only, as if its engine or sink then stopped; one that begins
// with "deaf" never returns, cancelled or not, as a write that blocks for good; any
// other text at once. The engine notes "start TEXT" and then "done TEXT" or "cancelled TEXT"
// in the file that SBTALKER_TEST_ENGINE_LOG names, and "transcribe TEXT" for a
// transcription, whose phonemes are the text itself. It is one more row of the
// table of outputs; every other row is the real driver's.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "driver/engine/tables.h"
#include "driver/sbtalker_main.h"

namespace {

class HoldingEngine final : public driver::SpeechEngine {
 public:
  void Speak(driver::SpeechJob& job) override {
    Note("start " + job.text);
    while (job.text.rfind("deaf", 0) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool stuck = job.text.rfind("stuck", 0) == 0;
    if (stuck || job.text.rfind("hold", 0) == 0) {
      const auto start = std::chrono::steady_clock::now();
      const auto until = start + std::chrono::minutes(1);
      while (!job.cancelled && std::chrono::steady_clock::now() < until) {
        if (!stuck || std::chrono::steady_clock::now() < start + std::chrono::seconds(1))
          job.progress.Mark();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    Note((job.cancelled ? "cancelled " : "done ") + job.text);
  }

  std::optional<std::string> Transcribe(driver::SpeechJob& job) override {
    Note("transcribe " + job.text);
    return job.text;
  }

 private:
  static void Note(const std::string& line) {
    const char* path = std::getenv("SBTALKER_TEST_ENGINE_LOG");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
};

const driver::OutputRow kTestHold = {
    .spelling = "test-hold",
    .description = "holds a text until it is cancelled (tests only)",
    .openEngine = [](const driver::EngineOptions&, std::string&)
        -> std::unique_ptr<driver::SpeechEngine> { return std::make_unique<HoldingEngine>(); }};

}  // namespace

int main(int argc, char** argv) {
  driver::Tables tables = driver::StandardTables();
  tables.outputs.push_back(&kTestHold);
  return driver::SbtalkerMain(argc, argv, tables);
}
