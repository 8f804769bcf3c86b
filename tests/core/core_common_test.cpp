/*
 * Checks the paths that the core getters return, which of them create folders on disk, and with
 * what permissions. Most tests are tables: a row pairs a getter or an input with the expected
 * path, and the loop compares the result with the disk below the fixture's test root. The data
 * root is shared by the rows of a test, so loops that check creation clear it first. Getters whose
 * result depends on their first call are run in child processes, which report back through their
 * exit code.
 */
#include "core/core_common.h"

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using brd_test::DataDir;

class PathsTest : public brd_test::DataRootTest {};

// Folder getters with a `create` argument: nothing is created without it, the folder (and its
// parents) with it, and a folder deleted meanwhile is created again by the next such call.
TEST_F(PathsTest, FolderGettersCreateOnRequest) {
  struct Case { const char* name; std::function<fs::path(bool)> get; fs::path rel; };
  const Case cases[] = {
      {"storage config", core::GetStorageConfigDir, "storage/config"},
      {"collector", core::GetCollectorDir, "collector"},
      {"collector logs", core::GetCollectorLogsDir, "collector/logs"},
      {"tls clients", core::GetTlsClientsDir, "collector/tls-clients"},
      {"server", core::GetServerDir, "server"},
      {"server logs", core::GetServerLogsDir, "server/logs"},
      {"server config", core::GetServerConfigDir, "server/config"},
      {"features", core::GetFeaturesDir, "features"},
      {"feature configs", core::GetFeatureConfigsDir, "features/configs"},
      {"feature store", core::GetFeatureStoreDir, "features/store"},
      {"secrets", core::GetSecretsDir, "secrets"},
      {"certificates", core::GetCertificatesDir, "certificates"},
      {"users", core::GetUsersDir, "users"},
      {"server status file", core::GetServerStatusFile, "server/status/server.status.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each row from an empty root is what gives the check after get(false) its meaning:
    // DataDir() itself must still be missing, so not even a parent folder may have been made by
    // this row or left over from the one before.
    brd_test::ClearTestRoot();
    const fs::path expected = DataDir() / c.rel;
    // One row names a file, not a folder. For server/status/server.status.json the folder to look
    // for is server/status, and the file itself must stay absent.
    const fs::path folder = c.rel.extension() == ".json" ? expected.parent_path() : expected;
    EXPECT_EQ(c.get(false), expected);
    EXPECT_FALSE(fs::exists(DataDir()));
    EXPECT_EQ(c.get(true), expected);
    EXPECT_TRUE(fs::is_directory(folder));
    if (folder != expected) {
      EXPECT_FALSE(fs::exists(expected)) << "only the folder is created";
    }
    // Deleting the folder between two calls catches a getter that remembers having created it and
    // skips the work the second time.
    fs::remove_all(folder);
    c.get(true);
    EXPECT_TRUE(fs::is_directory(folder)) << "not created again after a delete";
  }
}

TEST_F(PathsTest, GettersThatAlwaysCreate) {
  struct Case { const char* name; std::function<fs::path()> get; fs::path rel; };
  // The profile folder is the user name's bytes in hex: a, d, m, i, n are 61, 64, 6d, 69, 6e. The
  // tabs folder lies inside the profile, so asking for it on an empty root has to create the
  // profile as well.
  const Case cases[] = {
      {"server state", core::GetServerStateDir, "server/state"},
      {"config history", core::GetConfigHistoryDir, "server/config_history"},
      {"user profile", [] { return core::GetUserProfileDir("admin"); },
       "users/profiles/61646d696e"},
      {"viewer tabs", [] { return core::GetViewerTabsDir("admin"); },
       "users/profiles/61646d696e/viewer-tabs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    EXPECT_EQ(c.get(), DataDir() / c.rel);
    EXPECT_TRUE(fs::is_directory(DataDir() / c.rel));
    fs::remove_all(DataDir() / c.rel);
    c.get();
    EXPECT_TRUE(fs::is_directory(DataDir() / c.rel)) << "not created again after a delete";
  }

  // Asking for the database path creates the reports folder but not the database file.
  EXPECT_EQ(core::GetReportsDbFile(), DataDir() / "reports" / "reports.db");
  EXPECT_TRUE(fs::is_directory(DataDir() / "reports"));
  EXPECT_FALSE(fs::exists(DataDir() / "reports" / "reports.db"));

  // The default reports folder hangs directly off ProgramDataDir(), not off DataDir() like the
  // paths above.
  EXPECT_EQ(core::GetDefaultReportsDir(), brd_test::ProgramDataDir() / "SyslogReports");
  EXPECT_TRUE(fs::is_directory(brd_test::ProgramDataDir() / "SyslogReports"));
}

TEST_F(PathsTest, UserProfileLeafIsTheNamesBytesInHex) {
  struct Case { const char* name; std::string user; std::string leaf; };
  // Encoding works on bytes, not characters: the two-byte letter c3 b6 gives four hex digits.
  // "../x" becomes 2e2e2f78, so no separator or dot reaches the path. An empty name gives an empty
  // leaf, and since appending "" to a path leaves a trailing separator that counts in comparisons,
  // the getter's result must end in one too.
  const Case cases[] = {{"ascii", "admin", "61646d696e"},
                        {"utf-8 bytes", "J\xc3\xb6rg", "4ac3b67267"},
                        {"separators are only bytes", "../x", "2e2e2f78"},
                        {"empty", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::GetUserProfileDir(c.user), DataDir() / "users" / "profiles" / c.leaf);
  }
}

TEST_F(PathsTest, GettersThatNeverCreate) {
  EXPECT_EQ(core::GetDataDir(), DataDir());
  EXPECT_EQ(core::GetCollectorConfigFile(), DataDir() / "collector/config/collector.config.json");
  EXPECT_EQ(core::GetCertificateFile("web").value(), DataDir() / "certificates" / "web.pem");
  EXPECT_EQ(core::GetCaCertificateFile("root").value(),
            DataDir() / "certificates" / "ca" / "root.pem");
  // Checked after all the calls above, so one getter that created anything below the data root
  // would fail the test.
  EXPECT_FALSE(fs::exists(DataDir()));
}

TEST_F(PathsTest, TlsClientDirLeaf) {
  struct Case { const char* name; std::string address; std::uint16_t port; const char* leaf; };
  // Each colon of the address turns into a dash, then an underscore and the port follow:
  // "fd00::12:1" with 10514 gives fd00--12-1_10514. Dots stay as they are, and port 0 is accepted.
  const Case cases[] = {{"ipv6 loopback", "::1", 6514, "--1_6514"},
                        {"ipv4 any", "0.0.0.0", 514, "0.0.0.0_514"},
                        {"ipv6 any", "::", 6514, "--_6514"},
                        {"full ipv6", "fd00::12:1", 10514, "fd00--12-1_10514"},
                        {"port zero", "127.0.0.1", 0, "127.0.0.1_0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = core::GetTlsClientDir(c.address, c.port, false);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, DataDir() / "collector" / "tls-clients" / c.leaf);
    EXPECT_FALSE(fs::exists(*dir));
  }
  auto created = core::GetTlsClientDir("127.0.0.1", 6514, true);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(fs::is_directory(*created));
}

// Text that becomes a folder or file name must not be able to name a place elsewhere.
TEST_F(PathsTest, NamesThatWouldLeaveTheirFolderAreRejected) {
  // The last entry needs its explicit length: 9 characters, a zero byte and an x make 11. Without
  // it the string would end at the zero byte and be the valid address 127.0.0.1.
  const std::string addresses[] = {"", "../..", "host.example", "127.0.0.1/..", "1.2.3.4/x",
                                   "::1/../../etc", std::string("127.0.0.1\0x", 11)};
  for (const std::string& a : addresses) {
    SCOPED_TRACE(a);
    // Creation is requested on purpose, so that a refusal coming too late would leave a folder
    // behind for the final check to find.
    auto dir = core::GetTlsClientDir(a, 514, true);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), boost::system::errc::invalid_argument);
  }
  // The rule for names is stricter than for real path steps: "x..y" stays in its folder yet is
  // refused for its two dots, and a backslash is refused as well as a slash.
  const std::string names[] = {"", "..", "../server", "a/b", "a\\b", "x..y",
                               std::string("a\0b", 3)};
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(core::GetCertificateFile(n).error(), boost::system::errc::invalid_argument);
    EXPECT_EQ(core::GetCaCertificateFile(n).error(), boost::system::errc::invalid_argument);
  }
  EXPECT_FALSE(fs::exists(DataDir() / "collector" / "tls-clients"));
}

