// The dispatch rule of the console's interfaces: with no connection every operation fails with
// 22 and every permission query says no; on this machine the operations run on the data folder
// that the real Brd7Server made, and those not built yet still fail with 22.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "storage/sqlite_stmt.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/Manager/shell/dispatch_table.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/two_programs.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using brd_test::DispatchRows;
using brd_test::PermissionRows;

using brd_test::kInvalid;

// Checks a ManagerImpl in two states: freshly built with no connection, and attached to the
// server's storage by the ManagerLocalTest fixture as impl_. The table-driven tests pick rows by
// their offline and local flags, so an operation is covered as soon as its row carries the right
// flags. The other local tests write through one interface and read back through the same or
// another one, so the order of steps inside a test matters. Expected failures are compared by
// error code, since callers can tell a refused call from a missing item that way.
TEST(ManagerDispatchNoneTest, EveryOperationFailsWith22) {
  ManagerImpl m;
  // Fatal on purpose: the rows below say something about the missing connection only if the fresh
  // object really has none.
  ASSERT_TRUE(static_cast<IManager&>(m).IsDisconnected());
  for (const auto& row : DispatchRows()) {
    // These rows read items installed with the console, so they may succeed here and would not
    // give kInvalid.
    if (row.offline) continue;
    // A success gives an empty code, which also differs from kInvalid, so an operation that
    // wrongly works fails here as well.
    EXPECT_EQ(row.call(m), kInvalid) << row.name;
  }
}

TEST(ManagerDispatchNoneTest, EveryPermissionQuerySaysNo) {
  ManagerImpl m;
  // A non-fatal check lets the loop go on, so one run names each query that wrongly says yes.
  for (const auto& row : PermissionRows()) EXPECT_FALSE(row.ask(m)) << row.name;
}

TEST(ManagerDispatchNoneTest, StateQueriesOfNoConnection) {
  ManagerImpl impl;
  IManager& m = impl;
  EXPECT_TRUE(m.IsDisconnected());
  EXPECT_FALSE(m.IsLocal());
  EXPECT_FALSE(m.IsRemote());
  EXPECT_FALSE(m.IsStorageFolder());
  EXPECT_FALSE(m.IsConnected());
  EXPECT_FALSE(m.IsOnline());
  EXPECT_FALSE(m.IsStorageOpen());
  EXPECT_FALSE(m.CanReadMessages());
  EXPECT_EQ(m.GetUserRole(), "");
  EXPECT_EQ(m.GetServerVersion(), "");
  EXPECT_EQ(m.GetServerHost(), "");
  EXPECT_TRUE(m.GetStoragePath().empty());
  // Unlike the empty strings and path above, the time zone is present even without a session.
  EXPECT_NE(m.GetTimeZone(), nullptr);
  // No status is an empty JSON object and not a JSON null, so the two must not be swapped.
  EXPECT_EQ(static_cast<IServer&>(impl).GetLastStatus(), json::object());
}

// The application object reaches every interface by a checked cast.
TEST(ManagerDispatchNoneTest, CastsToEachOfTheSeventeenInterfaces) {
  ManagerImpl impl;
  // Starting from an IManager pointer makes these cross casts, resolved at run time. A cast gives
  // null if ManagerImpl stops deriving publicly from that interface or inherits it ambiguously.
  IManager* base = &impl;
  EXPECT_NE(dynamic_cast<IViewLayouts*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IViewTabs*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IParsers*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IOriginators*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IGroups*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IStorageStructure*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IViewPresets*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IServerFeatures*>(base), nullptr);
  EXPECT_NE(dynamic_cast<ICollector*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IServer*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IStorageExtra*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IStorageViewer*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IReportTemplates*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IReports*>(base), nullptr);
  // This is the pointer's own type, so the cast simply gives base back.
  EXPECT_NE(dynamic_cast<IManager*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IFormatter*>(base), nullptr);
  EXPECT_NE(dynamic_cast<IUsers*>(base), nullptr);
}

