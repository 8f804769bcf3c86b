// The connection transitions without windows: what start-up reads from its arguments and
// settings, the version comparison after a connection, local mode on the data folder, storage
// folders (read-only ones too), the server's zone in a remote session, and what each failure
// asks the window side to show.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/startup.h"
#include "Manager/shell/version_check.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/known_folders.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/storage_index.h"
#include "tests/support/services.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using console::Notice;
using console::Notices;
using console::VersionMismatch;

// A version packs into one number, major in the top byte, minor in the next and the third part at
// the bottom: 7.1.0 is 0x07010000. Equal major and minor with another third part is the same line;
// a different minor or major is another line.
TEST(VersionCheck, ValuesAndMismatches) {
  struct Case {
    const char* server;
    std::uint32_t value;
    VersionMismatch mismatch;
  };
  // The mismatch column is relative to kManagerVersion and fits a Manager of 7.0.2, so these rows
  // must be revised when that constant changes. A version that cannot be compared has value 0 and
  // counts as no mismatch. "7.0.123456" is cut to "7.0.1234", which gives 1234 as its third part.
  const Case cases[] = {
      {"7.0.2", (7u << 24) | 2u, VersionMismatch::kNone},
      {"7.0.5", (7u << 24) | 5u, VersionMismatch::kSameLine},
      {"7.0.1", (7u << 24) | 1u, VersionMismatch::kSameLine},
      {"7.1.0", (7u << 24) | (1u << 16), VersionMismatch::kOtherLine},
      {"6.9.2", (6u << 24) | (9u << 16) | 2u, VersionMismatch::kOtherLine},
      {"7.0.2.9", (7u << 24) | 2u, VersionMismatch::kNone},  // a fourth part is ignored
      {"7.0.2a", 0, VersionMismatch::kNone},                 // a letter: not comparable
      {"7.0-2", 0, VersionMismatch::kNone},                  // a hyphen too
      {"", 0, VersionMismatch::kNone},
      {"7.0.123456", (7u << 24) | 1234u, VersionMismatch::kSameLine},  // 8 characters only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(console::VersionValue(c.server), c.value);
    EXPECT_EQ(console::CompareVersions(console::kManagerVersion, c.server), c.mismatch);
  }
  // The Manager's version goes first and the server's second, and the kind of mismatch picks the
  // closing advice: an update to consider on the same line, or one required before continuing.
  EXPECT_EQ(console::VersionMismatchText("7.0.2", "7.0.5", VersionMismatch::kSameLine),
            "This Manager is version 7.0.2, and the server is version 7.0.5. Consider updating "
            "Manager or the server so they match.");
  EXPECT_EQ(console::VersionMismatchText("7.0.2", "7.1.0", VersionMismatch::kOtherLine),
            "This Manager is version 7.0.2, and the server is version 7.1.0. They are not the "
            "same product line. Update Manager or the server before continuing.");
}

// Missing settings leave both switches on, and the rows turn one off only with a JSON false; the
// string "false" and the number 0 do not. The manage_local argument wins over auto-connect being
// off, but only as the first argument and in exactly that spelling.
TEST(StartupOptions, ArgumentsAndSettings) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> args;
    bool no_self_elevate, want_local, check_updates;
  };
  const Case cases[] = {
      {"defaults", "{}", {}, false, true, true},
      {"no_self_elevate", "{}", {"no_self_elevate"}, true, true, true},
      {"manage_local while auto-connect is off", R"({"auto_connect_local":false})",
       {"manage_local"}, false, true, true},
      {"auto-connect off", R"({"auto_connect_local":false})", {}, false, false, true},
      {"a string counts as true", R"({"auto_connect_local":"false"})", {}, false, true, true},
      {"only the first argument counts", R"({"auto_connect_local":false})",
       {"x", "manage_local"}, false, false, true},
      {"compared whole and case-sensitively", R"({"auto_connect_local":false})",
       {"Manage_Local"}, false, false, true},
      {"update check off", R"({"check_updates":false})", {}, false, true, false},
      {"update check as a number stays on", R"({"check_updates":0})", {}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are written as JSON text in the table so that a row can hold a value of the wrong
    // type, or none.
    const auto o = console::ReadStartupOptions(json::parse(c.settings).as_object(), c.args);
    EXPECT_EQ(o.no_self_elevate, c.no_self_elevate);
    EXPECT_EQ(o.want_local, c.want_local);
    EXPECT_EQ(o.check_updates, c.check_updates);
  }
}

class StartupFactsTest : public brd_test::DataRootTest {};

