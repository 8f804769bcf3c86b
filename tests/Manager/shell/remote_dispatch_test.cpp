// The remote mode of the console's interfaces: every operation is one management API request
// through the client, against the real server object with its API on.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "Manager/shell/manager_impl.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/Manager/shell/dispatch_table.h"
#include "tests/support/api_server.h"
#include "tests/support/result_checks.h"

namespace {

namespace json = boost::json;
using boost::system::error_code;
using brd_test::DispatchRows;

using brd_test::kInvalid;

using ManagerDispatchRemoteTest = brd_test::ManagerRemoteTest;

// Attaches the console's manager object to a live server under a given account and calls its
// interfaces as the windows would. Each test starts with Attach, which opens the session that
// every later call on the shared impl_ relies on. The tests write through one interface call and
// read back through another, so a value has to survive the trip to the server and back. Others end
// the session, by Detach or by destroying server_, and check what the manager still reports. A
// change of account needs Detach before the next Attach.
TEST_F(ManagerDispatchRemoteTest, SessionKnowsRoleVersionAndHost) {
  Attach("admin");
  IManager& m = impl_;
  EXPECT_TRUE(m.IsRemote());
  EXPECT_TRUE(m.IsConnected());
  EXPECT_TRUE(m.IsOnline());
  EXPECT_TRUE(m.CanReadMessages());
  EXPECT_EQ(m.GetUserRole(), "Admin");
  EXPECT_EQ(m.GetServerVersion(), core::Server::kVersion);
  EXPECT_EQ(m.GetServerHost(), "127.0.0.1");
  EXPECT_NE(m.GetTimeZone(), nullptr);
}

TEST_F(ManagerDispatchRemoteTest, OperationsNotBuiltFailWith22) {
  Attach("admin");
  // Rows marked remote have an implementation in this mode and are skipped. Each remaining row
  // must answer kInvalid, so an operation that gains a remote implementation needs its flag set in
  // the table as well.
  for (const auto& row : DispatchRows()) {
    if (row.remote) continue;
    EXPECT_EQ(row.call(impl_), kInvalid) << row.name;
  }
}

TEST_F(ManagerDispatchRemoteTest, PermissionsFollowTheAccountsRole) {
  Attach("admin");
  EXPECT_TRUE(static_cast<IGroups&>(impl_).CanEditGroups());
  EXPECT_TRUE(static_cast<IParsers&>(impl_).CanEditParsers());
  EXPECT_TRUE(static_cast<IViewLayouts&>(impl_).GetViewLayoutAccess());
  EXPECT_TRUE(static_cast<IUsers&>(impl_).CanEditUsers());
  EXPECT_TRUE(static_cast<IServer&>(impl_).CanEditServerConfig());
  // The admin's session has to end first, so that the answers below come from the observer's role.
  impl_.Detach();
  Attach("observer");
  EXPECT_EQ(static_cast<IManager&>(impl_).GetUserRole(), "Observer");
  EXPECT_FALSE(static_cast<IGroups&>(impl_).CanEditGroups());
  EXPECT_FALSE(static_cast<IUsers&>(impl_).CanEditUsers());
  EXPECT_FALSE(static_cast<IServer&>(impl_).CanEditServerConfig());
  strg::Group g;
  g.name = "denied";
  // The refusal must hold for the operation itself, not only for the CanEdit question a window
  // asks beforehand.
  EXPECT_FALSE(static_cast<IGroups&>(impl_).AddGroup(g));
}

TEST_F(ManagerDispatchRemoteTest, GroupsAndLayoutsGoThroughTheApi) {
  Attach("admin");
  IGroups& groups = impl_;
  strg::Group g;
  g.name = "routers";
  auto id = groups.AddGroup(g);
  ASSERT_TRUE(id) << id.error().message();
  std::vector<strg::Group> list;
  // The counter -1 stands for a caller that has loaded nothing yet, so the full list comes back
  // together with the current counter.
  auto counter = groups.LoadGroups(-1, list);
  ASSERT_TRUE(counter) << counter.error().message();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, *id);
  std::vector<strg::Group> again;
  // Handing the current counter back means nothing has changed: the same counter returns and the
  // list passed in is left untouched.
  EXPECT_EQ(*groups.LoadGroups(*counter, again), *counter);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(*groups.EnumGroupNames(), std::vector<std::string>{"routers"});

  IViewLayouts& layouts = impl_;
  view::Layout layout;
  layout.name = "Mail & news";  // escaped in the query
  layout.description = "d";
  ASSERT_TRUE(layouts.AddViewLayout(layout));
  // An unescaped ampersand would end the query parameter after "Mail ", and the layout would not
  // be found under its full name.
  auto loaded = layouts.LoadViewLayout("Mail & news");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->description, "d");
  ASSERT_TRUE(layouts.DeleteViewLayout("Mail & news"));
  EXPECT_FALSE(layouts.LoadViewLayout("Mail & news"));
}

