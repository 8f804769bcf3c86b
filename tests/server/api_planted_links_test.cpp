// Links that a member of the data folder's group plants in the folders that group may write
// (logs, feature files, status records, per-account files), over real HTTP against the server
// object: no resource serves what such a link names, and no write goes through one, so files
// of the folders closed to the group (certificates/, users/) stay unread and untouched. The
// member is played by "nobody" with the data folder's group as its file-system identity.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "platform/file.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using brd_test::HttpResult;

constexpr char kMarker[] = "PRIVATE-KEY-MARKER-7f3a";

// The folder of the lists of one TLS listener's clients.
fs::path TlsClientFolder() { return *core::GetTlsClientDir("127.0.0.1", 6514, true); }

class ApiPlantedLinksTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    sid_ = Login("admin");
    struct stat st {};
    ASSERT_EQ(::stat(core::GetDataDir().c_str(), &st), 0);
    group_ = st.st_gid;
    // A file of a folder closed to the group, in a form every reader would take (a JSON text
    // on one line): the certificates folder is the service account's alone.
    secret_ = core::GetCertificatesDir(true) / "web.pem";
    ASSERT_TRUE(core::WriteFileData(secret_, std::string("{\"leak\":\"") + kMarker + "\"}\n",
                                    core::WriteMode::Overwrite, platform::FileAccess::Private));
    fs::permissions(core::GetCertificatesDir(false), fs::perms::owner_all,
                    fs::perm_options::replace);
  }

  // Opens `folder` to the group as the installation does (2770) and plants `name` there as the
  // group's member, a link to the secret file.
  void Plant(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid,
                    fs::perm_options::replace);
    brd_test::OpenFoldersToOthers(folder / name);
    fs::remove(folder / name);
    brd_test::AsNobody member(group_);
    std::error_code ec;
    fs::create_symlink(secret_, folder / name, ec);
    ASSERT_FALSE(ec) << folder / name << ": " << ec.message();
  }

  std::string sid_;
  gid_t group_ = 0;
  fs::path secret_;
};

TEST_F(ApiPlantedLinksTest, NoResourceReadsOrWritesThroughALinkTheGroupPlanted) {
  // A regular feature file for the feature whose state file is planted.
  fs::create_directories(core::GetFeatureConfigsDir(true));
  ASSERT_TRUE(core::WriteFileData(core::GetFeatureConfigsDir(false) / "996.json",
                                  R"({"kind":"WF","name":"f","active":false})",
                                  core::WriteMode::Overwrite));
  struct Case {
    const char* name;
    std::function<fs::path()> folder;
    std::string file;
    std::string method, target, body;
    int status;  // the reply's
  };
  const std::vector<Case> cases = {
      {"server log of a day", [] { return core::GetServerLogsDir(true); }, "2026-12-01.log",
       "GET", "/api/server-log?timestamp=20261201", "", 403},
      {"collector log", [] { return core::GetCollectorLogsDir(true); }, "20261201.log", "GET",
       "/api/collector-log?timestamp=20261201", "", 403},
      {"feature file", [] { return core::GetFeatureConfigsDir(true); }, "998.json", "GET",
       "/api/feature?id=998", "", 403},
      {"feature state file", [] { return core::GetFeatureStoreDir(true); }, "996.json", "GET",
       "/api/feature-state?id=996", "", 403},
      {"collector configuration", [] { return core::GetCollectorConfigFile().parent_path(); },
       core::GetCollectorConfigFile().filename().string(), "GET", "/api/collector-config", "",
       403},
      // A status record that cannot be read is the empty object in the reply.
      {"collector status record",
       [] { return core::GetCollectorDir(true) / "status"; }, "collector.status.json", "GET",
       "/api/status", "", 200},
      {"preference", [] { return core::GetUserProfileDir("admin"); }, "planted.json", "GET",
       "/api/preference?name=planted", "", 403},
      {"last view request", [] { return core::GetViewerTabsDir("admin"); },
       "last-request.json", "GET", "/api/last-view-request", "", 403},
      // Writers answer as the readers: neither the link nor what it named is touched.
      {"preference written", [] { return core::GetUserProfileDir("admin"); }, "written.json",
       "PUT", "/api/preference?name=written", R"("new value")", 403},
      {"last view request written", [] { return core::GetViewerTabsDir("admin"); },
       "last-request.json", "PUT", "/api/last-view-request", R"({"q":1})", 403},
      {"feature file written", [] { return core::GetFeatureConfigsDir(true); }, "995.json",
       "PUT", "/api/feature?id=995", R"({"kind":"WF","name":"g","active":false})", 403},
      {"TLS client names written", TlsClientFolder, "names-allowed.txt", "PUT",
       "/api/tls-names-allowed?addr=127.0.0.1&port=6514", R"("* dns a.example.com")", 403},
      {"TLS client fingerprints written", TlsClientFolder, "fingerprints-allowed.txt", "PUT",
       "/api/tls-fingerprints-allowed?addr=127.0.0.1&port=6514", R"("")", 403},
  };
  const std::string secret_text = brd_test::ReadText(secret_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.folder();
    Plant(folder, c.file);
    if (HasFatalFailure()) return;
    const HttpResult r =
        Call(sid_, c.method, c.target,
             c.body.empty() ? std::nullopt : std::optional<std::string>(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << r.body;
    EXPECT_EQ(brd_test::ReadText(secret_), secret_text);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / c.file))) << "the link stays";
  }
  // The log lists name no file through a planted link either, and the API still answers.
  EXPECT_EQ(Call(sid_, "GET", "/api/general").status, 200);
}

