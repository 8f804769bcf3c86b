// The stored viewer tabs: the per-user files of this machine's console (under a temporary
// BRINDLE_APPDATA), the modes in which the store does nothing, the last request and the naming
// of new tabs.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/config_file.h"
#include "options/tab_json.h"
#include "storage/index_schema.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/run_tool.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using brd_test::ReadText;
using brd_test::WriteText;

using brd_test::kInvalid;

fs::path TabsDir() { return brd_test::AppDataDir() / "Brindle7" / "viewer-tabs"; }
// The id in plain decimal is the whole file name: tab 12 is stored as 12.json.
fs::path TabFile(std::int64_t id) { return TabsDir() / (std::to_string(id) + ".json"); }

// The exact text the store is expected to write, so files can be compared byte for byte, and also
// the way to plant a well-formed file.
std::string TabText(const view::Tab& tab) { return json::serialize(json::value_from(tab)); }

// The default id of -1 marks a tab that has not been stored yet; the store refuses it for edits in
// local mode.
view::Tab NamedTab(std::string name, std::int64_t id = -1) {
  view::Tab t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

// jq's compact output for `filter` over the file, without the line end.
std::string Jq(const std::string& filter, const fs::path& file) {
  // A separate program reads the file, so the stored JSON is checked without the console's own
  // reader.
  auto r = brd_test::RunTool({"jq", "-c", filter, file.string()});
  EXPECT_EQ(r.exit_code, 0) << file;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The current time in units of 100 ns since the Unix epoch, the scale of the ids made locally: one
// second is 10,000,000 ticks. The division cuts off the rest, so two readings in quick succession
// can be equal.
std::int64_t NowTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

// Managing this machine's server. The store needs only the mode: no server has to run, and the
// storage (which does not exist here) stays closed.
class ViewTabsLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    // The base class comes first, because the configuration saved next must land in the test's own
    // data folders.
    DataRootTest::SetUp();
    // A server that keeps no storage: local mode without an index.
    ASSERT_TRUE(core::SaveStorageConfig({}));
    (void)impl_.AttachLocal();
    // The result of attaching is dropped above, as there is no index to open; what the tests
    // depend on is that the manager is in local mode.
    ASSERT_TRUE(static_cast<IManager&>(impl_).IsLocal());
  }
  void TearDown() override {
    // The manager lets go before the base class takes the test's folders down.
    impl_.Detach();
    DataRootTest::TearDown();
  }

  // Gives the tests the tab interface, which is the way the console's other code would reach the
  // store.
  IViewTabs& Tabs() { return impl_; }

  ManagerImpl impl_;
};

TEST_F(ViewTabsLocalTest, NewTabWritesTheFileNamedByTheMomentOfSaving) {
  // The two readings enclose the save, so an id taken from the clock must lie between them, both
  // ends included.
  const std::int64_t before = NowTicks();
  // The caller's id 99 must be ignored in favour of a new one.
  auto id = Tabs().NewTab(NamedTab("Routers", 99));
  const std::int64_t after = NowTicks();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_GE(*id, before);
  EXPECT_LE(*id, after);
  ASSERT_TRUE(fs::is_regular_file(TabFile(*id)));
  // The id is a 17-digit number, beyond what jq (doubles) holds exactly: read it as JSON.
  EXPECT_EQ(boost::json::parse(ReadText(TabFile(*id))).at("id").as_int64(), *id);
  // The record inside the file carries the new id as well, not the 99 that was passed in.
  EXPECT_EQ(ReadText(TabFile(*id)), TabText(NamedTab("Routers", *id)));

  auto second = Tabs().NewTab(NamedTab("Switches"));
  ASSERT_TRUE(second);
  // Strictly greater: two tabs saved in quick succession must not share an id, or the second would
  // take the file of the first.
  EXPECT_GT(*second, *id);
}

