// The main window's model without a window: which toolbar pages and buttons each connection
// mode shows, and the items of the popups, with the collector and preset queries answered by
// small stand-ins (so that every failure can be played).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Manager/common/res_strings.h"
#include "Manager/shell/main_frame_model.h"

namespace {

using console::FrameLayout;
using console::FrameState;
using console::MakeFrameLayout;
using console::Names;
using console::PopupItem;
using console::PopupItems;
using console::ToolbarId;

const boost::system::error_code kFailed =
    boost::system::errc::make_error_code(boost::system::errc::connection_refused);
// The tag picks the error alternative outright. An error_code can itself be tested as a bool, so
// building a Result<bool> from the bare code would leave it unclear whether a value or an error is
// meant.
const console::Result<bool> kFailedQuery{boost::system::in_place_error, kFailed};

// The mode questions of IManager from a table row; everything else is never asked here.
class ModeManager final : public IManager {
 public:
  // The defaults describe a manager that is connected to nothing and has no storage open. A test
  // changes just the fields its case needs, so a new popup rule that asks another question gets
  // these defaults in the existing tests.
  bool installed = false, disconnected = true, storage_folder = false, local = false,
       remote = false, online = false, storage_open = false, readable = false,
       server_stopped = false;
  // Counts calls of IsServerStopped, so that a test can prove the question was not put at all,
  // which the returned items alone would not show.
  int stopped_queries = 0;

  bool IsServerInstalled() override { return installed; }
  bool IsDisconnected() override { return disconnected; }
  bool IsStorageFolder() override { return storage_folder; }
  bool IsServerStopped() override {
    ++stopped_queries;
    return server_stopped;
  }
  bool IsLocal() override { return local; }
  bool IsRemote() override { return remote; }
  // Derived from two fields, so a row needs both remote and online. With online set and remote
  // clear, as in local mode, IsOnline answers true while this answers false.
  bool IsConnected() override { return remote && online; }
  bool IsOnline() override { return online; }
  bool IsElevated() override { return false; }
  bool IsStorageOpen() override { return storage_open; }
  bool CanReadMessages() override { return readable; }
  std::string GetServerHost() override { return {}; }
  std::string GetUserRole() override { return {}; }
  std::string GetRoleDisplayName(const std::string& role) override { return role; }
  std::filesystem::path GetStoragePath() override { return {}; }
  boost::json::value GetPreference(const std::string&) override { return {}; }
  console::Result<void> SetPreference(const std::string&, const boost::json::value&) override {
    return {};
  }
  void SaveWindowSplit(const std::string&, const std::string&, double) override {}
  void SaveWindowSize(const std::string&, const std::string&, const std::string&) override {}
  void LoadWindowSplit(const std::string&, const std::string&, double&) override {}
  std::string LoadWindowSize(const std::string&, const std::string&) override { return {}; }
  console::Result<void> ShowHelp(const std::string&) override { return {}; }
  std::string GetUserGuideFolder() override { return {}; }
  void OpenWebLink(const std::string&) override {}
  void RunProgram(const std::filesystem::path&, const std::string&) override {}
  const date::time_zone* GetTimeZone() override { return nullptr; }
  std::string GetServerVersion() override { return {}; }
  // The remaining overrides exist because the interface is abstract. They give empty values or, as
  // here, a failure.
  console::Result<boost::json::value> CheckUpdates(bool) override { return kFailed; }
  boost::json::object GetSettings() override { return {}; }
  console::Result<void> SetSettings(const boost::json::object&) override { return {}; }
  console::Result<void> GetSupportData(const std::filesystem::path&,
                                       const std::string&) override {
    return {};
  }
};

// The collector's state queries; each answer may be a failure.
class StubCollector final : public ICollector {
 public:
  // Permission is a plain bool while the two states below are results, because permission cannot
  // fail to be read but a state can. That gives three outcomes for each state: true, false and
  // unknown.
  bool may_control = true;
  console::Result<bool> running = true;
  console::Result<bool> manual = false;

