// View presets and view layouts as the console stores them: locally in the storage index the
// real Brd7Server made (checked with the sqlite3 shell), remotely through the real server's
// API, the installed-layout cache of one session, and the edit right a server grants.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "options/preset_json.h"
#include "storage/sqlite_stmt.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;

// The one error that preset and layout changes are expected to return while the storage index is
// open read-only.
const error_code kPresetStoreReadOnly = errc::make_error_code(errc::read_only_file_system);

// Name -> change stamp of every stored preset, through the sqlite3 shell, which waits while
// the server writes. A new row is stamped with the time of its insertion; each change adds 1.
std::map<std::string, std::int64_t> StoredPresetRows() {
  const auto r =
      brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                          ".timeout 10000\nselect Name,Changes from ViewPresets order by Name;");
  EXPECT_EQ(r.exit_code, 0);
  std::map<std::string, std::int64_t> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The shell separates its two columns with a bar, and the split is made at the last one
    // because the stamp is a plain number. A name may therefore hold bars itself: "a|b|7" gives
    // the name "a|b" and the stamp 7.
    const auto bar = line.rfind('|');
    if (bar == std::string::npos) {
      // A line without a bar fails the test but is skipped, so std::stoll isn't handed text that
      // is no stamp.
      ADD_FAILURE() << line;
      continue;
    }
    rows[line.substr(0, bar)] = std::stoll(line.substr(bar + 1));
  }
  return rows;
}

// Returns the shell's raw output, so the value ends with the line end that the shell prints.
// Comparisons have to append "\n" to the expected text. A name without a row gives an empty
// string.
std::string StoredPresetValue(const std::string& name) {
  const auto r = brd_test::RunSqlite(
      brd_test::TwoPrograms::StorageDir() / "storage7.index",
      ".timeout 10000\nselect Value from ViewPresets where Name='" + name + "';");
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

// The names come out in the map's byte order, whatever order the rows were written in, so expected
// lists must be sorted too: "Firewall" before "Last 15 Minutes".
std::vector<std::string> NamesOfRows(const std::map<std::string, std::int64_t>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.first);
  return names;
}

// Builds the same value on each call for a given name, so a test can compare a loaded preset with
// a fresh call instead of keeping the original. The quotes in the description and the filter have
// to be escaped in JSON, which makes the round trip check that too.
view::Preset FirewallPreset(std::string name) {
  view::Preset p;
  p.name = std::move(name);
  p.description = "Dropped \"in\" and out";
  p.range.type = 3;
  p.range.last_num = 2;
  p.range.last_type = 2;
  p.filter.max_severity = 4;
  p.filter.originators = {"fw-2", "fw-1"};
  p.filter.filter = R"({MESSAGE} CONTAINS "DROP")";
  p.layout = "#Default";
  p.max_rows = 500;
  p.ascending = false;
  p.autoscroll = true;
  p.auto_refresh = 30;
  return p;
}

// Returns null when the name is absent. The pointer leads into the caller's list and goes stale as
// soon as that list is cleared or loaded again.
const view::Preset* FindPreset(const std::vector<view::Preset>& list, const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
  return it == list.end() ? nullptr : &*it;
}

// The preset every new storage holds, as the console reads it.
void ExpectLast15Minutes(IViewPresets& presets) {
  auto p = presets.LoadViewPreset("Last 15 Minutes");
  // A failed ASSERT returns from this helper only; the calling test goes on with its next step. It
  // has to come first because the checks below read through the result.
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->description, "Displays messages received in the last 15 minutes.");
  EXPECT_EQ(p->range.type, 3);
  EXPECT_EQ(p->range.last_num, 15u);
  EXPECT_EQ(p->range.last_type, 1);
  EXPECT_EQ(p->max_rows, 10000u);
  EXPECT_TRUE(p->ascending);
  EXPECT_TRUE(p->autoscroll);
  EXPECT_EQ(p->auto_refresh, 5u);
  EXPECT_EQ(p->layout, "");
  EXPECT_TRUE(p->filter == strg::FilterRules{});
}

