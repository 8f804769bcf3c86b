// What the main window's storage-location and viewer-tab commands decide: the change rule of
// the storage location (a table, and the local run around the dialog), and the tabs made from
// the last request and from view presets stored in a real storage index.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/system/errc.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/shell/command_rules.h"
#include "Manager/shell/manager_impl.h"
#include "core/config_file.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using console::Result;

// Each row hands the rule two lookups, and a lookup is either a folder or an error. The rows
// expect folders to match despite a different spelling, errors to match by code, and a folder
// against an error to count as a change in either order.
TEST(StorageLocationChanged, Table) {
  const auto folder = [](const char* p) { return Result<fs::path>(fs::path(p)); };
  const auto error = [](errc::errc_t e) { return Result<fs::path>(errc::make_error_code(e)); };
  struct Case {
    const char* name;
    Result<fs::path> before, after;
    bool changed;
  };
  const Case cases[] = {
      {"same folder", folder("/srv/syslog"), folder("/srv/syslog"), false},
      {"same folder, trailing separator", folder("/srv/syslog/"), folder("/srv/syslog"), false},
      {"same folder, dot element", folder("/srv/./syslog"), folder("/srv/syslog"), false},
      {"other folder", folder("/srv/syslog"), folder("/data/syslog"), true},
      {"folder, then an error", folder("/srv/syslog"), error(errc::no_such_file_or_directory),
       true},
      {"an error, then a folder", error(errc::no_such_file_or_directory), folder("/srv/syslog"),
       true},
      {"the same error twice", error(errc::invalid_argument), error(errc::invalid_argument), false},
      {"two different errors", error(errc::invalid_argument),
       error(errc::no_such_file_or_directory), true},
  };
  // Rows share the one expectation below, so the trace is what tells a failing row from the
  // others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::StorageLocationChanged(c.before, c.after), c.changed);
  }
}

// Which text is composed depends on the message id and the error. An id with HTTP 403 gives the
// id's line, a blank line and the remote-account sentence, plus a recommendation; id 0 with status
// 500 gives the bare error text and no recommendation.
TEST(ComposeCommandError, RefusalByTheServerAndOtherErrors) {
  const console::CommandErrorText refused =
      console::ComposeCommandError(11017, MakeHttpError(403));
  EXPECT_EQ(refused.message,
            "Failed to stop Brindle Collector.\r\n\r\nYour remote account is not allowed to start "
            "or stop the Syslog Collector or change its startup type.");
  EXPECT_EQ(refused.recommendations,
            std::vector<std::string>{"Ask a user in the Administrators group to perform this action."});
  // Without a message text, and another status: the error's own text.
  const console::CommandErrorText failed =
      console::ComposeCommandError(0, MakeHttpError(500));
  EXPECT_EQ(failed.message, MakeHttpError(500).message());
  EXPECT_TRUE(failed.recommendations.empty());
  // 403 of another category is not the server's refusal.
  const auto denied = errc::make_error_code(errc::permission_denied);
  // A local permission error keeps the id's line but is followed by the error's own text, so the
  // remote-account sentence must not appear for it.
  EXPECT_EQ(console::ComposeCommandError(11016, denied).message,
            "Failed to start Brindle Collector.\r\n\r\n" + denied.message());
}

// A ManagerImpl that was never attached is not in local mode. The run must then return false
// without calling the dialog callback, which the flag proves; the return value alone could also
// mean a dialog that changed nothing.
TEST(StorageLocationChange, OutsideLocalModeNothingRuns) {
  ManagerImpl impl;  // no connection
  bool ran = false;
  EXPECT_FALSE(console::RunStorageLocationChange(impl, impl, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

class StorageLocationLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The configuration is saved before the attach so that local mode starts with a known
    // location. The attach result is dropped because opening the storage may fail while local mode
    // still holds, and the mode is the one thing these tests need; the assertion after it checks
    // that.
    ASSERT_TRUE(core::SaveStorageConfig(brd_test::TestRoot() / "storage-a"));
    (void)impl_.AttachLocal();
    ASSERT_TRUE(static_cast<IManager&>(impl_).IsLocal());
  }
  // Detach comes before the base TearDown so that the connection ends while the fixture's data
  // root is still in place.
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }
  ManagerImpl impl_;
};