TEST_F(ViewTabsLocalTest, EditReplacesAnExistingFileOnly) {
  auto id = Tabs().NewTab(NamedTab("Routers"));
  ASSERT_TRUE(id);
  view::Tab edited = NamedTab("Core routers", *id);
  edited.max_rows = 500;
  edited.layout_name = "#Default";
  ASSERT_TRUE(Tabs().EditTab(edited));
  // The member layout_name is stored under the key "layout".
  EXPECT_EQ(Jq("[.name,.max_rows,.layout]", TabFile(*id)), R"(["Core routers",500,"#Default"])");

  // Its window was closed elsewhere: the edit fails and brings nothing back.
  fs::remove(TabFile(*id));
  auto again = Tabs().EditTab(edited);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), boost::system::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(TabFile(*id)));
  // The folder must be completely empty, so the failed edit may not leave a partly written or
  // temporary file behind either.
  EXPECT_TRUE(fs::is_empty(TabsDir()));

  // Ids of 0 and below can't belong to a stored tab and are refused as invalid, which differs from
  // the missing-file error for a plausible id.
  EXPECT_EQ(Tabs().EditTab(NamedTab("x", 0)).error(), kInvalid);
  EXPECT_EQ(Tabs().EditTab(NamedTab("x", -1)).error(), kInvalid);
}

TEST_F(ViewTabsLocalTest, DeleteRemovesTheFile) {
  auto id = Tabs().NewTab(NamedTab("Routers"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(Tabs().DeleteTab(*id));
  EXPECT_FALSE(fs::exists(TabFile(*id)));
  // Deleting twice is an error, unlike in the modes without a store, where any delete succeeds.
  auto again = Tabs().DeleteTab(*id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), boost::system::errc::no_such_file_or_directory);
  EXPECT_EQ(Tabs().DeleteTab(0).error(), kInvalid);
  EXPECT_EQ(Tabs().DeleteTab(-7).error(), kInvalid);
}

TEST_F(ViewTabsLocalTest, LoadTabsListsTabFilesSortedAndRepairsTheirIds) {
  WriteText(TabFile(12), TabText(NamedTab("twelve", 12)));
  WriteText(TabFile(5), TabText(NamedTab("five", 5)));
  // File name and record disagree on purpose: the name says 42, the record 17.
  WriteText(TabFile(42), TabText(NamedTab("copied", 17)));
  // Lies in the same folder as the tabs and holds a valid tab record, so only its name keeps it
  // out of the list.
  WriteText(TabsDir() / "last-request.json", TabText(NamedTab("last")));
  // Another name of tab 5 would list it twice, and deleting one of the two windows' tabs
  // would remove the file of the other.
  WriteText(TabsDir() / "005.json", TabText(NamedTab("five again", 5)));
  // A lenient number parser such as std::stoll would read "+6" as 6 and " 7" as 7; just plain
  // digits count as a tab's name.
  WriteText(TabsDir() / "+6.json", TabText(NamedTab("signed", 6)));
  WriteText(TabsDir() / " 7.json", TabText(NamedTab("spaced", 7)));
  WriteText(TabsDir() / "8.txt", TabText(NamedTab("not json", 8)));
  WriteText(TabsDir() / "9.json.bak", TabText(NamedTab("backup", 9)));
  WriteText(TabsDir() / "-3.json", TabText(NamedTab("negative", -3)));
  // Twenty digits exceed the largest 64-bit id, 9223372036854775807, so the name can't be turned
  // into an id.
  WriteText(TabsDir() / "99999999999999999999.json", TabText(NamedTab("too big", 1)));
  // This file and the next two have proper names but unusable content: cut-off JSON, no text at
  // all, and an array instead of an object. Each is left out without failing the whole listing.
  WriteText(TabsDir() / "13.json", "{\"id\":13,");
  WriteText(TabsDir() / "14.json", "");
  WriteText(TabsDir() / "15.json", "[1,2]");
  // A folder with a proper tab file name must be passed over as well.
  fs::create_directories(TabsDir() / "16.json");

  auto tabs = Tabs().LoadTabs();
  ASSERT_TRUE(tabs) << tabs.error().message();
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& t : *tabs) got.emplace_back(t.id, t.name);
  // The order is by number. Sorted as text, "12" and "42" would come before "5".
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                     {5, "five"}, {12, "twelve"}, {42, "copied"}}));
  // The file's name decides; the record is written back with it.
  EXPECT_EQ(Jq(".id", TabFile(42)), "42");
  // The repair changes the id alone and keeps the rest of the record.
  EXPECT_EQ(Jq(".name", TabFile(42)), "\"copied\"");
  EXPECT_EQ(Jq(".id", TabsDir() / "005.json"), "5");

  // Closing the window of tab 5 deletes its file only.
  ASSERT_TRUE(Tabs().DeleteTab(5));
  EXPECT_TRUE(fs::exists(TabsDir() / "005.json"));
  auto after = Tabs().LoadTabs();
  ASSERT_TRUE(after);
  // Tabs 12 and 42 remain; 005.json does not step in for the deleted tab 5.
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].id, 12);
}