// Adds, loads, lists, edits and deletes one preset; the same steps in both modes.
void RunPresetLifecycle(IViewPresets& presets, const std::string& name) {
  // The caller must supply a connection with edit rights and a storage that holds just the
  // built-in preset, since the list size is checked further down.
  EXPECT_TRUE(presets.GetViewPresetAccess());
  ExpectLast15Minutes(presets);
  std::vector<view::Preset> list;
  // The first argument is the change stamp the caller already knows, and the return value is the
  // current one. With -1 the whole list is delivered, and the returned stamp is kept to detect the
  // later change.
  auto before = presets.LoadViewPresets(-1, list);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_NE(FindPreset(list, "Last 15 Minutes"), nullptr);

  view::Preset preset = FirewallPreset(name);
  ASSERT_TRUE(presets.AddViewPreset(preset));
  auto loaded = presets.LoadViewPreset(name);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == preset) << json::serialize(json::value_from(*loaded));
  // Just the presence of an error is checked, because these steps run in both modes. The exact
  // local code is checked in the local test.
  EXPECT_TRUE(presets.AddViewPreset(preset).has_error()) << "a second preset of the same name";

  preset.description = "edited";
  // The same two originators in swapped order, so this edit changes the list's order but not its
  // members.
  preset.filter.originators = {"fw-1", "fw-2"};
  ASSERT_TRUE(presets.EditViewPreset(preset));
  EXPECT_TRUE(*presets.LoadViewPreset(name) == preset);

  // The table moved on: the kept list is replaced, not added to.
  auto after = presets.LoadViewPresets(*before, list);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_NE(*after, *before);
  // The list still held the built-in preset from the first load. Replacing it gives 2 entries, the
  // built-in one and the new one; appending would have given 1 + 2 = 3.
  EXPECT_EQ(list.size(), 2u);
  const view::Preset* listed = FindPreset(list, name);
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(*listed == preset);
  // An unchanged table leaves the caller's list as it was.
  std::vector<view::Preset> kept(1);
  // No stored preset has this name, so finding it again after the call proves that the list was
  // not refilled.
  kept[0].name = "mine";
  EXPECT_EQ(*presets.LoadViewPresets(*after, kept), *after);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "mine");

  auto names = presets.EnumViewPresetNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(std::count(names->begin(), names->end(), name), 1);

  // The delete brings the storage back to its first state. Both callers rely on this: they add a
  // preset of the same name again afterwards, which would fail as a duplicate if the row were
  // still there.
  ASSERT_TRUE(presets.DeleteViewPreset(name));
  EXPECT_FALSE(presets.LoadViewPreset(name));
  list.clear();
  ASSERT_TRUE(presets.LoadViewPresets(-1, list));
  EXPECT_EQ(FindPreset(list, name), nullptr);
}

// Local mode beside the real server.
using ViewPresetsLocalTest = brd_test::ManagerLocalTest;

TEST_F(ViewPresetsLocalTest, PresetsAreRowsOfTheServersIndex) {
  IViewPresets& presets = impl_;
  // Taken before any change, as the baseline for both names and stamps.
  const auto fresh = StoredPresetRows();
  EXPECT_EQ(NamesOfRows(fresh), std::vector<std::string>{"Last 15 Minutes"});
  RunPresetLifecycle(presets, "Firewall");
  // The maps compare stamps as well as names, so the add, edit and delete of another preset must
  // have left the built-in row's stamp alone.
  EXPECT_EQ(StoredPresetRows(), fresh);

  const view::Preset preset = FirewallPreset("Firewall");
  ASSERT_TRUE(presets.AddViewPreset(preset));
  const auto added = StoredPresetRows();
  EXPECT_EQ(NamesOfRows(added), (std::vector<std::string>{"Firewall", "Last 15 Minutes"}));
  // The column holds exactly the serialized JSON of the preset. The added "\n" is the shell's line
  // end and not part of the value.
  EXPECT_EQ(StoredPresetValue("Firewall"), json::serialize(json::value_from(preset)) + "\n");
  // Locally the duplicate name is refused by SQLite itself, whose result code 19 is the constraint
  // violation.
  EXPECT_EQ(presets.AddViewPreset(preset).error(), strg::MakeSqliteError(19));
  view::Preset edited = preset;
  edited.auto_refresh = 0;
  ASSERT_TRUE(presets.EditViewPreset(edited));
  const auto after_edit = StoredPresetRows();
  // The refused duplicate lies between the two readings, so it must not have touched the stamp: a
  // row added with stamp S has S + 1 after the one successful edit.
  EXPECT_EQ(after_edit.at("Firewall"), added.at("Firewall") + 1);
  EXPECT_EQ(after_edit.at("Last 15 Minutes"), fresh.at("Last 15 Minutes"));
  EXPECT_EQ(StoredPresetValue("Firewall"), json::serialize(json::value_from(edited)) + "\n");
}