TEST_F(PathsTest, EnsureDirectory) {
  brd_test::LogCapture log;
  const fs::path file = brd_test::ProgramDataDir() / "plain-file";
  std::ofstream(file) << "x";

  // The path is returned whatever is found there, so a caller can't tell from the result whether a
  // folder exists.
  EXPECT_EQ(core::EnsureDirectory(file, true), file);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(log.Lines().empty()) << "an existing file is left alone, silently";

  const fs::path nested = brd_test::ProgramDataDir() / "a" / "b" / "c";
  EXPECT_EQ(core::EnsureDirectory(nested, false), nested);
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_EQ(core::EnsureDirectory(nested, true), nested);
  EXPECT_TRUE(fs::is_directory(nested));
  // Three missing levels, a, b and c, produce a single log line that names the deepest one. The
  // call without creation logged nothing.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "D [Main] Creating directory " + nested.string());

  // A folder can't be made below a regular file. The path still comes back, and the failure shows
  // only in the log.
  const fs::path under_file = file / "sub";
  EXPECT_EQ(core::EnsureDirectory(under_file, true), under_file);
  // The capture keeps adding up: one line from the nested folder plus two from this call, the
  // error being the last. Only its beginning is compared, as the text after "Error: " comes from
  // the system.
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[2].rfind("E [Main] Failed to create directory " + under_file.string() +
                                     ". Error: ",
                                 0),
            0u)
      << log.Lines()[2];
}

