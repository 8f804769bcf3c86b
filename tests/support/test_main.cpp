/*
 * Installs the data root environment before GoogleTest runs the tests.
 */
#include <gtest/gtest.h>

#include "tests/support/data_root.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  brd_test::InstallDataRootEnvironment();
  return RUN_ALL_TESTS();
}