// One test walks through three start-up facts on the same data root, and each step builds on the
// folders and the service left by the steps before it.
TEST_F(StartupFactsTest, InstalledElevatedAndMigrationOffer) {
  EXPECT_FALSE(console::IsServerInstalled());
  ASSERT_TRUE(brd_test::RegisterService("Brd7Server", "/opt/brindle/bin/Brd7Server"));
  EXPECT_TRUE(console::IsServerInstalled());
  // The test owns its data folder, so it may manage the server.
  fs::create_directories(core::GetDataDir());
  EXPECT_TRUE(console::IsProcessElevated());

  // Two conditions decide the offer: the "Brindlex" folder exists and no migration log file does.
  // Here the folder is still absent, so there is nothing to offer.
  EXPECT_FALSE(console::MigrationOfferDue());
  fs::create_directories(platform::CommonAppDataDir() / "Brindlex");
  EXPECT_TRUE(console::MigrationOfferDue());
  // A folder of that name is no migration log; the file is.
  fs::create_directories(core::GetDataDir() / "brd6_migration.log");
  EXPECT_TRUE(console::MigrationOfferDue());
  // The directory has to go before a file of the same name can be written in its place.
  fs::remove(core::GetDataDir() / "brd6_migration.log");
  brd_test::WriteText(core::GetDataDir() / "brd6_migration.log", "done\n");
  EXPECT_FALSE(console::MigrationOfferDue());
}

class LocalTransitionTest : public brd_test::DataRootTest {
 protected:
  // Tests write this file before attaching, since AttachLocal takes the storage folder from it.
  static fs::path StorageConfigFile() { return core::GetStorageConfigFile(true); }
  ManagerImpl impl_;
};

// No service is registered in this test, so the start must fail with the system's own error code
// and leave the connection state as it was.
TEST_F(LocalTransitionTest, WithoutTheServiceTheServerCannotBeStarted) {
  EXPECT_EQ(impl_.StartLocalServer(), platform::Win32Err::ServiceDoesNotExist);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsDisconnected());
}

// An empty folder setting is a valid state: the attach succeeds, shows nothing and leaves only the
// storage closed. ReopenStorage treats the same setting as an error, as a later test shows.
TEST_F(LocalTransitionTest, EmptyStorageFolderIsLocalModeWithoutStorageAndWithoutError) {
  brd_test::WriteText(StorageConfigFile(), R"({"dir":""})");
  Notices notices;
  ASSERT_TRUE(impl_.AttachLocal(&notices));
  EXPECT_TRUE(notices.empty());
  IManager& m = impl_;
  EXPECT_TRUE(m.IsLocal());
  EXPECT_FALSE(m.IsStorageOpen());
  // The reports database belongs to local mode rather than to the storage, so it is there even
  // though no storage was opened.
  EXPECT_TRUE(fs::exists(core::GetReportsDbFile()));
}

// JSON cut off in the middle is a harder failure than an empty folder or a storage that does not
// open: the location is unknown, so local mode is not entered at all.
TEST_F(LocalTransitionTest, UnreadableStorageConfigLeavesNoConnection) {
  brd_test::WriteText(StorageConfigFile(), R"({"dir":)");
  Notices notices;
  EXPECT_FALSE(impl_.AttachLocal(&notices));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsDisconnected());
  // An ASSERT, because the lines below index the first notice and would read past the end of an
  // empty list.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::kErrorDialog);
  EXPECT_EQ(notices[0].title, "Open Syslog Storage");
  EXPECT_EQ(notices[0].keyword, "BRD_ERR_GET_STORAGE_PATH");
}

// AttachLocal reports failure here yet stays in local mode, so a caller must not read a false
// result as being disconnected. The same kind of index does open when attached as a storage
// folder.
TEST_F(LocalTransitionTest, StorageThatDoesNotOpenLeavesLocalModeWithoutStorage) {
  // A previous-version index is not opened for the local server.
  const fs::path old = brd_test::TestRoot() / "old-storage";
  brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
  brd_test::WriteText(StorageConfigFile(), json::serialize(json::object{{"dir", old.string()}}));
  Notices notices;
  EXPECT_FALSE(impl_.AttachLocal(&notices));
  IManager& m = impl_;
  EXPECT_TRUE(m.IsLocal());
  EXPECT_FALSE(m.IsStorageOpen());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].keyword, "BRD_ERR_OPEN_STORAGE");
  // The folder and the reason follow the one line.
  EXPECT_TRUE(notices[0].message.starts_with("Failed to open the syslog storage.\r\n\r\n" +
                                             old.string() + "\r\n"))
      << notices[0].message;
  // The reason's wording is left open. The message only has to be longer than the fixed line, the
  // folder and the three line breaks together, which means that some reason text follows.
  EXPECT_GT(
      notices[0].message.size(),
      std::string("Failed to open the syslog storage.\r\n\r\n\r\n").size() + old.string().size())
      << "no reason given";
}

