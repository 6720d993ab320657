// The main of the test programs: their tests run in a runtime directory of their own.
#include "tests/support/private_runtime.h"

int main(int argc, char** argv) { return test_support::RunAllTestsInPrivateRuntime(argc, argv); }
