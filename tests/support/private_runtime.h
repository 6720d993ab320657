// Every test program runs in a runtime directory of its own: XDG_RUNTIME_DIR names a
// fresh directory for the whole run, so that no test meets the user's driver, even
// one that never makes a private sbtalker.
#pragma once

namespace test_support {

// Sets XDG_RUNTIME_DIR to a new directory, runs the tests gtest was asked for and
// removes the directory; the status of the run.
int RunAllTestsInPrivateRuntime(int argc, char** argv);

}  // namespace test_support