// A folder on the way that the group replaced by a link: the files below it are not reached.
TEST_F(ApiPlantedLinksTest, AFolderReplacedByALinkIsNotFollowed) {
  const fs::path logs = core::GetServerLogsDir(true);
  const fs::path parent = logs.parent_path();
  fs::permissions(parent, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid,
                  fs::perm_options::replace);
  // The certificates folder holds a "log" of that day's name.
  ASSERT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "2026-12-02.log",
                                  std::string(kMarker) + "\n", core::WriteMode::Overwrite,
                                  platform::FileAccess::Private));
  fs::rename(logs, parent / "logs.old");
  brd_test::OpenFoldersToOthers(logs);
  {
    brd_test::AsNobody member(group_);
    std::error_code ec;
    fs::create_directory_symlink(core::GetCertificatesDir(false), logs, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  const HttpResult r = Call(sid_, "GET", "/api/server-log?timestamp=20261202");
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.body.find(kMarker), std::string::npos) << r.body;
}

// A folder of the group's that a member replaced by one of its own, with the mode a member's
// umask gives (0755): group and others cannot write it, but its owner can, so its links are not
// followed either, for reading or for writing.
TEST_F(ApiPlantedLinksTest, LinksInAFolderAMemberOwnsAreNotFollowed) {
  struct Case {
    const char* name;
    std::function<fs::path()> folder;
    std::string file;
    std::string method, target, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"server log of a day", [] { return core::GetServerLogsDir(true); }, "2026-12-03.log",
       "GET", "/api/server-log?timestamp=20261203", "", 403},
      {"collector log", [] { return core::GetCollectorLogsDir(true); }, "20261203.log", "GET",
       "/api/collector-log?timestamp=20261203", "", 403},
      {"feature file", [] { return core::GetFeatureConfigsDir(true); }, "997.json", "GET",
       "/api/feature?id=997", "", 403},
      {"preference", [] { return core::GetUserProfileDir("admin"); }, "planted.json", "GET",
       "/api/preference?name=planted", "", 403},
      {"preference written", [] { return core::GetUserProfileDir("admin"); }, "written.json",
       "PUT", "/api/preference?name=written", R"("new value")", 403},
      {"TLS client names written", TlsClientFolder, "names-allowed.txt", "PUT",
       "/api/tls-names-allowed?addr=127.0.0.1&port=6514", R"("* dns a.example.com")", 403},
  };
  const std::string secret_text = brd_test::ReadText(secret_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.folder();
    fs::create_directories(folder);
    fs::permissions(folder.parent_path(),
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid,
                    fs::perm_options::replace);
    brd_test::OpenFoldersToOthers(folder / c.file);
    // The server makes some of these folders again when it sees them go (the feature folder's
    // watch): the member makes it only once the server has not been first.
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
      fs::remove_all(folder);
      brd_test::AsNobody member(group_);
      std::error_code ec;
      made = fs::create_directory(folder, ec);
      ASSERT_FALSE(ec) << folder << ": " << ec.message();
    }
    ASSERT_TRUE(made) << folder << " was made again by the server before the member, 100 times";
    {
      brd_test::AsNobody member(group_);
      std::error_code ec;
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec,
                      fs::perm_options::replace, ec);
      ASSERT_FALSE(ec) << ec.message();
      fs::create_symlink(secret_, folder / c.file, ec);
      ASSERT_FALSE(ec) << folder / c.file << ": " << ec.message();
    }
    const HttpResult r =
        Call(sid_, c.method, c.target,
             c.body.empty() ? std::nullopt : std::optional<std::string>(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << r.body;
    EXPECT_EQ(brd_test::ReadText(secret_), secret_text);
  }
}

}  // namespace