// The configuration is rewritten twice under a live connection. ReopenStorage must read it again
// each time, moving from the first folder to the second and then to none, while the first two
// steps stay in local mode.
TEST_F(LocalTransitionTest, ReopenTakesTheNewStorageFolder) {
  const fs::path first = brd_test::TestRoot() / "first";
  const fs::path second = brd_test::TestRoot() / "second";
  ASSERT_TRUE(strg::CreateStorage(first, "UTC"));
  ASSERT_TRUE(strg::CreateStorage(second, "UTC"));
  brd_test::WriteText(StorageConfigFile(), json::serialize(json::object{{"dir", first.string()}}));
  ASSERT_TRUE(impl_.AttachLocal());
  IManager& m = impl_;
  // Both sides are made canonical so that a different spelling of the same folder, such as through
  // a link, does not fail the test.
  EXPECT_EQ(fs::canonical(m.GetStoragePath()), fs::canonical(first));

  brd_test::WriteText(StorageConfigFile(), json::serialize(json::object{{"dir", second.string()}}));
  Notices notices;
  ASSERT_TRUE(impl_.ReopenStorage(&notices));
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(m.IsLocal());
  EXPECT_EQ(fs::canonical(m.GetStoragePath()), fs::canonical(second));

  // No folder configured any more: the storage stays closed, with its error.
  brd_test::WriteText(StorageConfigFile(), R"({"dir":""})");
  // The list is reused from the successful reopen, which was checked to have added nothing, so the
  // single notice counted below comes from this call.
  auto reopened = impl_.ReopenStorage(&notices);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), boost::system::errc::no_such_file_or_directory);
  EXPECT_FALSE(m.IsStorageOpen());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message,
            "Failed to open the syslog storage.\r\n\r\nThe server's storage folder is not set.");
  EXPECT_EQ(notices[0].keyword, "BRD_ERR_GET_STORAGE_PATH");
}

class StorageFolderTest : public brd_test::DataRootTest {
 protected:
  // A storage of the current version with one group, made and closed, then copied.
  // `name` keeps the folders of two tests of one process apart.
  fs::path CopiedStorage(const std::string& name = "") {
    const fs::path made = brd_test::TestRoot() / ("made" + name);
    const fs::path copy = brd_test::TestRoot() / ("copy" + name);
    {
      EXPECT_TRUE(strg::CreateStorage(made, "UTC"));
      strg::Index index;
      EXPECT_TRUE(index.Open(made, date::locate_zone("UTC")));
      strg::Group g;
      g.name = "Routers";
      EXPECT_TRUE(index.AddGroup(g));
      index.Close();
    }
    fs::copy(made, copy, fs::copy_options::recursive);
    return copy;
  }
  ManagerImpl impl_;
};

// Opening for viewing succeeds and still leaves a notice, an information box that explains the
// read-only mode. Reading groups works, while adding one is refused with read_only_file_system.
TEST_F(StorageFolderTest, CopiedStorageWithoutWriteRightsIsReadOnlyAndRefusesWrites) {
  const fs::path copy = CopiedStorage();
  Notices notices;
  boost::system::result<void> opened;
  // Only the attach runs inside the callback, and its result is carried out through the captured
  // variable. The reads and the refused write below happen after the callback has returned.
  brd_test::AsReadOnlyReader(copy, [&] { opened = impl_.AttachStorageFolder(copy, &notices); });
  ASSERT_TRUE(opened) << opened.error().message();
  IManager& m = impl_;
  EXPECT_TRUE(m.IsStorageFolder());
  EXPECT_TRUE(m.IsStorageOpen());
  EXPECT_TRUE(m.CanReadMessages());
  EXPECT_EQ(fs::canonical(m.GetStoragePath()), fs::canonical(copy));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::kInfoBox);
  EXPECT_EQ(notices[0].title, "Open Syslog Storage");
  EXPECT_EQ(notices[0].message,
            "Syslog storage is open for viewing only (read-only).\r\n\r\nA storage folder is "
            "always opened for viewing only, so that the server writing it is never disturbed. "
            "To change its settings, originators or groups, connect to the server that uses "
            "this folder (locally or remotely).");

  IGroups& groups = impl_;
  auto names = groups.EnumGroupNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, std::vector<std::string>{"Routers"});
  strg::Group g;
  g.name = "Switches";
  auto added = groups.AddGroup(g);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), boost::system::errc::read_only_file_system);
  // The window side can ask this up front and need not wait for AddGroup to fail.
  EXPECT_FALSE(groups.CanEditGroups());

  EXPECT_TRUE(impl_.Detach());
  EXPECT_TRUE(m.IsDisconnected());
  EXPECT_FALSE(m.IsStorageOpen());
}

