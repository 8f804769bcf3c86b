// The view layouts shipped in the repository's Installation/ViewLayouts as the console reads
// them beside the real server: every one loads with columns and with filters that compile, the
// default layout comes first (the request dialog picks it while nothing is stored) and has the
// columns a fresh installation shows; and a stored viewer tab without a layout of its own gets
// one (the one it names while it exists, else the default).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Manager/shell/command_rules.h"
#include "Manager/shell/expression_editors.h"
#include "core/core_common.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/report_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ColumnNames(const view::Layout& layout) {
  std::vector<std::string> names;
  for (const view::Layout::Column& column : layout.columns) names.push_back(column.name);
  return names;
}

using InstalledLayoutsTest = brd_test::ManagerLocalTest;

TEST_F(InstalledLayoutsTest, TheShippedLayoutsLoadAndTheDefaultComesFirst) {
  brd_test::InstallShippedItems();
  ASSERT_FALSE(HasFatalFailure());
  IViewLayouts& layouts = impl_;
  auto names = layouts.EnumInstalledViewLayoutNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"Default", "Logins", "Single Line"}));
  ASSERT_FALSE(names->empty());
  EXPECT_EQ(names->front(), console::kDefaultLayoutName);

  for (const std::string& name : *names) {
    SCOPED_TRACE(name);
    auto layout = layouts.LoadInstalledViewLayout(name);
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(layout->name, name);
    EXPECT_FALSE(layout->description.empty());
    ASSERT_FALSE(layout->columns.empty());
    for (const view::Layout::Column& column : layout->columns) {
      EXPECT_FALSE(column.format.empty()) << column.name;
      EXPECT_TRUE(column.resizable) << column.name;
    }
    // A filter that does not compile would colour nothing, hide a section or every message.
    EXPECT_TRUE(layout->filter.filter.empty() || console::ValidateFilter(layout->filter.filter));
    for (const view::Layout::Color& color : layout->colors)
      EXPECT_TRUE(console::ValidateFilter(color.filter)) << color.name << ": " << color.filter;
    for (const view::Layout::DetailsPart& part : layout->details.parts)
      EXPECT_TRUE(part.filter.empty() || console::ValidateFilter(part.filter))
          << part.name << ": " << part.filter;
  }

  auto fallback = layouts.LoadInstalledViewLayout(console::kDefaultLayoutName);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(ColumnNames(*fallback), (std::vector<std::string>{"Received", "Originator",
                                                               "Facility", "Severity",
                                                               "Program", "Message"}));
  EXPECT_TRUE(fallback->filter.filter.empty()) << "the default layout shows every message";
  EXPECT_GE(fallback->colors.size(), 3u);
  std::vector<std::string> sections;
  for (const view::Layout::DetailsPart& part : fallback->details.parts)
    sections.push_back(part.name);
  EXPECT_EQ(sections,
            (std::vector<std::string>{"Message", "Header", "Structured data", "As received"}));
}

TEST_F(InstalledLayoutsTest, AStoredTabWithoutALayoutGetsOne) {
  brd_test::InstallShippedItems();
  ASSERT_FALSE(HasFatalFailure());
  IViewLayouts& layouts = impl_;
  view::Layout mine;
  mine.name = "Mine";
  mine.columns = {{"Text", "{MESSAGE}", 300, true}};
  ASSERT_TRUE(layouts.AddViewLayout(mine));
  view::Layout hollow;
  hollow.name = "Hollow";  // stored by hand or by an older console: no column
  ASSERT_TRUE(layouts.AddViewLayout(hollow));

  view::Layout own;
  own.name = "Own";
  own.columns = {{"Host", "{HOSTNAME}", 120, true}};
  struct Case {
    const char* name;
    std::string layout_name;
    view::Layout carried;
    bool changed;
    std::string shown;  // the layout the tab carries afterwards
  };
  const Case cases[] = {
      {"a tab of an older version, no layout at all", "", {}, true, "Default"},
      {"a tab that carries its columns", "", own, false, "Own"},
      {"a stored layout by name", "Mine", {}, true, "Mine"},
      {"an installed layout by name", "#Logins", {}, true, "Logins"},
      {"a stored layout that was deleted", "Gone", {}, true, "Default"},
      {"an installed layout that is gone", "#Gone", {}, true, "Default"},
      {"a named layout without columns", "Hollow", {}, true, "Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view::Tab tab;
    tab.id = 7;
    tab.name = "View 1";
    tab.layout_name = c.layout_name;
    tab.layout = c.carried;
    EXPECT_EQ(console::GiveTabALayout(tab, layouts), c.changed);
    EXPECT_EQ(tab.layout.name, c.shown);
    EXPECT_TRUE(tab.layout_name.empty()) << "a tab carries its layout";
    EXPECT_FALSE(tab.layout.columns.empty());
    EXPECT_EQ(tab.name, "View 1");
    EXPECT_EQ(tab.id, 7);
  }
}

TEST_F(InstalledLayoutsTest, WithoutTheDefaultLayoutATabStaysAsItIs) {
  // An installation without layouts: nothing to fall back to, nothing invented.
  fs::create_directories(core::GetInstallDir() / "ViewLayouts");
  view::Tab tab;
  tab.layout_name = "Gone";
  EXPECT_FALSE(console::GiveTabALayout(tab, impl_));
  EXPECT_EQ(tab.layout_name, "Gone");
  EXPECT_TRUE(tab.layout.columns.empty());
}

}  // namespace
