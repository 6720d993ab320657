// Readers for the audio tests: one in this process (the multiplex routine and the
// speech link on a fake host), and one in a child process that binds, waits for the
// go, speaks its text and ends, or is killed first.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "speech/speech_driver.h"

namespace audio_test {

// The reader's side in this process: the multiplex routine and the speech link.
class Reader {
 public:
  Reader() {
    host::InstallMultiplexHandler();
    EXPECT_EQ(speech::BindSpeechDriver(), 1);
  }

 private:
  platform::testing::FakeHost host_;
};

// A reader in a child process, which binds, waits for the go, speaks its text and
// ends (or is killed first).
class ChildReader {
 public:
  explicit ChildReader(const std::string& text) {
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      Reader reader;
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(2);
      speech::SpeakText(text);
      _exit(0);
    }
    close(go[0]);
    go_ = go[1];
  }
  ~ChildReader() { Kill(); }
  void Go() { EXPECT_EQ(write(go_, "g", 1), 1); }
  // True when the reader ended by itself after speaking.
  bool Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace audio_test