  bool CanEditCollectorConfig() override { return false; }
  bool CanControlCollector() override { return may_control; }
  console::Result<boost::json::value> LoadCollectorConfig() override { return kFailed; }
  console::Result<void> SaveCollectorConfig(const boost::json::value&) override {
    return kFailed;
  }
  // Returns a copy of the field, so one stub can be reused across table rows by assigning new
  // answers before each call.
  console::Result<bool> IsCollectorRunning() override { return running; }
  console::Result<void> SetCollectorRunning(bool) override { return kFailed; }
  console::Result<bool> IsCollectorStartupManual() override { return manual; }
  console::Result<void> SetCollectorStartupManual(const std::string&) override {
    return kFailed;
  }
  console::Result<console::Counter> EnumCollectorLogs(console::Counter,
                                                      std::vector<std::int64_t>&) override {
    return kFailed;
  }
  console::Result<std::int64_t> LoadCollectorLog(std::vector<logs::Record>&, std::int64_t,
                                                 std::int64_t) override {
    return kFailed;
  }
  std::string GetCollectorLogTitle() override { return {}; }
  console::Result<boost::json::value> GetTlsFingerprints(bool, const std::string&, std::uint16_t,
                                                         bool) override {
    return kFailed;
  }
  console::Result<void> SetAllowedTlsFingerprints(const std::string&, std::uint16_t,
                                                  const std::string&) override {
    return kFailed;
  }
  console::Result<void> ClearKnownTlsFingerprints(const std::string&, std::uint16_t) override {
    return kFailed;
  }
  console::Result<boost::json::value> GetTlsNames(bool, const std::string&, std::uint16_t,
                                                  bool) override {
    return kFailed;
  }
  console::Result<void> SetAllowedTlsNames(const std::string&, std::uint16_t,
                                           const std::string&) override {
    return kFailed;
  }
  console::Result<void> ClearKnownTlsNames(const std::string&, std::uint16_t) override {
    return kFailed;
  }
};

class StubPresets final : public IViewPresets {
 public:
  // Starts as a successful but empty list, which is not the same as a failure: the popup code
  // treats the two differently when it updates the remembered names.
  console::Result<Names> names = Names{};

