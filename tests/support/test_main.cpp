#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  brd_test::InstallDataRootEnvironment();
  // The programs a test runs write to files and pipes, where `run` would copy only warnings and
  // errors to standard output; tests read every line there. A test of that default unsets it.
  ::setenv("BRINDLE_STDOUT_LOG", "all", 0);
  return RUN_ALL_TESTS();
}
