// The program's flow up to the reading of the file. Every way out ends the program:
// the refusal and "Bye Bye" with status 0, a found file in the reading loop.
#include "app/startup.h"

#include <string>

#include "app/command_tail.h"
#include "app/file_test.h"
#include "app/read_answer.h"
#include "app/reader_state.h"
#include "app/reading_loop.h"
#include "app/speak_line.h"
#include "app/title.h"
#include "platform/program_end.h"
#include "platform/program_records.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"

namespace app {

ReaderState readerState;

namespace {

[[noreturn]] void RefuseToRun() {
  screen::PrintLine("");
  screen::PrintText(kRefusal);
  screen::PrintLine("\a");
  screen::PrintLine("");
  platform::EndProgram(0);
}

// A name with a wildcard could match a file that then cannot be opened by that
// name, so it counts as not found.
bool HoldsWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

void RunReader() {
  ReaderState& state = readerState;
  screen::StartTextScreen();

  state.quiet = HoldsQuietMarker(CommandTail()) ? 1 : 0;
  if (state.quiet != 1) ShowTitle();

  state.voice.volume = 5;
  state.voice.pitch = 5;
  state.voice.speed = 5;
  state.driverBound = speech::BindSpeechDriver();
  if (state.driverBound == 0) RefuseToRun();

  for (;;) {
    state.currentText = kQuestion;
    screen::PrintText(state.currentText);
    speech::SpeakText(state.currentText);

    state.fileName = ReadAnswer();
    if (state.fileName.empty()) {
      state.currentText = kByeBye;
      SpeakLine(state.currentText);
      platform::EndProgram(0);
    }

    if (HoldsWildcard(state.fileName)) {
      state.testResult = 0;
    } else {
      FileTest(state.fileName, state.testResult);
    }
    if (state.testResult == 1) ReadFileAloud(state.fileName);

    state.currentText = std::string(kNotFound) + state.fileName + ".";
    SpeakLine(state.currentText);
    state.currentText = kTryAgain;
    SpeakLine(state.currentText);
  }
}

}  // namespace app

void platform::ResetReaderState() { app::readerState = app::ReaderState{}; }