  bool GetViewPresetAccess() override { return false; }
  console::Result<void> AddViewPreset(const view::Preset&) override { return kFailed; }
  console::Result<void> EditViewPreset(const view::Preset&) override { return kFailed; }
  console::Result<void> DeleteViewPreset(const std::string&) override { return kFailed; }
  console::Result<console::Counter> LoadViewPresets(console::Counter,
                                                    std::vector<view::Preset>&) override {
    return kFailed;
  }
  console::Result<Names> EnumViewPresetNames() override { return names; }
  console::Result<view::Preset> LoadViewPreset(const std::string&) override { return kFailed; }
};

// Keeps order and duplicates, so comparing the result also checks the positions of the items. It
// looks at the top level alone; the items of a submenu have to be checked separately.
std::vector<int> Ids(const std::vector<PopupItem>& items) {
  std::vector<int> ids;
  for (const PopupItem& item : items) ids.push_back(item.id);
  return ids;
}

// Gives the visible buttons in layout order. A hidden page is expected to yield an empty list,
// which lets the layout test use one comparison for shown and hidden pages.
std::vector<int> ShownIds(const FrameLayout& layout, ToolbarId id) {
  std::vector<int> ids;
  for (const auto* button : layout.ShownButtons(id)) ids.push_back(button->id);
  return ids;
}

TEST(MainFrameModel, ToolbarsInOrderWithEveryButton) {
  const auto toolbars = console::Toolbars();
  // Fatal on a mismatch, because the loops below index names and buttons with the same i and would
  // run past their ends if a toolbar were added.
  ASSERT_EQ(toolbars.size(), 4u);
  const std::vector<std::string> names = {"General Toolbar", "Server Toolbar", "Storage Toolbar",
                                          "Messages Toolbar"};
  const std::vector<std::vector<int>> buttons = {{208, 351, 209},
                                                 {217, 249, 258, 252, 254, 419},
                                                 {329, 4927, 4925, 251, 213, 212, 357},
                                                 {206, 231, 211, 207}};
  std::set<int> popups;
  for (std::size_t i = 0; i < toolbars.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(toolbars[i].name, names[i]);
    // The enum value of a toolbar must equal its position in the table. Reordering one without the
    // other breaks this, even when names and buttons still agree.
    EXPECT_EQ(static_cast<std::size_t>(toolbars[i].id), i);
    std::vector<int> ids;
    for (const auto& b : toolbars[i].buttons) {
      ids.push_back(b.id);
      EXPECT_FALSE(LoadResString(b.caption).empty()) << b.id;
      EXPECT_FALSE(LoadResString(b.tooltip).empty()) << b.id;
      if (b.popup) popups.insert(b.id);
      // The popup flag in the table and IsPopupCommand are two sources for one fact, so they are
      // compared for each button, including those that open no popup.
      EXPECT_EQ(b.popup, console::IsPopupCommand(b.id)) << b.id;
    }
    EXPECT_EQ(ids, buttons[i]);
  }
  // A set is used because the order of popup buttons is already covered by the id lists. It
  // catches a button whose flag and IsPopupCommand were both changed together, which the
  // comparison in the loop would accept.
  EXPECT_EQ(popups, (std::set<int>{329, 4925, 252, 206, 357, 258, 419, 211}));
  // 405 is on none of the four toolbars. It is the submenu item inside the popup of 252, and still
  // has to count as a popup command.
  EXPECT_TRUE(console::IsPopupCommand(405));
  EXPECT_EQ(LoadResString(toolbars[0].caption), "General");
  EXPECT_EQ(LoadResString(toolbars[3].caption), "Messages");
  // The groups of the Messages toolbar.
  EXPECT_TRUE(toolbars[3].buttons[0].begins_group);
  EXPECT_TRUE(toolbars[3].buttons[2].begins_group);
  EXPECT_FALSE(toolbars[3].buttons[1].begins_group);
}

TEST(MainFrameModel, IconTableReusesIcons) {
  // Each pair is a command and the icon it uses. Several commands may share one icon, as 4925 and
  // 4927 both take that of 329, and 208 shows that a command can also map to its own number.
  const std::pair<int, int> cases[] = {{258, 217}, {419, 357}, {4925, 329}, {4927, 329},
                                       {400, 200}, {412, 200}, {211, 344},  {208, 208}};
  for (const auto& [command, icon] : cases) EXPECT_EQ(console::IconOf(command), icon) << command;
}

TEST(MainFrameModel, LayoutOfEachMode) {
  struct Case {
    const char* name;
    // Filled by position from five bools. Swapping two members of FrameState would still compile
    // and would silently give the rows another meaning, so the rows must be changed along with it.
    FrameState state;
    // The expected buttons of the two pages that vary most. An empty server list also means that
    // the page itself must be hidden.
    std::vector<int> server, storage;
    bool messages;
    std::uint32_t tooltip;
    int default_button;
  };
  // In these rows the tooltip follows the last flag: 11060 when it is true, 11058 otherwise. The
  // default button follows the first flag: 217 when true, 249 when false. It is set even where
  // that button is not shown, as in the local row, whose server page holds 258, 252, 254 and 419.
  // The last row is neither disconnected nor online, so it loses the server page and keeps 329
  // alone on the storage page.
  const Case cases[] = {
      {"none, server installed", {true, true, false, false, false}, {217, 249}, {329}, false,
       11058, 217},
      {"none, no server", {false, true, false, false, false}, {249}, {329}, false, 11058, 249},
      {"local", {true, false, true, true, true}, {258, 252, 254, 419},
       {4925, 251, 213, 212, 357}, true, 11060, 217},
      {"local, storage not open", {true, false, true, true, false}, {258, 252, 254, 419},
       {4925}, false, 11058, 217},
      {"remote", {false, false, true, false, true}, {258, 252, 254, 419},
       {4927, 251, 213, 212, 357}, true, 11060, 249},
      {"storage folder", {true, false, false, false, true}, {}, {329, 251, 213, 212, 357}, true,
       11060, 217},
      {"remote, session lost", {false, false, false, false, false}, {}, {329}, false, 11058, 249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameLayout layout = MakeFrameLayout(c.state);
    EXPECT_TRUE(layout.PageShown(ToolbarId::kGeneral));
    EXPECT_EQ(ShownIds(layout, ToolbarId::kGeneral), (std::vector<int>{208, 351, 209}));
    // Page visibility is tied to its content here: the storage folder row expects no server button
    // and therefore no server page, rather than an empty bar.
    EXPECT_EQ(layout.PageShown(ToolbarId::kServer), !c.server.empty());
    EXPECT_EQ(ShownIds(layout, ToolbarId::kServer), c.server);
    EXPECT_TRUE(layout.PageShown(ToolbarId::kStorage));
    EXPECT_EQ(ShownIds(layout, ToolbarId::kStorage), c.storage);
    EXPECT_EQ(layout.PageShown(ToolbarId::kMessages), c.messages);
    EXPECT_EQ(ShownIds(layout, ToolbarId::kMessages),
              (c.messages ? std::vector<int>{206, 231, 211} : std::vector<int>{}));
    // 207 belongs to the Messages toolbar in the button table but stays hidden in each of these
    // modes, which is why the list above has three ids and not four.
    EXPECT_FALSE(layout.ButtonShown(207));
    EXPECT_EQ(layout.storage_tooltip, c.tooltip);
    EXPECT_EQ(layout.default_server_button, c.default_button);
  }
}

TEST(MainFrameModel, CollectorPopupFollowsTheQueries) {
  ModeManager manager;
  StubCollector collector;
  Names names;
  struct Case {
    const char* name;
    bool may_control;
    // Results rather than bools, so that a row can hold kFailedQuery for one state while the other
    // is still known.
    console::Result<bool> running, manual;
    std::vector<int> ids;
    const char* state_caption;    // of the start or stop item
    const char* startup_caption;  // of submenu 405
    // Id of the one item inside submenu 405, or 0 for rows in which that submenu is absent. The
    // value is not read when startup_caption is null.
    int startup_item;
  };
  // The items offer the opposite of the present state: running gives 401 to stop, stopped gives
  // 400 to start. A failed query removes just its own item, so an unknown running state still
  // leaves 405, and an unknown start type still leaves 401. Without permission both go, although
  // the queries would succeed, and 402 and 407 remain.
  const Case cases[] = {
      {"running, automatic", true, true, false, {402, 401, 405, 407}, "Stop Syslog Collector",
       "Startup Type: Automatic", 410},
      {"stopped, manual", true, false, true, {402, 400, 405, 407}, "Start Syslog Collector",
       "Startup Type: Manual", 411},
      {"state query failed", true, kFailedQuery, true, {402, 405, 407}, nullptr,
       "Startup Type: Manual", 411},
      {"start type query failed", true, true, kFailedQuery, {402, 401, 407}, "Stop Syslog Collector",
       nullptr, 0},
      {"not allowed to control", false, true, true, {402, 407}, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.may_control = c.may_control;
    collector.running = c.running;
    collector.manual = c.manual;
    const auto items = PopupItems(252, manager, &collector, nullptr, names);
    // Fatal, since the checks below reach into items by position and rely on the list having
    // exactly the expected shape.
    ASSERT_EQ(Ids(items), c.ids);
    EXPECT_EQ(items.front().caption, "Syslog Collector Configuration...");
    EXPECT_EQ(items.back().caption, "Diagnostic Records (Collector)");
    EXPECT_TRUE(items.back().begins_group);
    if (c.state_caption != nullptr) {
      EXPECT_EQ(items[1].caption, c.state_caption);
      EXPECT_TRUE(items[1].begins_group);
    }
    if (c.startup_caption != nullptr) {
      // The submenu is found from the end because the start or stop item before it may be missing:
      // it is at index 2 in {402, 401, 405, 407} but at index 1 in {402, 405, 407}. The last place
      // belongs to 407.
      const PopupItem& startup = items[items.size() - 2];
      EXPECT_EQ(startup.caption, c.startup_caption);
      ASSERT_EQ(startup.submenu.size(), 1u);
      EXPECT_EQ(startup.submenu[0].id, c.startup_item);
      // The caption names the change, not the state: 411 appears when the start type is manual and
      // offers automatic, and 410 the reverse.
      EXPECT_EQ(startup.submenu[0].caption,
                c.startup_item == 411 ? "Switch to Automatic" : "Switch to Manual");
    }
  }
  // Without the collector interface the state items are left out as for a failed query.
  EXPECT_EQ(Ids(PopupItems(252, manager, nullptr, nullptr, names)), (std::vector<int>{402, 407}));
}

TEST(MainFrameModel, ViewSearchPopupListsTwentyPresetsAndKeepsAll) {
  ModeManager manager;
  StubPresets presets;
  Names all;
  // 25 names are more than the popup lists, so the limit of 20 and the full copy in kept can be
  // told apart.
  for (int i = 0; i < 25; ++i) all.push_back("preset " + std::to_string(i));
  presets.names = all;
  // A leftover name from an earlier opening. The comparison with all then shows that the list is
  // replaced and not appended to.
  Names kept = {"old"};
  auto items = PopupItems(206, manager, nullptr, &presets, kept);
  EXPECT_EQ(kept, all);
  // One item to open the view, 20 presets and one closing item: 1 + 20 + 1 = 22. The remaining
  // five presets appear in no item.
  ASSERT_EQ(items.size(), 22u);
  EXPECT_EQ(items[0].id, 404);
  EXPECT_TRUE(items[0].is_default);
  EXPECT_EQ(items[0].caption, "View/Search Messages...");
  EXPECT_EQ(items[0].tooltip, "Open a new tab to view collected messages");
  for (int i = 0; i < 20; ++i) {
    // The id encodes the position of the preset, so 600 + i belongs to kept[i]; item 607, for
    // example, is "preset 7". The names must therefore stay in the same order as the items built
    // from them.
    EXPECT_EQ(items[1 + i].id, 600 + i);
    EXPECT_EQ(items[1 + i].caption, "Preset: preset " + std::to_string(i));
  }
  EXPECT_EQ(items[21].id, 403);
  EXPECT_TRUE(items[21].begins_group);

  // A failed query keeps the names of the last opening and lists no preset.
  presets.names = kFailed;
  items = PopupItems(206, manager, nullptr, &presets, kept);
  EXPECT_EQ(Ids(items), (std::vector<int>{404, 403}));
  EXPECT_EQ(kept, all);
  // An empty list is a list: it replaces the names.
  presets.names = Names{};
  items = PopupItems(206, manager, nullptr, &presets, kept);
  EXPECT_EQ(Ids(items), (std::vector<int>{404, 403}));
  EXPECT_TRUE(kept.empty());
}

TEST(MainFrameModel, PopupsThatFollowTheMode) {
  Names names;
  struct Case {
    const char* name;
    int popup;
    // These follow the order of the bools in each row. There is no column for remote, because it
    // is worked out from online and local when the manager is set up.
    bool local, online, storage_open, readable, server_stopped;
    std::vector<int> ids;
  };
  // Popup 329 offers 203 while storage is closed and 204 once it is open. For 258 the extra item
  // 412 comes first when the manager is local and the server is stopped; the remote row sets
  // server_stopped as well, to show that it has no effect there. In the three report rows 5850
  // goes with open storage and 5849 with being online, while 5854 is in each. The last row asks
  // for a command without a popup and expects an empty list.
  const Case cases[] = {
      {"storage closed", 329, false, false, false, false, false, {203}},
      {"storage folder open", 329, false, false, true, true, false, {204}},
      {"local, server stopped", 258, true, true, false, false, true, {412, 259, 210, 260, 218}},
      {"local, server running", 258, true, true, true, true, false, {259, 210, 260, 218}},
      {"remote, no local server", 258, false, true, false, true, true, {259, 210, 260, 218}},
      {"reports, local", 211, true, true, true, true, false, {5850, 5849, 5854}},
      {"reports, remote", 211, false, true, false, true, false, {5849, 5854}},
      {"reports, storage folder", 211, false, false, true, true, false, {5850, 5854}},
      {"storage", 4925, true, true, true, true, false, {220, 4927, 4926}},
      {"more (storage)", 357, true, true, true, true, false, {358, 360, 361, 362}},
      {"more (server)", 419, true, true, true, true, false, {219, 418}},
      {"not a popup", 208, true, true, true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that stopped_queries starts at zero and no field leaks from the
    // row before. The fields without a column, such as disconnected, keep their defaults.
    ModeManager manager;
    manager.local = c.local;
    // Online but not local means remote. A storage folder row has neither, so it ends up with
    // remote false too.
    manager.remote = c.online && !c.local;
    manager.online = c.online;
    manager.storage_open = c.storage_open;
    manager.readable = c.readable;
    manager.server_stopped = c.server_stopped;
    EXPECT_EQ(Ids(PopupItems(c.popup, manager, nullptr, nullptr, names)), c.ids);
    // The service is asked only in local mode.
    if (c.popup == 258 && !c.local) {
      EXPECT_EQ(manager.stopped_queries, 0);
    }
  }
}

TEST(MainFrameModel, PopupTextsAndGroups) {
  ModeManager manager;
  manager.local = manager.online = manager.storage_open = manager.readable = true;
  // Needed for the start item: without it the server popup would have four items and the positions
  // used below would shift by one.
  manager.server_stopped = true;
  Names names;
  const auto server = PopupItems(258, manager, nullptr, nullptr, names);
  ASSERT_EQ(server.size(), 5u);
  EXPECT_EQ(server[0].caption, "Start Syslog Server");
  // An item may have no tooltip, and it is then left empty instead of repeating the caption.
  EXPECT_TRUE(server[0].tooltip.empty());
  EXPECT_EQ(server[4].caption, "Disconnect");
  EXPECT_EQ(server[4].tooltip, "Disconnect Brindle Manager from the Brindle server.");
  std::vector<bool> groups;
  for (const auto& item : server) groups.push_back(item.begins_group);
  // One flag for each of 412, 259, 210, 260 and 218. A true flag starts a new group, so the start
  // item stands alone, 259 and 210 belong together, and 260 and 218 each open their own group.
  EXPECT_EQ(groups, (std::vector<bool>{false, true, false, true, true}));

  const auto storage = PopupItems(4925, manager, nullptr, nullptr, names);
  ASSERT_EQ(storage.size(), 3u);
  EXPECT_EQ(storage[1].caption, "Storage Settings...");
  EXPECT_EQ(storage[1].tooltip, "Retention limits of the syslog storage.");
  EXPECT_EQ(storage[2].caption, "Test Storage Speed...");
  // Here the tooltip is the caption without its dots, unlike the item above, which has a sentence
  // of its own.
  EXPECT_EQ(storage[2].tooltip, "Test Storage Speed");
  EXPECT_TRUE(storage[2].begins_group);

  const auto reports = PopupItems(211, manager, nullptr, nullptr, names);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].caption, "Generate Report Now...");
  EXPECT_EQ(reports[1].caption, "Show Scheduled Reports");
  EXPECT_EQ(reports[2].caption, "Manage Report Templates...");
  EXPECT_TRUE(reports[2].begins_group);

  // Storage was marked open at the top of the test, so the single item is the one that closes it.
  const auto storage_folder = PopupItems(329, manager, nullptr, nullptr, names);
  ASSERT_EQ(storage_folder.size(), 1u);
  EXPECT_EQ(storage_folder[0].caption, "Close Storage");
  EXPECT_EQ(storage_folder[0].tooltip, "Close the open syslog storage.");
}

}  // namespace
