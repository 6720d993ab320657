// sbtalker, the resident text-to-speech driver.
#include "driver/engine/engine.h"
#include "driver/sbtalker_main.h"

int main(int argc, char** argv) {
  return driver::SbtalkerMain(argc, argv, {driver::OpenSpeechEngine, driver::ListVoiceTable});
}