TEST_F(ViewTabsLocalTest, LastRequestIsTheLocalFile) {
  // With no file yet there is simply no last request.
  EXPECT_FALSE(Tabs().LoadLastRequest());
  view::Tab request = NamedTab("View 3");
  request.layout_name = "Errors";
  request.range.type = 3;
  request.range.last_num = 12;
  Tabs().SaveLastRequest(request);
  // The request is stored as given, with its id of -1, since it is not a tab and gets no id.
  EXPECT_EQ(ReadText(TabsDir() / "last-request.json"), TabText(request));
  auto loaded = Tabs().LoadLastRequest();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == request);

  // Empty text, an array, cut-off JSON and a bare string: each counts as having no last request.
  for (const char* bad : {"", "[]", "{\"name\":", "\"tab\""}) {
    WriteText(TabsDir() / "last-request.json", bad);
    EXPECT_FALSE(Tabs().LoadLastRequest()) << bad;
  }
  // Not a tab: never listed.
  auto tabs = Tabs().LoadTabs();
  ASSERT_TRUE(tabs);
  EXPECT_TRUE(tabs->empty());
}

TEST_F(ViewTabsLocalTest, EveryStoreOperationShowsTheWaitCursor) {
  std::vector<bool> cursor;
  console::ShellHooks hooks;
  hooks.wait_cursor = [&](bool on) { cursor.push_back(on); };
  // Set before the first operation, so the record covers all six calls below.
  impl_.SetHooks(hooks);
  IViewTabs& tabs = impl_;
  auto id = tabs.NewTab(NamedTab("a"));
  ASSERT_TRUE(id);
  (void)tabs.EditTab(NamedTab("b", *id));
  (void)tabs.LoadTabs();
  tabs.SaveLastRequest(NamedTab("c"));
  (void)tabs.LoadLastRequest();
  (void)tabs.DeleteTab(*id);
  std::vector<bool> want;
  // Six operations, each switching the cursor on and then off, make 12 entries. A missing "off",
  // or one operation nested in another, would break the strict alternation.
  for (int n = 0; n < 6; ++n) want.insert(want.end(), {true, false});
  EXPECT_EQ(cursor, want);
}

// With no connection, and with a storage folder opened for viewing, a tab lives only in its
// window: the store does nothing and succeeds. The last request is kept in both.
class ViewTabsWithoutServerTest : public brd_test::DataRootTest {
 protected:
  void CheckStoreDoesNothing(ManagerImpl& impl) {
    IViewTabs& tabs = impl;
    // Planted so that a store that did act would show: the file would be listed, rewritten or
    // deleted by the calls below.
    WriteText(TabFile(12), TabText(NamedTab("twelve", 12)));
    auto id = tabs.NewTab(NamedTab("a"));
    ASSERT_TRUE(id);
    // Success with id 0 tells the caller that the tab has no stored counterpart.
    EXPECT_EQ(*id, 0);
    EXPECT_TRUE(tabs.EditTab(NamedTab("b", 12)));
    // The same id 0 is refused in local mode. Here it must pass, because it is what NewTab has
    // just handed out.
    EXPECT_TRUE(tabs.EditTab(NamedTab("b", 0)));
    EXPECT_TRUE(tabs.DeleteTab(12));
    EXPECT_TRUE(tabs.DeleteTab(0));
    auto listed = tabs.LoadTabs();
    ASSERT_TRUE(listed);
    // The planted file exists, yet the list is empty: the folder isn't consulted in these modes.
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(ReadText(TabFile(12)), TabText(NamedTab("twelve", 12)));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(TabsDir())) files.push_back(e.path().filename());
    // Must be checked before the last request is saved, which adds a second file to this folder.
    EXPECT_EQ(files, std::vector<std::string>{"12.json"});