// Three outcomes are run in sequence on one connection, and each run starts from the location the
// previous one left behind, so the order of the steps matters.
TEST_F(StorageLocationLocalTest, ADialogThatMovesTheStorageIsAChange) {
  bool ran = false;
  // An empty dialog leaves the same folder before and after: false is returned although the
  // callback ran.
  EXPECT_FALSE(console::RunStorageLocationChange(impl_, impl_, [&] { ran = true; }));
  EXPECT_TRUE(ran) << "the dialog runs in local mode";
  EXPECT_TRUE(console::RunStorageLocationChange(impl_, impl_, [&] {
    // A failed ASSERT in here leaves only the lambda, not the test; the outer expectation would
    // then fail as well, since the location stayed the same.
    ASSERT_TRUE(static_cast<IServer&>(impl_).SetStorageDir(brd_test::TestRoot() / "storage-b"));
  }));
  // Failing before and after with the same error (no configuration at all): no change.
  EXPECT_TRUE(console::RunStorageLocationChange(impl_, impl_, [&] {
    // Before this run the location is a folder and afterwards it is an error, so removing the file
    // counts as a change itself. The next run relies on the file still being gone.
    fs::remove(brd_test::DataDir() / "storage" / "config" / "storage.config.json");
  }));
  EXPECT_FALSE(console::RunStorageLocationChange(impl_, impl_, [] {}));
}

// The presets as the View/Search popup finds them; the console reads stored presets only once
// their reader exists, so the store here is a map of the presets by name.
class PresetStore final : public IViewPresets {
 public:
  bool GetViewPresetAccess() override { return true; }
  // Adding a name that exists replaces the stored preset without an error. EditViewPreset forwards
  // here, so editing an unknown name adds it.
  Result<void> AddViewPreset(const view::Preset& preset) override {
    presets_[preset.name] = preset;
    return {};
  }
  Result<void> EditViewPreset(const view::Preset& preset) override { return AddViewPreset(preset); }
  // Erasing a name that is not stored changes nothing and still succeeds.
  Result<void> DeleteViewPreset(const std::string& name) override {
    presets_.erase(name);
    return {};
  }
  Result<console::Counter> LoadViewPresets(console::Counter, std::vector<view::Preset>&) override {
    return errc::make_error_code(errc::invalid_argument);
  }
  // Names come out in the map's sorted order, not in the order they were added.
  Result<console::Names> EnumViewPresetNames() override {
    console::Names names;
    for (const auto& [name, preset] : presets_) names.push_back(name);
    return names;
  }
  // A missing name is an error rather than an empty preset; the test of a deleted preset depends
  // on this.
  Result<view::Preset> LoadViewPreset(const std::string& name) override {
    auto it = presets_.find(name);
    if (it == presets_.end()) return errc::make_error_code(errc::no_such_file_or_directory);
    return it->second;
  }

 private:
  std::map<std::string, view::Preset> presets_;
};

// Viewer tabs of a storage folder opened for viewing (the last request is the console's own
// file); the open tabs' captions come from the list the test keeps, as they would from the main
// window.
class ViewTabCompositionTest : public brd_test::DataRootTest {
 protected:
  // The storage must exist before it can be attached. No last request is saved here, so each test
  // decides whether there is one.
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = brd_test::ProgramDataDir() / "storage";
    ASSERT_TRUE(strg::CreateStorage(storage_, "UTC"));
    ASSERT_TRUE(impl_.AttachStorageFolder(storage_));
    console::ShellHooks hooks;
    // The hook captures the fixture and reads the list at each call, so a caption pushed later in
    // a test counts from the next composed tab on.
    hooks.tab_captions = [this] { return captions_; };
    impl_.SetHooks(std::move(hooks));
  }
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }
  // Layout, row limit, order and description differ from those of the last request in the
  // preset-tab test, so each expectation there shows which source won.
  view::Preset MakePreset(const std::string& name) {
    view::Preset p;
    p.name = name;
    p.description = "preset's own description";
    p.range.type = 3;
    p.filter.filter = "Sev<=3";
    p.layout = "Compact";
    p.max_rows = 500;
    p.ascending = false;
    p.autoscroll = true;
    p.auto_refresh = 30;
    return p;
  }

  fs::path storage_;
  // Declared before impl_, so it is destroyed after it and the hook held there does not outlive
  // the list.
  std::vector<std::string> captions_;
  ManagerImpl impl_;
  PresetStore presets_;
};