// A refused attach must leave the object as it was before, with no half-open session.
TEST(ManagerDispatchNoneTest, StorageFolderThatHasNoIndexLeavesNoConnection) {
  ManagerImpl impl;
  const fs::path empty = brd_test::TestRoot() / "empty-folder";
  // The folder has to exist, so that the refusal comes from the lack of an index and not from a
  // missing path.
  fs::create_directories(empty);
  EXPECT_FALSE(impl.AttachStorageFolder(empty));
  EXPECT_TRUE(static_cast<IManager&>(impl).IsDisconnected());
  // The checks above are non-fatal, so the folder is removed even when one of them fails.
  fs::remove_all(empty);
}

// Local mode over the data folder of the real server, which runs beside the console.
using ManagerDispatchLocalTest = brd_test::ManagerLocalTest;

TEST_F(ManagerDispatchLocalTest, OpensTheServersStorageAndReports) {
  IManager& m = impl_;
  EXPECT_TRUE(m.IsLocal());
  EXPECT_TRUE(m.IsOnline());
  EXPECT_TRUE(m.IsStorageOpen());
  EXPECT_TRUE(m.CanReadMessages());
  // Both sides are made canonical because the same folder may be spelled differently, for example
  // through a symbolic link. The call throws if a path does not exist.
  EXPECT_EQ(fs::canonical(m.GetStoragePath()), fs::canonical(brd_test::TwoPrograms::StorageDir()));
  auto dir = static_cast<IServer&>(impl_).GetStorageDir();
  // The result must hold a value before it is dereferenced below, hence the fatal check.
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(brd_test::TwoPrograms::StorageDir()));
  std::vector<report::Record> records;
  // Only the success of the load is checked; the number of records is left open.
  auto counter = static_cast<IReports&>(impl_).LoadReportRecords(-1, 0, records);
  ASSERT_TRUE(counter) << counter.error().message();
}

TEST_F(ManagerDispatchLocalTest, OperationsNotBuiltFailWith22) {
  for (const auto& row : DispatchRows()) {
    // Rows with local set are skipped, but offline is not looked at here. Once an operation stops
    // giving kInvalid in the local mode, its row needs local = true or this test fails.
    if (row.local) continue;
    EXPECT_EQ(row.call(impl_), kInvalid) << row.name;
  }
}

TEST_F(ManagerDispatchLocalTest, GroupsGoThroughTheServersIndex) {
  IGroups& groups = impl_;
  ASSERT_TRUE(groups.CanEditGroups());
  strg::Group g;
  g.name = "web servers";
  g.description = "front";
  auto id = groups.AddGroup(g);
  ASSERT_TRUE(id) << id.error().message();
  std::vector<strg::Group> list;
  // The -1 matches no counter handed out before, so the list is really loaded. The returned
  // counter is passed back further down to ask for changes only.
  auto counter = groups.LoadGroups(-1, list);
  ASSERT_TRUE(counter);
  // Exactly one group is expected, so the storage must hold no groups when the test starts.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "web servers");
  EXPECT_EQ(list[0].id, *id);
  // An unchanged counter leaves the list empty.
  std::vector<strg::Group> again;
  EXPECT_EQ(*groups.LoadGroups(*counter, again), *counter);
  EXPECT_TRUE(again.empty());
  auto names = groups.EnumGroupNames();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"web servers"});
  EXPECT_TRUE(groups.DeleteGroup(*id));
  // Cleared so that the last check sees only what this load gives. The load passes -1 again,
  // because a matching counter would leave the list empty whether or not the group was gone.
  list.clear();
  ASSERT_TRUE(groups.LoadGroups(-1, list));
  EXPECT_TRUE(list.empty());
}

TEST_F(ManagerDispatchLocalTest, ViewLayoutsAreNamedItemsOfTheIndex) {
  IViewLayouts& layouts = impl_;
  view::Layout layout;
  layout.name = "Firewall";
  layout.description = "drops";
  ASSERT_TRUE(layouts.AddViewLayout(layout));
  auto loaded = layouts.LoadViewLayout("Firewall");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->description, "drops");
  layout.description = "drops and rejects";
  // No separate key is passed: the name inside the layout selects the stored item, and only the
  // description differs from what was added.
  ASSERT_TRUE(layouts.EditViewLayout(layout));
  std::vector<view::Layout> all;
  ASSERT_TRUE(layouts.LoadViewLayouts(-1, all));
  ASSERT_FALSE(all.empty());
  // The item is searched by name, so other layouts in the index and their order do not matter.
  auto it =
      std::find_if(all.begin(), all.end(), [](const auto& l) { return l.name == "Firewall"; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->description, "drops and rejects");
  // A name that is not stored.
  auto missing = layouts.LoadViewLayout("No such layout");
  ASSERT_FALSE(missing);
  // An unknown name is reported as an SQLite error with code 12, which sets it apart from the
  // kInvalid of an operation that is refused.
  EXPECT_EQ(missing.error(), strg::MakeSqliteError(12));
}

