// The test programs' private runtime directory.
#include "tests/support/private_runtime.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace test_support {

int RunAllTestsInPrivateRuntime(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TempDir runtime("test-runtime");
  ScopedEnv named("XDG_RUNTIME_DIR", runtime.str());
  return RUN_ALL_TESTS();
}

}  // namespace test_support