TEST_F(ViewPresetsLocalTest, AReadOnlyIndexRefusesChangesAndStillLoads) {
  IViewPresets& presets = impl_;
  IViewLayouts& layouts = impl_;
  // The row has to be added while the index is still writable; the refusals and loads below need
  // an existing preset.
  ASSERT_TRUE(presets.AddViewPreset(FirewallPreset("Firewall")));
  brd_test::ReopenReadOnly(impl_.StorageIndex(), brd_test::TwoPrograms::StorageDir(),
                           impl_.SessionZone());
  EXPECT_FALSE(presets.GetViewPresetAccess());
  EXPECT_FALSE(layouts.GetViewLayoutAccess());
  EXPECT_EQ(presets.AddViewPreset(FirewallPreset("New")).error(), kPresetStoreReadOnly);
  // The preset exists and its content is unchanged, so the refusal can come neither from a missing
  // row nor from bad data.
  EXPECT_EQ(presets.EditViewPreset(FirewallPreset("Firewall")).error(), kPresetStoreReadOnly);
  EXPECT_EQ(presets.DeleteViewPreset("Firewall").error(), kPresetStoreReadOnly);
  view::Layout layout;
  layout.name = "New";
  EXPECT_EQ(layouts.AddViewLayout(layout).error(), kPresetStoreReadOnly);

  // The refused edit and delete must have left the preset loadable with its old content.
  EXPECT_TRUE(*presets.LoadViewPreset("Firewall") == FirewallPreset("Firewall"));
  std::vector<view::Preset> list;
  ASSERT_TRUE(presets.LoadViewPresets(-1, list));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(presets.EnumViewPresetNames()->size(), 2u);
  // The shell opens the index file on its own, so this confirms the result without going through
  // the manager.
  EXPECT_EQ(NamesOfRows(StoredPresetRows()),
            (std::vector<std::string>{"Firewall", "Last 15 Minutes"}));
}

TEST_F(ViewPresetsLocalTest, WithoutStorageEveryPresetOperationIs22) {
  // Ends the session that the fixture opened, so the calls below run without a storage index.
  impl_.Detach();
  IViewPresets& presets = impl_;
  std::vector<view::Preset> list;
  EXPECT_FALSE(presets.GetViewPresetAccess());
  EXPECT_EQ(presets.LoadViewPresets(-1, list).error(), brd_test::kInvalid);
  EXPECT_EQ(presets.LoadViewPreset("Last 15 Minutes").error(), brd_test::kInvalid);
  EXPECT_EQ(presets.AddViewPreset(FirewallPreset("x")).error(), brd_test::kInvalid);
}

