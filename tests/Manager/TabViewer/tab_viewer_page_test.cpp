// The page of a viewer tab over a storage viewer that answers from a table of replies: when a
// load goes on under the progress dialog, what Stop keeps, what a timed refresh of a moving
// range keeps and reads, failures that leave the page, the filter row, find, the display order
// and the selection carried across a refill by id.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <date/tz.h>

#include "Manager/TabViewer/tab_viewer_page.h"
#include "tests/Manager/TabViewer/scripted_viewer.h"
#include "tests/support/result_checks.h"

namespace {

using namespace std::chrono_literals;
using brd_test::Ids;
using brd_test::ScriptedViewer;
using brd_test::ViewerReply;

constexpr std::int64_t kUntil = 1'700'000'000'000'000;

// A tab over [0, kUntil): a fixed range resolved in UTC.
view::Tab FixedTab(std::uint32_t max_rows) {
  view::Tab tab;
  tab.max_rows = max_rows;
  tab.range.type = 5;
  tab.range.from = strg::RequestRange::TimePoint{0s};
  tab.range.until = strg::RequestRange::TimePoint{std::chrono::seconds(kUntil / 1'000'000)};
  tab.layout.columns.resize(2);
  return tab;
}

// Counts the calls of the progress dialog and calls the worker until it finishes, or until
// `stop_at` messages were reported (the user's Stop).
struct ScriptedDialog {
  int shown = 0;
  int worker_calls = 0;
  std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max();
  CTabViewerPage::ProgressRunner Runner() {
    return [this](const CTabViewerPage::Worker& worker) {
      ++shown;
      Progress progress;
      while (progress.messages < stop_at) {
        ++worker_calls;
        if (!worker(progress)) break;
      }
    };
  }
};

std::vector<std::int64_t> IdsOf(const CTabViewerPage& page) {
  std::vector<std::int64_t> ids;
  for (const strg::GridMessage& row : page.Rows()) ids.push_back(row.i);
  return ids;
}

const date::time_zone* Utc() { return date::locate_zone("Etc/UTC"); }

TEST(TabViewerPage, FirstReadThatFinishesShowsNoDialog) {
  struct Case {
    const char* name;
    std::vector<ViewerReply> replies;
    bool dialog;
    std::size_t rows;
  };
  const Case cases[] = {
      {"page filled at once", {{Ids(10, 5), 14}}, false, 5},
      {"range searched at once", {{Ids(10, 2), kUntil}}, false, 2},
      {"empty range", {{{}, kUntil}}, false, 0},
      {"more to search", {{Ids(10, 2), 11}, {Ids(20, 3), 22}}, true, 5},
      {"search reaches the end under the dialog", {{{}, 100}, {Ids(200, 1), kUntil}}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedViewer viewer(c.replies);
    CTabViewerPage page(viewer);
    const view::Tab tab = FixedTab(5);
    ASSERT_TRUE(page.ResetPages(tab, Utc()));
    ScriptedDialog dialog;
    const auto changed = page.LoadData(tab, true, dialog.Runner());
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(dialog.shown, c.dialog ? 1 : 0);
    EXPECT_EQ(page.Rows().size(), c.rows);
    EXPECT_EQ(viewer.Unused(), 0u);
  }
}

TEST(TabViewerPage, EachReadGoesOnAfterTheTimeReachedForWhatIsMissing) {
  ScriptedViewer viewer({{Ids(10, 3), 50}, {Ids(60, 4), 99}, {Ids(100, 3), 120}});
  CTabViewerPage page(viewer);
  view::Tab tab = FixedTab(10);
  tab.filter.filter = "severity < 4";
  tab.layout.context.extractor = "x";
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  ScriptedDialog dialog;
  ASSERT_TRUE(page.LoadData(tab, true, dialog.Runner()));
  ASSERT_EQ(viewer.requests.size(), 3u);
  const std::int64_t froms[] = {0, 51, 100};
  const std::uint32_t maxes[] = {10, 7, 3};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(viewer.requests[k].from, froms[k]);
    EXPECT_EQ(viewer.requests[k].max_msgs, maxes[k]);
    EXPECT_EQ(viewer.requests[k].until, kUntil);
    EXPECT_EQ(viewer.requests[k].filter, tab.filter);
    EXPECT_EQ(viewer.requests[k].columns, tab.layout.columns);
    EXPECT_EQ(viewer.requests[k].context, tab.layout.context);
  }
  EXPECT_EQ(page.Rows().size(), 10u);
  EXPECT_EQ(dialog.worker_calls, 2);
}

TEST(TabViewerPage, StopAfter2000Of10000KeepsThe2000) {
  ScriptedViewer viewer;
  for (int k = 0; k < 10; ++k)
    viewer.Add({Ids(1000 * k + 1, 1000), 1000 * k + 1000});
  CTabViewerPage page(viewer);
  const view::Tab tab = FixedTab(10000);
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  ScriptedDialog dialog;
  dialog.stop_at = 2000;
  const auto changed = page.LoadData(tab, true, dialog.Runner());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(page.Rows().size(), 2000u);
  EXPECT_EQ(page.Rows().back().i, 2000);
  EXPECT_EQ(dialog.worker_calls, 1);
  EXPECT_EQ(viewer.Unused(), 8u);
}

TEST(TabViewerPage, ATimedRefreshOfAMovingRangeDropsOldRowsAndAppendsNewOnes) {
  view::Tab tab = FixedTab(100);
  tab.range.type = 3;  // the last 15 minutes
  tab.range.last_num = 15;
  tab.range.last_type = 1;
  const auto now = std::chrono::sys_seconds{std::chrono::seconds(kUntil / 1'000'000)};
  const std::int64_t minute = 60'000'000;
  const std::int64_t start = kUntil - 15 * minute;
  ScriptedViewer viewer({{{start + 1 * minute, start + 5 * minute, start + 10 * minute}, kUntil}});
  CTabViewerPage page(viewer);
  ASSERT_TRUE(page.ResetPages(tab, Utc(), now));
  EXPECT_EQ(page.RangeFrom(), start);
  EXPECT_EQ(page.RangeUntil(), kUntil);
  ASSERT_TRUE(page.LoadData(tab, true, {}));
  page.ApplyRowFilter({});

  // Six minutes later the first two rows are out of the range.
  ASSERT_TRUE(page.ResetPages(tab, Utc(), now + 6min));
  const std::int64_t until2 = kUntil + 6 * minute;
  viewer.Add({{kUntil + 1 * minute, kUntil + 2 * minute}, until2});
  const auto changed = page.LoadData(tab, false, {});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(IdsOf(page), (std::vector<std::int64_t>{start + 10 * minute, kUntil + 1 * minute,
                                                    kUntil + 2 * minute}));
  ASSERT_EQ(viewer.requests.size(), 2u);
  EXPECT_EQ(viewer.requests[1].from, start + 10 * minute + 1);
  EXPECT_EQ(viewer.requests[1].until, until2);
  EXPECT_EQ(viewer.requests[1].max_msgs, 99u);
  // Until the filter is applied again nothing is shown from the new rows.
  EXPECT_EQ(page.ShownCount(), 0u);
}

TEST(TabViewerPage, ATimedRefreshReadsWithoutADialogUntilTheEnd) {
  ScriptedViewer viewer({{Ids(1, 2), kUntil}});
  CTabViewerPage page(viewer);
  const view::Tab tab = FixedTab(10);
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  ASSERT_TRUE(page.LoadData(tab, true, {}));
  viewer.Add({{}, 500});
  viewer.Add({Ids(600, 1), 700});
  viewer.Add({{}, kUntil});
  ScriptedDialog dialog;
  const auto changed = page.LoadData(tab, false, dialog.Runner());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_EQ(IdsOf(page), (std::vector<std::int64_t>{1, 2, 600}));
  EXPECT_EQ(viewer.requests.back().from, 701);
}

TEST(TabViewerPage, AFullPageReadsNothingAndNothingNewChangesNothing) {
  ScriptedViewer viewer({{Ids(1, 3), 3}});
  CTabViewerPage page(viewer);
  view::Tab tab = FixedTab(3);
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  ASSERT_TRUE(page.LoadData(tab, true, {}));
  page.ApplyRowFilter({});
  page.OnSelectionChanged({1}, true);
  page.OnFocusChanged(1, true);

  auto full = page.LoadData(tab, false, {});
  ASSERT_TRUE(full);
  EXPECT_FALSE(*full);
  EXPECT_EQ(viewer.requests.size(), 1u) << "a full page must not read";

  // Room for more, but nothing was dropped and nothing came: no change, the selection stays.
  tab.max_rows = 10;
  viewer.Add({{}, kUntil});
  auto none = page.LoadData(tab, false, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(viewer.requests.size(), 2u);
  EXPECT_EQ(page.ShownCount(), 3u);
  EXPECT_EQ(page.SelectedIds(), (std::set<std::int64_t>{2}));
  EXPECT_EQ(page.FocusedId(), 2);
}

TEST(TabViewerPage, AReadErrorLeavesThePage) {
  const auto broken = boost::system::errc::make_error_code(boost::system::errc::io_error);
  struct Case {
    const char* name;
    bool interactive;
    std::vector<ViewerReply> replies;
  };
  const Case cases[] = {
      {"first read", true, {{{}, 0, broken}}},
      {"under the dialog", true, {{Ids(100, 1), 100}, {{}, 0, broken}}},
      {"timed, first read", false, {{{}, 0, broken}}},
      {"timed, later read", false, {{Ids(100, 1), 100}, {{}, 0, broken}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedViewer viewer({{Ids(1, 2), kUntil}});
    CTabViewerPage page(viewer);
    const view::Tab tab = FixedTab(10);
    ASSERT_TRUE(page.ResetPages(tab, Utc()));
    ASSERT_TRUE(page.LoadData(tab, true, {}));
    page.ApplyRowFilter({});
    for (const ViewerReply& reply : c.replies) viewer.Add(reply);
    ScriptedDialog dialog;
    const auto got = page.LoadData(tab, c.interactive, dialog.Runner());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), broken);
    EXPECT_EQ(IdsOf(page), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(page.ShownCount(), 2u);
  }
}

TEST(TabViewerPage, ABackEndThatStopsAdvancingEndsATimedSearch) {
  ScriptedViewer viewer({{Ids(1, 1), 1}, {{}, 0}});
  CTabViewerPage page(viewer);
  const view::Tab tab = FixedTab(10);
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  const auto got = page.LoadData(tab, false, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(IdsOf(page), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(viewer.requests.size(), 2u);
}

TEST(TabViewerPage, ResetPagesResolvesTheRangeAndStartsOnePage) {
  ScriptedViewer viewer;
  CTabViewerPage page(viewer);
  view::Tab tab = FixedTab(10);
  tab.range.type = 4;
  ASSERT_TRUE(page.ResetPages(tab, nullptr));
  EXPECT_EQ(page.RangeFrom(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(page.RangeUntil(), std::numeric_limits<std::int64_t>::max());
  page.PageStarts().push_back(5);
  tab.range.type = 1;  // today: needs a zone
  EXPECT_EQ(brd_test::ErrorOf(page.ResetPages(tab, nullptr)), brd_test::kInvalid);
  EXPECT_EQ(page.PageStarts().size(), 2u) << "a failed reset changes nothing";
  ASSERT_TRUE(page.ResetPages(tab, Utc()));
  EXPECT_EQ(page.PageStarts(), std::vector<std::int64_t>{page.RangeFrom()});
}

// Three rows with the cells "<id>" and the given texts.
CTabViewerPage& LoadThree(ScriptedViewer& viewer, CTabViewerPage& page,
                          const std::vector<std::string>& texts) {
  view::Tab tab = FixedTab(10);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const auto id = static_cast<std::int64_t>(k + 1);
    ViewerReply reply{{id}, id};
    reply.cells = {texts[k]};
    viewer.Add(reply);
  }
  viewer.Add({{}, kUntil});
  EXPECT_TRUE(page.ResetPages(tab, Utc()));
  ScriptedDialog dialog;
  EXPECT_TRUE(page.LoadData(tab, true, dialog.Runner()));
  page.ApplyRowFilter({});
  return page;
}

TEST(TabViewerPage, FindTriesTheRowsAfterTheFocusedOneAndItLast) {
  ScriptedViewer viewer;
  CTabViewerPage page(viewer);
  LoadThree(viewer, page, {"alpha common", "Beta common", "gamma Common"});
  struct Case {
    const char* name;
    bool up;
    std::string text;
    int column;
    std::optional<std::size_t> focused;
    std::optional<std::size_t> found;
  };
  const Case cases[] = {
      // Down from the second row: the third, the first, the second.
      {"down: the third first", false, "common", -1, 1, 2},
      {"down: then the first", false, "alpha", -1, 1, 0},
      {"down: the focused row last", false, "beta", -1, 1, 1},
      {"up: the first first", true, "common", -1, 1, 0},
      {"up: then the third", true, "gamma", -1, 1, 2},
      {"no focus starts at the first row", false, "common", -1, std::nullopt, 1},
      {"one column only", false, "2", 0, 0, 1},
      {"other column does not match", false, "2", 1, 0, std::nullopt},
      {"nothing matches", false, "delta", -1, 1, std::nullopt},
      {"empty text matches the next row", false, "", -1, 0, 1},
      {"a text longer than every cell", false, "gamma common and more", -1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page.FindRow(c.up, c.text, c.column, c.focused, true), c.found);
  }
}

TEST(TabViewerPage, TheFilterRowIsCaseSensitiveFindIsNot) {
  ScriptedViewer viewer;
  CTabViewerPage page(viewer);
  LoadThree(viewer, page, {"Error in disk", "error in fan", "all fine"});
  page.ApplyRowFilter({"", "Error"});
  ASSERT_EQ(page.ShownCount(), 1u);
  EXPECT_EQ(page.GetRowAt(0, true)->i, 1);
  // Find lowers both sides: the one shown row matches "ERROR" lowered.
  EXPECT_EQ(page.FindRow(false, LowerForFind("ERROR"), -1, std::nullopt, true), 0u);
  // A filter on a cell the rows do not have lets nothing through.
  page.ApplyRowFilter({"", "", "x"});
  EXPECT_EQ(page.ShownCount(), 0u);
  EXPECT_EQ(page.GetRowAt(0, true), nullptr);
  // Hiding the filter row shows every row again.
  page.ApplyRowFilter({});
  EXPECT_EQ(page.ShownCount(), 3u);
}

TEST(TabViewerPage, DescendingPutsTheNewestOnTopForCellsAndFind) {
  ScriptedViewer viewer;
  CTabViewerPage page(viewer);
  LoadThree(viewer, page, {"a x", "b", "c x"});
  EXPECT_EQ(page.GetRowAt(0, false)->i, 3);
  EXPECT_EQ(page.GetRowAt(2, false)->i, 1);
  EXPECT_EQ(page.GetRowAt(3, false), nullptr);
  // Down from the top row (id 3) in descending order: id 2, then id 1 matches "x".
  EXPECT_EQ(page.FindRow(false, "x", -1, 0, false), 2u);
  page.OnFocusChanged(0, false);
  EXPECT_EQ(page.FocusedId(), 3);
}

TEST(TabViewerPage, RefillKeepsSelectionFocusAndTopByIdOrFollowsTheNewest) {
  ScriptedViewer viewer;
  CTabViewerPage page(viewer);
  LoadThree(viewer, page, {"a", "b", "c"});
  // The first refill sees the newest row as new; without autoscroll nothing is chosen.
  auto first = page.PlanRefill(false, true);
  EXPECT_TRUE(first.select.empty());
  EXPECT_FALSE(first.focus);
  page.OnSelectionChanged({0, 2}, true);
  page.OnFocusChanged(2, true);
  page.OnTopRowChanged(1, true);

  // Descending order: ids 3, 2, 1 at rows 0, 1, 2.
  auto kept = page.PlanRefill(false, false);
  EXPECT_EQ(kept.select, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(kept.focus, 0u);
  EXPECT_EQ(kept.top, 1u);
  EXPECT_FALSE(kept.scroll_to_focus);

  // Row 1 filtered away: its id is dropped from the selection; no focus left, so the first
  // selected row takes it.
  page.OnFocusChanged(std::nullopt, true);
  page.OnSelectionChanged({0, 1}, true);
  page.ApplyRowFilter({"", "c"});
  auto filtered = page.PlanRefill(false, true);
  EXPECT_TRUE(filtered.select.empty());
  page.ApplyRowFilter({});
  page.OnSelectionChanged({0}, true);
  auto refocused = page.PlanRefill(true, true);  // nothing newer than id 3: no autoscroll
  EXPECT_EQ(refocused.select, std::vector<std::size_t>{0});
  EXPECT_EQ(refocused.focus, 0u);

  // Autoscroll with a newer row: only the newest is selected and focused.
  viewer.Add({{10}, kUntil});
  ASSERT_TRUE(page.LoadData(FixedTab(10), false, {}));
  page.ApplyRowFilter({});
  auto newest = page.PlanRefill(true, true);
  EXPECT_EQ(newest.select, std::vector<std::size_t>{3});
  EXPECT_EQ(newest.focus, 3u);
  EXPECT_TRUE(newest.scroll_to_focus);
  EXPECT_EQ(page.SelectedIds(), (std::set<std::int64_t>{10}));
  EXPECT_EQ(page.FocusedId(), 10);
}

TEST(LowerForFind, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "Disk ERROR 42", "disk error 42"},
      {"empty", "", ""},
      {"not utf-8 stays", std::string("A\xFF" "B"), std::string("a\xFF" "b")},
      {"cut sequence stays", std::string("X\xC3"), std::string("x\xC3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LowerForFind(c.in), c.out);
  }
  // Whatever the locale does with other letters, the same text lowers the same way.
  EXPECT_EQ(LowerForFind("\xC3\x84rger"), LowerForFind("\xC3\x84rger"));
}

}  // namespace