TEST_F(ManagerDispatchLocalTest, CustomNamesAreStoredAndOverlayTheSessionNames) {
  IStorageExtra& extra = impl_;
  // The empty second entry must survive storing, because a name belongs to a severity by its
  // position: dropping it would move "Critical!" from 2 to 1.
  ASSERT_TRUE(extra.SetCustomNames("Severities", {"Urgent", "", "Critical!"}));
  auto names = extra.GetCustomNames("Severities");
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"Urgent", "", "Critical!"}));
  EXPECT_EQ(impl_.CustomSeverityNames()[0], "Urgent");
  // The formatter sees the new name at once, with no new attach between the two calls.
  EXPECT_EQ(static_cast<IFormatter&>(impl_).GetSeverityName(0), "Urgent");
  // An unknown set of names is refused. The error of a result that holds a value is an empty code,
  // so an unexpected success fails this check too.
  EXPECT_EQ(extra.GetCustomNames("Colours").error(), kInvalid);
}

TEST_F(ManagerDispatchLocalTest, ServerFilesAndStatus) {
  IServer& server = impl_;
  auto status = server.GetStatus();
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->is_object());
  EXPECT_TRUE(status->as_object().contains("server"));
  EXPECT_TRUE(status->as_object().contains("collector"));
  EXPECT_TRUE(server.CanEditServerConfig());
  auto config = server.LoadServerConfig();
  // The configuration may fail to load without failing the test, but a loaded one must be a JSON
  // object.
  if (config) {
    EXPECT_TRUE(config->is_object());
  }
  // A relative storage folder is refused before anything is written.
  EXPECT_EQ(server.SetStorageDir("relative/folder").error(), kInvalid);
}

TEST_F(ManagerDispatchLocalTest, MessagesAreReadWithTheServersOwnReader) {
  IStorageViewer& viewer = impl_;
  std::vector<strg::GridMessage> rows;
  view::Request request;
  auto tm = viewer.ReadMessages(request, rows);
  ASSERT_TRUE(tm) << tm.error().message();
  // A default request over a storage with no messages is a success with no rows, not an error.
  EXPECT_TRUE(rows.empty());
}

TEST_F(ManagerDispatchLocalTest, InstalledItemsComeFromThisInstallation) {
  // The item's name comes from the file name without its extension, so Errors.layout is listed as
  // "Errors".
  brd_test::WriteText(core::GetInstallDir() / "ViewLayouts" / "Errors.layout",
                      R"({"version":"7","description":"errors only"})");
  // The text before the "---" line becomes the description and the text after it the blob. Here
  // that gives "known hosts" without its line end, and "a\nb" with its bare line feed kept.
  brd_test::WriteText(core::GetInstallDir() / "FC" / "hosts.fc", "known hosts\r\n---\r\na\nb");
  IViewLayouts& layouts = impl_;
  auto names = layouts.EnumInstalledViewLayoutNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, std::vector<std::string>{"Errors"});
  auto layout = layouts.LoadInstalledViewLayout("Errors");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->description, "errors only");
  // A missing installed item gives the file system's error, unlike a missing stored layout, which
  // gives an SQLite one.
  EXPECT_EQ(layouts.LoadInstalledViewLayout("Missing").error(),
            boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory));
  IStorageExtra& extra = impl_;
  auto headers = extra.EnumInstalledNamedBlobs("FC");
  ASSERT_TRUE(headers) << headers.error().message();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].name, "hosts");
  EXPECT_EQ((*headers)[0].description, "known hosts");
  EXPECT_EQ(*extra.LoadInstalledNamedBlob("FC", "hosts"), "a\nb");
}

