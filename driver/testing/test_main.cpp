// The main of every test program that opens a speech engine: the test program is
// also the engine worker that such an engine starts (it runs its own program again
// in worker mode), so the tests run the worker's real code.
#include <gtest/gtest.h>

#include "driver/engine/worker.h"

int main(int argc, char** argv) {
  if (const int status = driver::worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