// A preset tab is the last request overlaid with the preset: range, filter, row limit and order
// come from the preset, as does a layout that is set, while the description stays the request's.
// The name is the preset's plus a number.
TEST_F(ViewTabCompositionTest, PresetTabsTakeThePresetOverTheLastRequest) {
  IViewPresets& presets = presets_;
  IViewTabs& tabs = impl_;
  ASSERT_TRUE(presets.AddViewPreset(MakePreset("Errors")));
  view::Preset no_layout = MakePreset("Plain");
  no_layout.layout.clear();
  ASSERT_TRUE(presets.AddViewPreset(no_layout));

  view::Tab last;
  last.description = "last request's description";
  last.layout_name = "Wide";
  last.max_rows = 2000;
  last.ascending = true;
  tabs.SaveLastRequest(last);
  // Checked first, because the description and "Wide" expectations below mean nothing unless the
  // request was really stored.
  ASSERT_TRUE(tabs.LoadLastRequest()) << "the last request is kept";

  const std::vector<std::string> names = {"Errors", "Plain"};
  console::PresetTab first = console::ComposePresetTab(tabs, presets, names, 0);
  ASSERT_FALSE(first.error) << first.error.message();
  ASSERT_TRUE(first.tab);
  EXPECT_EQ(first.tab->name, "Errors 1");
  EXPECT_EQ(first.tab->description, "last request's description");
  EXPECT_EQ(first.tab->range.type, 3);
  EXPECT_EQ(first.tab->filter.filter, "Sev<=3");
  EXPECT_EQ(first.tab->layout_name, "Compact");
  EXPECT_EQ(first.tab->max_rows, 500u);
  EXPECT_FALSE(first.tab->ascending);
  EXPECT_TRUE(first.tab->autoscroll);
  EXPECT_EQ(first.tab->auto_refresh, 30);

  // The same preset again, with the first tab open: another name.
  captions_.push_back(first.tab->name);
  // "Errors 1" is now among the captions, so the same index moves on to the next number and gives
  // "Errors 2".
  console::PresetTab second = console::ComposePresetTab(tabs, presets, names, 0);
  ASSERT_TRUE(second.tab);
  EXPECT_EQ(second.tab->name, "Errors 2");

  // A preset without a layout keeps the request's.
  console::PresetTab plain = console::ComposePresetTab(tabs, presets, names, 1);
  ASSERT_TRUE(plain.tab);
  EXPECT_EQ(plain.tab->layout_name, "Wide");
  EXPECT_EQ(plain.tab->name, "Plain 1");
}

TEST_F(ViewTabCompositionTest, IndexOutsideTheListOrAMissingPreset) {
  IViewPresets& presets = presets_;
  IViewTabs& tabs = impl_;
  ASSERT_TRUE(presets.AddViewPreset(MakePreset("Errors")));
  const std::vector<std::string> names = {"Errors"};
  // The list has one name, so index 0 alone is valid. Below, at and far past the ends the answer
  // is neither tab nor error, which keeps it distinct from a preset that fails to load.
  for (int index : {-1, 1, 19}) {
    SCOPED_TRACE(index);
    console::PresetTab nothing = console::ComposePresetTab(tabs, presets, names, index);
    EXPECT_FALSE(nothing.tab);
    EXPECT_FALSE(nothing.error);
  }
  EXPECT_FALSE(console::ComposePresetTab(tabs, presets, {}, 0).tab);
  // Deleted since the popup opened: the load's error, no tab.
  console::PresetTab gone = console::ComposePresetTab(tabs, presets, {"Deleted"}, 0);
  EXPECT_FALSE(gone.tab);
  EXPECT_TRUE(gone.error);
}

TEST_F(ViewTabCompositionTest, NewTabStartsFromTheLastRequestOrTheDefault) {
  IViewTabs& tabs = impl_;
  view::Tab fresh = console::ComposeNewViewTab(tabs);
  view::Tab expected;
  // The name is generated, so it is copied into the expected tab; the comparison then covers the
  // remaining fields against a default Tab.
  expected.name = fresh.name;
  EXPECT_EQ(fresh, expected) << "a default tab without a stored request";
  EXPECT_FALSE(fresh.name.empty());

  view::Tab last;
  last.description = "kept";
  last.filter.filter = "Fac=4";
  tabs.SaveLastRequest(last);
  // Listing the first name as open forces the next tab to take another one, which the last
  // expectation checks. The request's own name is left unset.
  captions_.push_back(fresh.name);
  view::Tab from_last = console::ComposeNewViewTab(tabs);
  EXPECT_EQ(from_last.description, "kept");
  EXPECT_EQ(from_last.filter.filter, "Fac=4");
  EXPECT_NE(from_last.name, fresh.name);
}

}  // namespace