TEST_F(ManagerDispatchRemoteTest, FeaturesBlobsAndSecretsGoThroughTheApi) {
  Attach("admin");
  IServerFeatures& features = impl_;
  const json::value doc = json::parse(R"({"version":"7","name":"nightly","kind":"WF","suspended":true})");
  auto id = features.AddFeature(doc);
  ASSERT_TRUE(id) << id.error().message();
  auto loaded = features.LoadFeature(*id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The whole document is compared, so a field that the server dropped, added or retyped would
  // fail here.
  EXPECT_EQ(*loaded, doc);
  ASSERT_TRUE(features.DeleteFeature(*id));

  IStorageExtra& extra = impl_;
  strg::BlobHeader header;
  header.name = "a b";
  header.description = "d";
  ASSERT_TRUE(extra.AddNamedBlob("FD", header, "x=1"));
  EXPECT_EQ(*extra.LoadNamedBlob("FD", "a b"), "x=1");
  ASSERT_TRUE(extra.DeleteNamedBlob("FD", "a b"));

  IServer& server = impl_;
  ASSERT_TRUE(server.AddSecret("smtp-pw", "relay", "s3cret"));
  auto secrets = server.EnumSecrets(true);
  ASSERT_TRUE(secrets) << secrets.error().message();
  ASSERT_EQ(secrets->size(), 1u);
  // A listed secret is the pair of the first two arguments of AddSecret; the third, the secret
  // value, is not in the listing.
  EXPECT_EQ((*secrets)[0], (std::pair<std::string, std::string>{"smtp-pw", "relay"}));
  ASSERT_TRUE(server.DeleteSecret("smtp-pw"));
  EXPECT_TRUE(server.EnumSecrets(false)->empty());
}

TEST_F(ManagerDispatchRemoteTest, UsersAndServerFiles) {
  Attach("admin");
  IUsers& users = impl_;
  EXPECT_TRUE(users.AnyUsersExist());
  std::vector<users::User> list;
  std::optional<std::uint64_t> self_index;
  ASSERT_TRUE(users.LoadUsers(list, self_index));
  // The accounts come from the fixture, so adding one there changes this number.
  EXPECT_EQ(list.size(), 3u);
  IServer& server = impl_;
  auto status = server.GetStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->as_object().contains("server"));
  auto config = server.LoadServerConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->as_object().contains("ui"));
}

TEST_F(ManagerDispatchRemoteTest, DetachClearsTheSessionsMembers) {
  Attach("operator");
  ASSERT_TRUE(static_cast<IServer&>(impl_).GetStatus());
  // The status must be filled before Detach, or the comparison with an empty object at the end
  // would pass without proving anything.
  ASSERT_NE(static_cast<IServer&>(impl_).GetLastStatus(), json::object());
  impl_.Detach();
  IManager& m = impl_;
  EXPECT_TRUE(m.IsDisconnected());
  EXPECT_FALSE(m.IsConnected());
  EXPECT_EQ(m.GetUserRole(), "");
  EXPECT_EQ(m.GetServerVersion(), "");
  EXPECT_EQ(static_cast<IServer&>(impl_).GetLastStatus(), json::object());
}

TEST_F(ManagerDispatchRemoteTest, ALostConnectionIsReportedOnceAndPassedOn) {
  Attach("admin");
  int told = 0;
  console::ShellHooks hooks;
  hooks.session_lost = [&](const error_code&) { ++told; };
  impl_.SetHooks(std::move(hooks));
  // Destroying the server object leaves the manager attached to nothing; it learns of this only
  // from its next request.
  server_.reset();  // the server goes away
  std::vector<strg::Group> list;
  auto first = static_cast<IGroups&>(impl_).LoadGroups(-1, list);
  ASSERT_FALSE(first);
  EXPECT_TRUE(IsConnectionError(first.error())) << first.error().message();
  EXPECT_FALSE(static_cast<IManager&>(impl_).IsConnected());
  // The second call fails as well, but the session is already marked as lost, so the hook's count
  // stays at 1.
  EXPECT_FALSE(static_cast<IGroups&>(impl_).LoadGroups(-1, list));
  EXPECT_EQ(told, 1);
}

}  // namespace

namespace {

// The listing comes from the server's extract-fields resource; an observer may use it.
TEST_F(ManagerDispatchRemoteTest, ExtractFieldsAsksTheServer) {
  Attach("observer");
  IParsers& parsers = impl_;
  auto listing = parsers.ExtractFields(R"(ip=(?<IP>\S+) user=(?<USER>\w+))",
                                       "from ip=10.0.0.1 user=bob");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(*listing, "{IP}=10.0.0.1\r\n{USER}=bob\r\n");
  auto none = parsers.ExtractFields(R"(ip=(?<IP>\S+))", "nothing");
  ASSERT_TRUE(none) << none.error().message();
  // A pattern that compiles but matches nothing is a success with an empty listing, unlike the
  // broken pattern below.
  EXPECT_EQ(*none, "");
  // A pattern the server cannot compile is a failed request, and the session goes on.
  EXPECT_FALSE(parsers.ExtractFields("(unclosed", "text"));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
}

}  // namespace
