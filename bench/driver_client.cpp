// Speaks every line of a file through a loaded sbtalker, the way the reader does
// (speech::SpeakText, one far call with code 7 per line), for whole-process timing.
// Usage: driver_client FILE
#include <fstream>
#include <iostream>
#include <string>

#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "speech/speech_driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: driver_client FILE\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::cerr << "driver_client: cannot read " << argv[1] << "\n";
    return 1;
  }
  platform::testing::FakeHost host;
  host::InstallMultiplexHandler();
  if (speech::BindSpeechDriver() != 1) {
    std::cerr << "driver_client: sbtalker is not loaded\n";
    return 1;
  }
  for (std::string line; std::getline(file, line);) speech::SpeakText(line);
  return 0;  // the host's end drops the connection
}
