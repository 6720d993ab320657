// A program run to its end with its output, the lines of a file, and a wait for a
// condition that never asserts on time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when the program was killed or not run
  std::string output;  // standard output and standard error together
};

// Runs the program (args[0], looked up in PATH when it has no slash) to its end.
ProgramRun RunProgram(const std::vector<std::string>& args);

// A program started to run on beside the test, its standard input a pipe that the
// test writes to (input), its standard output and error into a file.
struct StartedProgram {
  pid_t pid = -1;
  int input = -1;
};
StartedProgram StartProgram(const std::vector<std::string>& args, const std::string& outputPath);
// Writes the text to its input; false when it could not.
bool WriteInput(const StartedProgram& program, const std::string& text);
// Closes its input, when still open, and waits for its end: the status as waitpid
// gives it.
int WaitProgram(StartedProgram& program);

// The lines of a text file, without their line ends; none when it cannot be read.
std::vector<std::string> FileLines(const std::string& path);

// Waits up to ten seconds for the condition, looking every 10 ms; whether it held.
bool WaitFor(const std::function<bool()>& condition);

}  // namespace test_support
