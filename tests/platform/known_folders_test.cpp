/*
 * Checks how the data, settings and install folders follow from environment variables and from the
 * place of the running binary. Table rows are applied through a guard that restores the variables
 * at the end of its scope. Without a variable the install folder depends on where the executable
 * lies, so the last test copies its own binary into two folders and has each copy run a normally
 * disabled test that prints the answer.
 */
#include "platform/known_folders.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Sets or unsets variables for one scope and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    Save(name);
    // Null unsets the variable while "" sets it to an empty value; the tables below use both.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    // Undone newest first: a name set twice has two entries, and the older one, with the value
    // from before the guard, must be written last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  void Save(const char* name) {
    const char* v = ::getenv(name);
    // The value is copied because a later setenv may invalidate the pointer from getenv. nullopt
    // keeps "was unset" apart from "was empty".
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KnownFolders, CommonAppDataDir) {
  struct Case { const char* name; const char* value; fs::path expected; };
  const Case cases[] = {{"set", "/srv/data", "/srv/data"},
                        {"unset", nullptr, "/var/lib"},
                        {"empty counts as unset", "", "/var/lib"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.Set("BRINDLE_PROGRAMDATA", c.value);
    EXPECT_EQ(platform::CommonAppDataDir(), c.expected);
  }
}

TEST(KnownFolders, RoamingAppDataDirPrecedence) {
  struct Case { const char* name; const char* appdata; const char* xdg; const char* home;
                fs::path expected; };
  const Case cases[] = {
      {"own variable first", "/a", "/x", "/h", "/a"},
      {"then XDG_CONFIG_HOME", nullptr, "/x", "/h", "/x"},
      {"then ~/.config", nullptr, nullptr, "/h", "/h/.config"},
      {"empty values are skipped", "", "", "/h", "/h/.config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a row starts from the original environment and not from the
    // previous row's values.
    EnvGuard env;
    env.Set("BRINDLE_APPDATA", c.appdata);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(platform::RoamingAppDataDir(), c.expected);
  }
}

TEST(KnownFolders, InstallLocationFromVariable) {
  EnvGuard env;
  env.Set("BRINDLE_INSTALL_DIR", "/opt/brindle7");
  EXPECT_EQ(platform::InstallLocation(), "/opt/brindle7");
}

// Run by the next test from a copy of this binary.
TEST(KnownFoldersChild, DISABLED_PrintInstallLocation) {
  std::printf("INSTALL=[%s]\n", platform::InstallLocation().c_str());
}

TEST(KnownFolders, InstallLocationIsAboveTheProgramsBinFolder) {
  const fs::path self = platform::ProgramPath().value();
  struct Case { const char* name; fs::path folder; std::string expected; };
  const fs::path base = brd_test::InstallBaseDir();
  const Case cases[] = {{"in bin", base / "product" / "bin", (base / "product").string()},
                        {"elsewhere", base / "product" / "tools", ""}};
  EnvGuard env;
  // The copies inherit this environment, and a value set there could hide the answer taken from
  // the folder.
  env.Set("BRINDLE_INSTALL_DIR", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    const fs::path copy = c.folder / "prog";
    fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
    auto r = brd_test::RunTool({copy.string(),
                                "--gtest_filter=KnownFoldersChild.DISABLED_PrintInstallLocation",
                                "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(r.exit_code, 0);
    // The brackets make the empty case exact: "INSTALL=[]" is not found in output that names a
    // folder.
    EXPECT_NE(r.out.find("INSTALL=[" + c.expected + "]"), std::string::npos) << r.out;
  }
}

}  // namespace