    tabs.SaveLastRequest(NamedTab("last"));
    auto last = tabs.LoadLastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->name, "last");
  }
};

TEST_F(ViewTabsWithoutServerTest, NoConnection) {
  ManagerImpl impl;
  // A manager that was never attached is already in the mode under test.
  ASSERT_TRUE(static_cast<IManager&>(impl).IsDisconnected());
  CheckStoreDoesNothing(impl);
}

TEST_F(ViewTabsWithoutServerTest, StorageFolder) {
  const fs::path folder = brd_test::ProgramDataDir() / "copied-storage";
  fs::create_directories(folder);
  // A real storage is needed, since attaching to the folder has to succeed here.
  ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
  ManagerImpl impl;
  auto attached = impl.AttachStorageFolder(folder);
  ASSERT_TRUE(attached) << attached.error().message();
  ASSERT_TRUE(static_cast<IManager&>(impl).IsStorageFolder());
  CheckStoreDoesNothing(impl);
  impl.Detach();
}

TEST(MakeUniqueTabName, Table) {
  struct Case {
    const char* name;
    std::string base;
    std::vector<std::string> captions;
    std::string want;
  };
  // A caption counts if it is the base, one blank and a plain decimal number without sign, leading
  // zero or trailing text. The result is the greatest such number plus 1: 2 and 7 give "Errors 8",
  // no match gives 1. An empty base stands for "View". The number 2147483647 is kept rather than
  // overflowing, and larger ones are ignored.
  const Case cases[] = {
      {"next after the greatest", "Errors", {"Errors 2", "Errors 7", "Errors"}, "Errors 8"},
      {"no matching tab", "Errors", {"General", "Diagnostics (Server)"}, "Errors 1"},
      {"no tabs at all", "Errors", {}, "Errors 1"},
      {"empty base", "", {"Errors 4", "Storage"}, "View 1"},
      {"empty base with views", "", {"View 1", "View 3"}, "View 4"},
      {"not plain numbers", "", {"View 01", "View +2", "View 2a", "View  5", "View 6 "}, "View 1"},
      {"zero and negatives", "", {"View 0", "View -4"}, "View 1"},
      {"prefix needs the blank", "", {"View5", "Views 9"}, "View 1"},
      {"case matters", "", {"view 9", "VIEW 9"}, "View 1"},
      {"a base with a number", "View 2", {"View 2 4"}, "View 2 5"},
      {"largest number stays", "", {"View 2147483647"}, "View 2147483647"},
      {"beyond 32 bits ignored", "", {"View 2147483648", "View 3"}, "View 4"},
      {"UTF-8 base", "Journal é", {"Journal é 1"}, "Journal é 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each row, so no captions carry over from the row before.
    ManagerImpl impl;
    console::ShellHooks hooks;
    hooks.tab_captions = [&] { return c.captions; };
    impl.SetHooks(hooks);
    EXPECT_EQ(static_cast<IViewTabs&>(impl).MakeUniqueTabName(c.base), c.want);
  }
  // Without hooks there is nobody to ask for captions, which must count as no open tabs.
  ManagerImpl no_bar;
  EXPECT_EQ(static_cast<IViewTabs&>(no_bar).MakeUniqueTabName(""), "View 1");
}

// Remotely the server keeps the account's tabs: what the store makes, edits and deletes is what
// a plain HTTP client lists with its own session.
class ViewTabsRemoteTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // The server must be running before Attach, which needs its port.
    StartApiServer();
  }
  void TearDown() override {
    // The session ends while the server is still there to hear of it.
    impl_.Detach();
    ApiServerTest::TearDown();
  }
  // A failed ASSERT leaves just this helper, so each test must check HasFatalFailure after calling
  // it.
  void Attach() {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = "operator";
    props.password = Password("operator");
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message();
  }
  // Logs in with a session and cookies of its own but the same account, so it sees what the server
  // keeps for that account and nothing the console merely remembers.
  json::value CurlList(const std::string& target) {
    brd_test::CookieJar jar(Port(), (brd_test::ProgramDataDir() / "cookies.txt").string());
    EXPECT_EQ(jar.Login("operator", Password("operator")), 200);
    const brd_test::HttpResult r = jar.Call("GET", target);
    EXPECT_EQ(r.status, 200) << r.headers << r.body;
    return json::parse(r.body);
  }

  ManagerImpl impl_;
};