// The next tests depend on which call of a cached getter comes first, so each runs its
// checks in a fresh copy of this program.
// The folders of password hashes, secrets and private keys are the account's alone however
// open the umask is; the others follow the umask. A folder that exists keeps its mode.
TEST_F(PathsTest, PrivateFoldersAreMadeForTheOwnerAlone) {
  // With a umask of 0 nothing is masked out, so a mode of 700 can only come from the getter
  // itself, while an ordinary folder shows the full 777.
  const brd_test::ScopedUmask umask(0);
  EXPECT_EQ(brd_test::ModeText(core::GetSecretsDir(true)), "700");
  EXPECT_EQ(brd_test::ModeText(core::GetCertificatesDir(true)), "700");
  EXPECT_EQ(brd_test::ModeText(core::GetUsersDir(true)), "700");
  EXPECT_EQ(brd_test::ModeText(core::GetServerLogsDir(true)), "777");

  // The getter is called with false here and below so that it only names the path. The folder is
  // then made by hand with mode 750, which differs from the 700 the getter would give, so a reset
  // would be noticed.
  fs::remove_all(core::GetUsersDir(false));
  fs::create_directory(core::GetUsersDir(false));
  fs::permissions(core::GetUsersDir(false), fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec);
  EXPECT_EQ(brd_test::ModeText(core::GetUsersDir(true)), "750");
}

// The "threadsafe" style starts the test program anew for each EXPECT_EXIT, so its block meets
// getters that have not been called yet. A plain fork would inherit whatever earlier tests had
// already cached.
class FirstCallTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(FirstCallTest, FileGetterCreatesItsFolderOnlyOnTheFirstCall) {
  // The first call passes false, and that settles the matter for the process: the later call with
  // true must not create the folder either. Exit code 1 means a folder appeared.
  EXPECT_EXIT(
      {
        core::GetStorageConfigFile(false);
        core::GetStorageConfigFile(true);
        core::GetUsersDbFile(false);
        core::GetUsersDbFile(true);
        bool created = fs::exists(DataDir() / "storage") || fs::exists(DataDir() / "users");
        std::exit(created ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The opposite order, in another process: true comes first and the folders must exist. The &&
  // chain matters, since GetUsersDbFile(true) has to run before the users folder is looked for.
  EXPECT_EXIT(
      {
        auto& file = core::GetStorageConfigFile(true);
        bool ok = file == DataDir() / "storage/config/storage.config.json" &&
                  fs::is_directory(DataDir() / "storage/config") &&
                  core::GetUsersDbFile(true) == DataDir() / "users/users.db" &&
                  fs::is_directory(DataDir() / "users");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FirstCallTest, InstallDir) {
  // The variable is set before the first call and only in the child, so the parent's environment
  // is untouched. The value contains "x/..", which must be gone from the result: x/../product
  // gives product/Installation.
  EXPECT_EXIT(
      {
        fs::create_directories(brd_test::InstallBaseDir() / "product");
        ::setenv("BRINDLE_INSTALL_DIR", (brd_test::InstallBaseDir() / "x/../product").c_str(), 1);
        bool ok = core::GetInstallDir() == brd_test::InstallBaseDir() / "product/Installation";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the variable the result is built from the folder of the running executable, which the
  // test finds through /proc/self/exe.
  EXPECT_EXIT(
      {
        // Not configured, and this test program does not live in a "bin" folder.
        ::unsetenv("BRINDLE_INSTALL_DIR");
        fs::path self = fs::read_symlink("/proc/self/exe");
        std::exit(core::GetInstallDir() == self.parent_path() / "Installation" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
