#include "tests/support/data_root.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace brd_test {
namespace {

namespace fs = std::filesystem;

constexpr char kRootVar[] = "BRD_TEST_ROOT";

fs::path& Root() {
  static fs::path root;
  return root;
}

// Owns the root only in the process that made it; a child that re-runs the binary (a death
// test) inherits the variables and shares the parent's root.
class DataRootEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The programs a test runs write to files and pipes, where `run` would copy only warnings
    // and errors to standard output; tests read every line there. A test of that default
    // unsets it.
    ::setenv("BRINDLE_STDOUT_LOG", "all", 0);
    if (const char* inherited = ::getenv(kRootVar)) {
      Root() = inherited;
      return;
    }
    std::string dir = (fs::temp_directory_path() / "brd-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    Root() = dir;
    owned_ = true;
    ::setenv(kRootVar, dir.c_str(), 1);
    ::setenv("BRINDLE_PROGRAMDATA", (Root() / "programdata").c_str(), 1);
    ::setenv("BRINDLE_APPDATA", (Root() / "appdata").c_str(), 1);
    ::setenv("BRINDLE_INSTALL_DIR", (Root() / "install").c_str(), 1);
    ClearTestRoot();
  }
  void TearDown() override {
    if (!owned_) return;
    std::error_code ec;
    fs::remove_all(Root(), ec);
  }

 private:
  bool owned_ = false;
};

void Empty(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
}

}  // namespace

const fs::path& TestRoot() { return Root(); }
fs::path ProgramDataDir() { return Root() / "programdata"; }
fs::path DataDir() { return ProgramDataDir() / "Brindle7"; }
fs::path AppDataDir() { return Root() / "appdata"; }
fs::path InstallBaseDir() { return Root() / "install"; }

void ClearTestRoot() {
  Empty(ProgramDataDir());
  Empty(AppDataDir());
  Empty(InstallBaseDir());
}

void InstallDataRootEnvironment() {
  ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);
}

}  // namespace brd_test