TEST_F(ViewTabsRemoteTest, TabsMadeEditedAndDeletedMatchTheServersList) {
  Attach();
  if (HasFatalFailure()) return;
  IViewTabs& tabs = impl_;
  auto routers = tabs.NewTab(NamedTab("Routers", 99));
  ASSERT_TRUE(routers) << routers.error().message();
  auto switches = tabs.NewTab(NamedTab("Switches"));
  ASSERT_TRUE(switches) << switches.error().message();
  // A stored tab has a positive id; 0 would be the answer of a mode that stores nothing.
  EXPECT_GT(*routers, 0);
  EXPECT_NE(*routers, 99);  // the server names the tab
  EXPECT_NE(*routers, *switches);

  view::Tab edited = NamedTab("Core routers", *routers);
  edited.max_rows = 500;
  edited.layout_name = "#Default";
  edited.range.type = 2;
  ASSERT_TRUE(tabs.EditTab(edited));
  ASSERT_TRUE(tabs.DeleteTab(*switches));
  // As with the local files, editing a deleted tab must fail and not create it again; the list
  // size below confirms that.
  EXPECT_FALSE(tabs.EditTab(NamedTab("gone", *switches)));

  auto listed = tabs.LoadTabs();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0] == edited);
  // The whole array is compared, so the server may hold neither extra tabs nor other values than
  // the console read.
  EXPECT_EQ(CurlList("/api/viewer-tabs"), json::value_from(*listed));

  view::Tab last = NamedTab("View 4");
  last.layout_name = "Errors";
  tabs.SaveLastRequest(last);
  auto loaded = tabs.LoadLastRequest();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == last);
  EXPECT_EQ(CurlList("/api/last-view-request"), json::value_from(last));
  // Nothing of it is kept in this machine's per-user folder.
  EXPECT_FALSE(fs::exists(TabsDir() / "last-request.json"));
}

TEST_F(ViewTabsRemoteTest, ALostConnectionEndsTheSession) {
  Attach();
  if (HasFatalFailure()) return;
  int lost = 0;
  console::ShellHooks hooks;
  hooks.session_lost = [&](const error_code&) { ++lost; };
  // Set after attaching, so the counter sees only what happens to the established session.
  impl_.SetHooks(hooks);
  server_.reset();  // the server goes away
  IViewTabs& tabs = impl_;
  // Nothing has told the console about the loss yet; this first request is what discovers it.
  auto listed = tabs.LoadTabs();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(IsConnectionError(listed.error())) << listed.error().message();
  // The loss is reported once for the failed request, and by then the session is already over, as
  // the next check shows.
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(static_cast<IManager&>(impl_).IsConnected());
  // After the loss a request for the last view yields nothing, just as when none is stored.
  EXPECT_FALSE(tabs.LoadLastRequest());
}

}  // namespace
