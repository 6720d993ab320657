// The main of every test program that opens a speech engine: the test program is
// also the engine worker that such an engine starts (it runs its own program again
// in worker mode), so the tests run the worker's real code. The tests themselves
// run in a runtime directory of their own, as every test program's do.
#include "driver/engine/worker.h"
#include "tests/support/private_runtime.h"

int main(int argc, char** argv) {
  if (const int status = driver::worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  return test_support::RunAllTestsInPrivateRuntime(argc, argv);
}
