#pragma once
// Every test process works under one temporary root: BRINDLE_PROGRAMDATA, BRINDLE_APPDATA and
// BRINDLE_INSTALL_DIR point into it before any test runs, so no test touches the machine's
// folders. Path getters cache their paths per process, so the root stays fixed for the process
// and DataRootTest empties it around each test instead of making a new one.

#include <filesystem>

#include <gtest/gtest.h>

namespace brd_test {

// The process's root and the folders the variables point at.
const std::filesystem::path& TestRoot();
std::filesystem::path ProgramDataDir();  // $BRINDLE_PROGRAMDATA
std::filesystem::path DataDir();         // its "Brindle7"
std::filesystem::path AppDataDir();      // $BRINDLE_APPDATA
std::filesystem::path InstallBaseDir();  // $BRINDLE_INSTALL_DIR

// Removes everything below the program-data, app-data and install folders.
void ClearTestRoot();

class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearTestRoot(); }
  void TearDown() override { ClearTestRoot(); }
};

// Installs the global environment; called by the shared test main.
void InstallDataRootEnvironment();

}  // namespace brd_test