// The installed layouts are read once per session: a file removed meanwhile stays listed and
// loadable until the session ends; the next session reads the folder again.
TEST_F(ViewPresetsLocalTest, InstalledLayoutsComeFromTheSessionsCache) {
  const fs::path folder = core::GetInstallDir() / "ViewLayouts";
  // UTF-8 byte order would put U+FF21 before U+1F600; the console lists in UTF-16 order.
  const std::vector<std::string> files = {"b", "A", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80"};
  for (const std::string& name : files)
    brd_test::WriteText(folder / (name + ".layout"), R"({"description":")" + name + R"("})");
  // Valid JSON, but an array where a layout is an object. The file must be missing from the names
  // expected below.
  brd_test::WriteText(folder / "List.layout", R"([{"name":"List"}])");
  IViewLayouts& layouts = impl_;
  // U+1F600 is the surrogate pair D83D DE00 in UTF-16, and D83D is less than FF21, so it comes
  // before U+FF21. In UTF-8 the first bytes are F0 and EF, which would reverse the two.
  const std::vector<std::string> sorted = {"A", "b", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"};
  auto names = layouts.EnumInstalledViewLayoutNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, sorted);

  // The file has to go after the first listing, because that call is what fills the cache.
  fs::remove(folder / "b.layout");
  EXPECT_EQ(*layouts.EnumInstalledViewLayoutNames(), sorted);
  // The content comes from the cache as well as the name, since the file no longer exists.
  auto cached = layouts.LoadInstalledViewLayout("b");
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(cached->description, "b");

  // Detaching ends the session and its cache; attaching again starts one that reads the folder
  // anew.
  impl_.Detach();
  ASSERT_TRUE(impl_.AttachLocal());
  EXPECT_EQ(*layouts.EnumInstalledViewLayoutNames(),
            (std::vector<std::string>{"A", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
  EXPECT_EQ(layouts.LoadInstalledViewLayout("b").error(), brd_test::kNoSuchFile);
}

// Remote mode against the real server object.
using ViewPresetsRemoteTest = brd_test::ManagerRemoteTest;

TEST_F(ViewPresetsRemoteTest, PresetsGoThroughTheApi) {
  Attach("admin");
  IViewPresets& presets = impl_;
  // The blank, "&", "#" and "+" all have a meaning of their own in a URL, so the name survives
  // only if it is escaped on the way to the server.
  RunPresetLifecycle(presets, "a&b #c+d");

  // What the console stored is what the server lists.
  const view::Preset preset = FirewallPreset("a&b #c+d");
  ASSERT_TRUE(presets.AddViewPreset(preset));
  // Asks with a login of its own, past the console's code, so an error made alike in the console's
  // writing and reading would still show.
  const auto listed = Call(Login("admin"), "GET", "/api/view-presets?ch=-1");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json::value reply = json::parse(listed.body);
  const json::array& items = reply.at("items").as_array();
  auto it = std::find_if(items.begin(), items.end(),
                         [](const json::value& v) { return v.at("name") == "a&b #c+d"; });
  ASSERT_NE(it, items.end()) << listed.body;
  // Compared as JSON values and not as text, so the order of the members doesn't matter, but a
  // missing, extra or different member does.
  EXPECT_EQ(*it, json::value_from(preset));
  EXPECT_TRUE(*presets.LoadViewPreset("a&b #c+d") == preset);
}

TEST_F(ViewPresetsRemoteTest, EditRightsFollowTheAccountsRole) {
  Attach("admin");
  EXPECT_TRUE(static_cast<IViewPresets&>(impl_).GetViewPresetAccess());
  EXPECT_TRUE(static_cast<IViewLayouts&>(impl_).GetViewLayoutAccess());
  // The session of the first account must end before the same manager attaches as the second.
  impl_.Detach();
  Attach("observer");
  IViewPresets& presets = impl_;
  EXPECT_FALSE(presets.GetViewPresetAccess());
  EXPECT_FALSE(static_cast<IViewLayouts&>(impl_).GetViewLayoutAccess());
  // The server has to refuse the change itself; the access query above merely tells the console
  // what to offer.
  EXPECT_TRUE(presets.AddViewPreset(FirewallPreset("denied")).has_error());
  ExpectLast15Minutes(presets);
}

// A scripted server for what the real one never answers.
using ViewItemsStubTest = brd_test::ManagerStubTest;

TEST_F(ViewItemsStubTest, EditRightsNeedGetBesidesTheWrites) {
  using brd_test::RecorderReply;
  RecorderReply all;
  all.status = 204;
  all.headers = {{"Allow", "OPTIONS, DELETE, GET, POST, PUT"}};
  RecorderReply no_get = all;
  no_get.headers = {{"Allow", "OPTIONS, DELETE, POST, PUT"}};
  RecorderReply failed;
  failed.status = 500;
  // The replies are used up in the order of the calls: preset and layout with GET allowed, preset
  // and layout without it, and last a preset query that fails with status 500 and so grants
  // nothing.
  recorder_.SetReplyScript({all, all, no_get, no_get, failed});
  EXPECT_TRUE(static_cast<IViewPresets&>(impl_).GetViewPresetAccess());
  EXPECT_TRUE(static_cast<IViewLayouts&>(impl_).GetViewLayoutAccess());
  EXPECT_FALSE(static_cast<IViewPresets&>(impl_).GetViewPresetAccess());
  EXPECT_FALSE(static_cast<IViewLayouts&>(impl_).GetViewLayoutAccess());
  EXPECT_FALSE(static_cast<IViewPresets&>(impl_).GetViewPresetAccess());
  const auto sent = recorder_.Requests();
  // Guards the subtractions below, which would wrap around on an unsigned size smaller than 5.
  ASSERT_GE(sent.size(), 5u);
  // Counted from the end, because requests sent before this test's own calls may stand at the
  // front of the record.
  EXPECT_EQ(sent[sent.size() - 5].target, "/api/view-preset");
  EXPECT_EQ(sent[sent.size() - 4].target, "/api/view-layout");
}

TEST_F(ViewItemsStubTest, InstalledLayoutsAreAskedForOncePerSession) {
  using brd_test::RecorderReply;
  RecorderReply installed;
  installed.body = R"([{"name":"Z"},{"name":"A","description":"first"}])";
  recorder_.SetReplyScript({installed});
  IViewLayouts& layouts = impl_;
  // The reply names Z before A, so the sorting is done on the console's side.
  EXPECT_EQ(*layouts.EnumInstalledViewLayoutNames(), (std::vector<std::string>{"A", "Z"}));
  // The count is taken after the first listing; the three calls that follow must not raise it.
  const std::size_t asked = recorder_.Requests().size();
  EXPECT_EQ(*layouts.EnumInstalledViewLayoutNames(), (std::vector<std::string>{"A", "Z"}));
  EXPECT_EQ(layouts.LoadInstalledViewLayout("A")->description, "first");
  // An unknown name is answered from the cached list too, with the same error as a missing file in
  // local mode.
  EXPECT_EQ(layouts.LoadInstalledViewLayout("B").error(), brd_test::kNoSuchFile);
  EXPECT_EQ(recorder_.Requests().size(), asked);
  EXPECT_EQ(LastRequest().target, "/api/installed-view-layouts");
}

TEST_F(ViewItemsStubTest, PresetRequestsAndReplies) {
  using brd_test::RecorderReply;
  const std::string stored = json::serialize(json::value_from(FirewallPreset("a&b #c+d")));
  RecorderReply single;
  single.body = stored;
  RecorderReply listing;
  listing.body = R"({"ch":7,"items":[)" + stored + R"(,{"max_rows":0}]})";
  recorder_.SetReplyScript({single, listing});
  IViewPresets& presets = impl_;
  auto one = presets.LoadViewPreset("a&b #c+d");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_TRUE(*one == FirewallPreset("a&b #c+d"));
  // Percent escapes keep the name one query value: "&" becomes %26, the blank %20, "#" %23 and "+"
  // %2B.
  EXPECT_EQ(LastRequest().target, "/api/view-preset?name=a%26b%20%23c%2Bd");
  std::vector<view::Preset> list;
  // The caller knows stamp 3 and the reply carries 7. The two differ, so the list is taken over
  // and 7 is returned for the next call.
  EXPECT_EQ(*presets.LoadViewPresets(3, list), 7);
  EXPECT_EQ(LastRequest().target, "/api/view-presets?ch=3");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0] == FirewallPreset("a&b #c+d"));
  EXPECT_TRUE(list[1] == view::Preset{}) << "each item goes through the preset reader";
}

}  // namespace
