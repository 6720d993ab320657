// The engine tests' main: the test program is also the engine worker that the
// engines it opens start (they run this program again in worker mode).
#include <gtest/gtest.h>

#include "driver/engine/worker.h"

int main(int argc, char** argv) {
  if (const int status = driver::worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