// A folder opened for viewing is read-only even when this account may write it: nothing the
// console does there changes the files behind the server's (or the copy owner's) back.
TEST_F(StorageFolderTest, WritableStorageFolderIsOpenedReadOnlyToo) {
  const fs::path copy = CopiedStorage("-writable");
  const auto index_file = copy / "storage7.index";
  // Taken before the attach and compared after Detach, so a write made while opening, while
  // refusing the group or while closing would show up as a new time.
  const auto before = fs::last_write_time(index_file);
  Notices notices;
  ASSERT_TRUE(impl_.AttachStorageFolder(copy, &notices));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::kInfoBox);
  IGroups& groups = impl_;
  strg::Group g;
  g.name = "Switches";
  auto added = groups.AddGroup(g);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), boost::system::errc::read_only_file_system);
  // Read back through the open storage to show that the refused group did not appear in the list
  // either.
  EXPECT_EQ(*groups.EnumGroupNames(), std::vector<std::string>{"Routers"});
  EXPECT_TRUE(impl_.Detach());
  EXPECT_EQ(fs::last_write_time(index_file), before);
}

// Attached as a folder, a previous-version index opens with the same kind of information box as a
// current one and refuses new groups; for the local server such an index is not opened.
TEST_F(StorageFolderTest, PreviousVersionIndexOpensReadOnly) {
  const fs::path old = brd_test::TestRoot() / "old";
  brd_test::MakeLegacyIndex(
      old, "INSERT INTO Settings VALUES('timezone','UTC');"
           "INSERT INTO Groups VALUES(2,'Legacy','',NULL);");
  Notices notices;
  ASSERT_TRUE(impl_.AttachStorageFolder(old, &notices));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsStorageFolder());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::kInfoBox);
  strg::Group g;
  g.name = "New";
  EXPECT_FALSE(static_cast<IGroups&>(impl_).AddGroup(g));
}

// A folder that cannot be opened leaves no connection, unlike a local storage that fails to open.
// It is shown as an error box, where a failure to read the local storage configuration uses an
// error dialog.
TEST_F(StorageFolderTest, FolderWithoutIndexIsRefusedWithItsBox) {
  const fs::path empty = brd_test::TestRoot() / "empty";
  fs::create_directories(empty);
  Notices notices;
  EXPECT_FALSE(impl_.AttachStorageFolder(empty, &notices));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsDisconnected());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Notice::Kind::kErrorBox);
  EXPECT_EQ(notices[0].title, "Open Syslog Storage");
  // Which folder, and why.
  const std::string head = "Failed to open the syslog storage.\r\n\r\n" + empty.string() + "\r\n";
  EXPECT_TRUE(notices[0].message.starts_with(head)) << notices[0].message;
  // The prefix check alone would pass with nothing after the folder; the greater length requires a
  // reason as well.
  EXPECT_GT(notices[0].message.size(), head.size()) << "no reason given";
}

class RemoteTransitionTest : public brd_test::ApiServerTest {
 protected:
  // The port is taken from the running test server, so StartApiServer has to be called before the
  // properties are built.
  ConnProps Props(const std::string& user, std::string password) {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = std::move(password);
    return props;
  }
  ManagerImpl impl_;
};

TEST_F(RemoteTransitionTest, SessionTakesTheServersZoneAndDetachGivesTheMachinesBack) {
  // The second argument is a fragment that continues a JSON object, hence its leading comma.
  StartApiServer("", R"(,"timezone":"Asia/Tokyo")");
  std::string machine_zone;
  // current_zone throws when the machine's zone cannot be determined. The test then expects
  // "Etc/UTC" to be the zone name in use after Detach.
  try {
    machine_zone = std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    machine_zone = "Etc/UTC";
  }
  ASSERT_TRUE(impl_.ConnectRemote(Props("observer", Password("observer"))));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsDisconnected());  // logged in, no session yet
  Notices notices;
  // Login and session start are called as two steps so that the state between them can be checked.
  // The session start is what switches the state to remote.
  ASSERT_TRUE(impl_.StartRemoteSession(&notices));
  EXPECT_TRUE(notices.empty());
  IManager& m = impl_;
  EXPECT_TRUE(m.IsRemote());
  EXPECT_EQ(m.GetUserRole(), "Observer");
  EXPECT_EQ(m.GetServerVersion(), "7.0.2");
  EXPECT_EQ(static_cast<IFormatter&>(impl_).GetTimeZoneName(), "Asia/Tokyo");
  // locate_zone returns a pointer into the time zone database, so equal values here mean the same
  // zone entry and not just the same name.
  EXPECT_EQ(m.GetTimeZone(), date::locate_zone("Asia/Tokyo"));

  // Everything learned from the server has to go: role and version become empty and the formatter
  // returns to the machine's zone, so nothing from this session leaks into the next connection.
  EXPECT_TRUE(impl_.Detach());
  EXPECT_TRUE(m.IsDisconnected());
  EXPECT_FALSE(m.IsConnected());
  EXPECT_EQ(m.GetUserRole(), "");
  EXPECT_EQ(m.GetServerVersion(), "");
  EXPECT_EQ(static_cast<IFormatter&>(impl_).GetTimeZoneName(), machine_zone);
}