TEST_F(ManagerDispatchLocalTest, NamedBlobsGoThroughTheIndex) {
  IStorageExtra& extra = impl_;
  EXPECT_TRUE(extra.GetNamedBlobAccess("FL"));
  // Access depends on the kind of blob: "FL" is granted and the unknown "XX" is not.
  EXPECT_FALSE(extra.GetNamedBlobAccess("XX"));
  strg::BlobHeader header;
  header.name = "blocked";
  header.description = "bad senders";
  // The count is filled in by the caller, here to match the two lines of the blob.
  header.count = 2;
  ASSERT_TRUE(extra.AddNamedBlob("FL", header, "10.0.0.1\n10.0.0.2"));
  EXPECT_EQ(*extra.LoadNamedBlob("FL", "blocked"), "10.0.0.1\n10.0.0.2");
  EXPECT_EQ(*extra.EnumNamedBlobNames("FL"), std::vector<std::string>{"blocked"});
  std::vector<strg::BlobHeader> list;
  ASSERT_TRUE(extra.EnumNamedBlobs("FL", -1, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].description, "bad senders");
  ASSERT_TRUE(extra.DeleteNamedBlob("FL", "blocked"));
  EXPECT_TRUE(extra.EnumNamedBlobNames("FL")->empty());
}

TEST_F(ManagerDispatchLocalTest, FeaturesAreTheServersFiles) {
  IServerFeatures& features = impl_;
  ASSERT_TRUE(features.CanEditFeatures());
  const json::value doc = json::parse(R"({"version":"7","name":"nightly","suspended":true})");
  auto id = features.AddFeature(doc);
  ASSERT_TRUE(id) << id.error().message();
  auto loaded = features.LoadFeature(*id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The whole document must come back. Boost.JSON compares objects without regard to the order of
  // their keys, so a reordered file still passes.
  EXPECT_EQ(*loaded, doc);
  std::map<console::ItemId, feature::Cfg> all;
  ASSERT_TRUE(features.EnumFeatures(all));
  // Only this id is looked for, so other features in the folder do no harm.
  EXPECT_EQ(all.count(*id), 1u);
  ASSERT_TRUE(features.DeleteFeature(*id));
  EXPECT_FALSE(features.LoadFeature(*id));
  // Zero is refused as an argument with kInvalid and is not looked up like an id that is merely
  // gone.
  EXPECT_EQ(features.LoadFeature(0).error(), kInvalid);
}

TEST_F(ManagerDispatchLocalTest, DetachEndsTheSession) {
  impl_.Detach();
  IManager& m = impl_;
  EXPECT_TRUE(m.IsDisconnected());
  EXPECT_FALSE(m.IsStorageOpen());
  EXPECT_EQ(m.GetServerVersion(), "");
  EXPECT_EQ(static_cast<IServer&>(impl_).GetLastStatus(), json::object());
  std::vector<strg::Group> list;
  // The same load works while attached; after Detach it must fail like on an object that was never
  // attached.
  EXPECT_EQ(static_cast<IGroups&>(impl_).LoadGroups(-1, list).error(), kInvalid);
}

}  // namespace

namespace {

// The extractor editor's listing, computed on this machine without the index.
TEST_F(ManagerDispatchLocalTest, ExtractFieldsListsEachFieldOnItsOwnLine) {
  IParsers& parsers = impl_;
  struct Case {
    const char* extractor;
    const char* sample;
    std::string listing;
  };
  // The first pattern matches inside the sample, not only from its start: user takes "bob" and
  // rest takes "from here". A pattern without a match and an empty pattern both succeed with an
  // empty listing.
  const Case cases[] = {
      {R"(u=(?<user>\w+) (?<rest>.*))", "login u=bob from here",
       "{rest}=from here\r\n{user}=bob\r\n"},  // in the order the listing keeps
      {R"(u=(?<user>\w+))", "no match", ""},
      {"", "text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extractor);
    auto listing = parsers.ExtractFields(c.extractor, c.sample);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(*listing, c.listing);
  }
  // Only a pattern that does not compile is an error, which lets a caller tell it from one that
  // matches nothing.
  EXPECT_EQ(parsers.ExtractFields("(unclosed", "text").error(), kInvalid);
}

}  // namespace