TEST_F(RemoteTransitionTest, FailedLoginLeavesNoConnection) {
  StartApiServer();
  auto attached = impl_.AttachRemote(Props("admin", "wrong"));
  ASSERT_FALSE(attached);
  // Converted to std::string because name() returns a C string, and comparing two of those
  // directly would compare addresses.
  EXPECT_EQ(attached.error().category().name(), std::string("http"));
  // Both queries are checked since they are not opposites: after a bare ConnectRemote the manager
  // also reports itself as disconnected.
  EXPECT_FALSE(static_cast<IManager&>(impl_).IsConnected());
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsDisconnected());
}

// What "general" answers decides whether the session starts; every refusal closes the API
// session and shows its error with its support keyword. The peer logs the console in, then
// answers "general" as the case says.
TEST(RemoteSessionZone, RepliesThatStartNoSession) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;  // the start of the shown text
    std::string keyword;
  };
  // The zone must be a non-empty string inside an object and must also be known. A name that is
  // present but unknown has its own message and keyword, while a missing or malformed one shares
  // the keyword of a request that failed.
  const Case cases[] = {
      {"unknown zone", 200, R"({"timezone":"Mars/Olympus","version":"7.0.2"})",
       "Failed to load time zone: Mars/Olympus\r\n\r\n", "BRD_ERR_SERVER_TIMEZONE"},
      {"no zone", 200, R"({"version":"7.0.2"})", "The server returned an invalid time zone.",
       "BRD_ERR_GET_SERVER_TIMEZONE"},
      {"empty zone", 200, R"({"timezone":""})", "The server returned an invalid time zone.",
       "BRD_ERR_GET_SERVER_TIMEZONE"},
      {"zone not a string", 200, R"({"timezone":1})", "The server returned an invalid time zone.",
       "BRD_ERR_GET_SERVER_TIMEZONE"},
      {"not an object", 200, R"([1])", "The server returned an invalid time zone.",
       "BRD_ERR_GET_SERVER_TIMEZONE"},
      {"not JSON", 200, "{", "", "BRD_ERR_GET_SERVER_TIMEZONE"},
      {"refused", 403, "", "Access denied.", "BRD_ERR_GET_SERVER_TIMEZONE"},
  };
  // One peer serves every row; what changes per row is its reply script.
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::RecorderReply login;
    login.body = "{}";
    login.headers = {{"Set-Cookie", "sid=0123456789abcdef0123456789abcdef0123; Path=/api/"}};
    brd_test::RecorderReply general;
    general.status = c.status;
    general.body = c.body;
    // Replies are given in order, the first to the login and the second to the "general" request.
    // Setting the script again for each row keeps replies from an earlier row out of this one.
    peer.SetReplyScript({login, general});
    // A new manager per row, so that no state from the previous failure can make the checks below
    // pass.
    ManagerImpl impl;
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = peer.Port();
    props.username = "admin";
    props.password = "pw";
    Notices notices;
    EXPECT_FALSE(impl.AttachRemote(props, &notices));
    IManager& m = impl;
    EXPECT_TRUE(m.IsDisconnected());
    EXPECT_FALSE(m.IsConnected());
    // The "unknown zone" and "no zone" replies do carry a version, so this also shows that a
    // refused session does not keep what the reply contained.
    EXPECT_EQ(m.GetServerVersion(), "");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Notice::Kind::kErrorDialog);
    EXPECT_EQ(notices[0].title, "Failed to Locate Time Zone");
    // Only the start is compared, because the text after it can hold a reason whose wording the
    // table does not fix.
    EXPECT_TRUE(notices[0].message.starts_with(c.message)) << notices[0].message;
    EXPECT_EQ(notices[0].keyword, c.keyword);
  }
}

}  // namespace
