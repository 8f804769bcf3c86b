// The time range rows in a real grid under Xvfb: the mode list without the day modes, which
// rows each mode shows, From and Until keeping their order, the shift buttons and menu, the
// recent period's buttons and unit list, a day picked in the calendar, and the rows as the
// user sees them.

#include "Manager/app/grid/range_items.h"

#include <chrono>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/month_cal.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/time_range.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/wx_test.h"

namespace {

using time_range::CivilDateTime;

// The day comes last and defaults to 15, so most calls give just a time, while Dec15(13, 30, 0,
// 14) is 14 December at 13:30:00. Despite the name, the result need not be the 15th.
CivilDateTime Dec15(int hour, int minute, int second = 0, unsigned day = 15) {
  return CivilDateTime::Make(2026, 12, day, hour, minute, second);
}

// Dereferences the conversion result without checking it, so pass a date and time that exists.
std::chrono::local_seconds LocalOf(const CivilDateTime& value) { return *value.ToLocal(); }

// Tests the row's own hidden flag, which is what a mode change is expected to flip. It says
// nothing about whether the row is scrolled into view.
bool Shown(const wxPGProperty* row) { return !row->HasFlag(wxPG_PROP_HIDDEN); }

// A dialog with one grid holding a range row, as the report request dialog has it.
class RangeGridWindow {
 public:
  // With omit_day_modes the mode list has three entries, without it five. The range row is
  // appended before Initialize runs, so it already belongs to a grid by then, and the dialog is
  // laid out before the splitter is placed and the window shown.
  explicit RangeGridWindow(bool omit_day_modes) {
    dialog_ = new wxDialog(nullptr, wxID_ANY, "Request", wxDefaultPosition, wxSize(640, 420),
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    manager_ = new CPGGridManager(dialog_, wxID_ANY);
    SetUpPropertyGrid(*manager_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(manager_, 1, wxEXPAND);
    dialog_->SetSizer(sizer);
    range_ = new CPGCRange("Request", "range", omit_day_modes);
    Grid().Append(range_);
    range_->Initialize();
    dialog_->Layout();
    Grid().SetSplitterLeft(true);
    dialog_->Show();
  }
  // Destroying the dialog takes its child grid and the appended rows with it, so pointers and
  // references a test got from Range() must not be used after the window object goes out of scope.
  ~RangeGridWindow() { dialog_->Destroy(); }

  wxDialog& Window() { return *dialog_; }
  CPGGrid& Grid() { return *manager_->Grid(); }
  CPGCRange& Range() { return *range_; }

  // Types `text` into the row's editor box as the user does and confirms it.
  void Type(wxPGProperty& row, const wxString& text) {
    // Selecting with focus makes the grid create the editor control that the next line fetches. A
    // row without an editor fails the assertion, which leaves this helper but not the calling
    // test.
    Grid().SelectProperty(&row, true);
    wxWindow* control = Grid().GetEditorControl();
    ASSERT_NE(control, nullptr);
    // SetValue, unlike ChangeValue, sends a text event, as typing would. Rows may have a plain
    // text box or a combo box as their editor, so both are tried.
    if (auto* box = wxDynamicCast(control, wxTextCtrl)) box->SetValue(text);
    else if (auto* combo = wxDynamicCast(control, wxComboCtrl)) combo->SetValue(text);
    else FAIL() << "no text in the editor of " << row.GetName();
    Grid().CommitChangesFromEditor();
  }
  // Picks the mode entry `type` as the user does.
  void PickMode(int type) {
    CPGCRange::ModeItem* mode = range_->GetModeItem();
    // Looks up the list position by mode value, because the two differ once the day modes are left
    // out. A mode that the list lacks gives a negative index and fails here, before GetValue could
    // be called with it.
    const int index = mode->GetChoices().Index(type);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Grid().OfferChange(*mode, wxVariant(static_cast<long>(
                                              mode->GetChoices().GetValue(index)))));
  }

 private:
  // Plain pointers without ownership: the dialog is released through Destroy, the grid manager is
  // its child window, and the range row belongs to the grid once appended.
  wxDialog* dialog_;
  CPGGridManager* manager_;
  CPGCRange* range_;
};

// Sets the type and both ends and leaves the recent count and unit at their defaults.
strg::RequestRange CustomRange(const CivilDateTime& from, const CivilDateTime& until) {
  strg::RequestRange range;
  range.type = time_range::kCustom;
  range.from = LocalOf(from);
  range.until = LocalOf(until);
  return range;
}

class RangeItemsTest : public brd_test::ConsoleSessionTest {};

TEST_F(RangeItemsTest, ModesShowTheirRowsAndTheCaptionFollows) {
  Start();
  RangeGridWindow window(true);
  CPGCRange& range = window.Range();
  std::vector<std::string> labels;
  const wxPGChoices& choices = range.GetModeItem()->GetChoices();
  for (unsigned i = 0; i < choices.GetCount(); ++i) labels.push_back(FromWx(choices.GetLabel(i)));
  EXPECT_EQ(labels, (std::vector<std::string>{"RECENT", "ENTIRE STORAGE", "CUSTOM RANGE"}));
  EXPECT_FALSE(Shown(range.GetRecentItem()));
  EXPECT_FALSE(Shown(range.GetFromItem()));

  strg::RequestRange recent;
  recent.type = time_range::kRecent;
  // The second argument stands in for the current time, which keeps the expected dates fixed. The
  // request carries no ends, so they become 9:37:20 to 10:37:20, although these rows stay hidden
  // in this mode.
  range.SetRange(recent, LocalOf(Dec15(10, 37, 20)));
  EXPECT_TRUE(Shown(range.GetRecentItem()));
  EXPECT_FALSE(Shown(range.GetFromItem()));
  EXPECT_FALSE(Shown(range.GetUntilItem()));
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: Last 1 hour");
  EXPECT_EQ(FromWx(range.GetValueAsString()), "Last 1 hour");
  EXPECT_TRUE(range.GetRowButtons().empty());

  // Open ends were shown as the hour before now: custom shows them.
  window.PickMode(time_range::kCustom);
  EXPECT_FALSE(Shown(range.GetRecentItem()));
  EXPECT_TRUE(Shown(range.GetFromItem()));
  EXPECT_TRUE(Shown(range.GetUntilItem()));
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: CUSTOM RANGE: 1 hour");
  EXPECT_EQ(range.GetRowButtons().size(), 3u);
  // Reading the range back must keep the 20 seconds, even though the date rows display hours and
  // minutes without them.
  const strg::RequestRange back = range.GetRange();
  EXPECT_EQ(back.type, time_range::kCustom);
  EXPECT_EQ(back.from, LocalOf(Dec15(9, 37, 20)));
  EXPECT_EQ(back.until, LocalOf(Dec15(10, 37, 20)));

  window.PickMode(time_range::kEntireStorage);
  EXPECT_FALSE(Shown(range.GetFromItem()));
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: ENTIRE STORAGE");
  EXPECT_TRUE(range.GetRowButtons().empty());
  // The custom dates are remembered with any mode.
  EXPECT_EQ(range.GetRange().from, LocalOf(Dec15(9, 37, 20)));

  // A day mode that this list lacks round-trips unchanged.
  range.SetRange(strg::RequestRange{}, LocalOf(Dec15(10, 37, 20)));
  // A default-built request has the type kToday, which is one of the modes left out of this
  // window's list.
  EXPECT_EQ(range.GetRange().type, time_range::kToday);
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: TODAY (1 day)");
}

TEST_F(RangeItemsTest, FromAndUntilKeepTheirOrder) {
  Start();
  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  EXPECT_EQ(range.GetModeItem()->GetChoices().GetCount(), 5u);
  range.SetRange(CustomRange(Dec15(10, 0), Dec15(12, 0)), LocalOf(Dec15(10, 37, 20)));
  // The displayed text starts with a space and has no seconds.
  EXPECT_EQ(FromWx(range.GetFromItem()->GetValueAsString()), " 2026/12/15 10:00");

  // From typed after Until moves Until onto it.
  window.Type(*range.GetFromItem(), "2026/12/15 13:30");
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(13, 30));
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(13, 30));
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: ZERO-LENGTH TIME RANGE");

  // Until stepped a day back moves From back with it.
  range.GetUntilItem()->OnInplaceButtonDown(time_range::kDayBack);
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(13, 30, 0, 14));
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(13, 30, 0, 14));

  // A date alone means midnight; text that is no date keeps the value.
  window.Type(*range.GetUntilItem(), "2026/12/16");
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(0, 0, 0, 16));
  window.Type(*range.GetUntilItem(), "next tuesday-ish");
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(0, 0, 0, 16));
  EXPECT_EQ(FromWx(range.GetUntilItem()->GetValueAsString()), " 2026/12/16 00:00");
  // From is still 14 December 13:30 and Until is 16 December 00:00, hence 1 day 10 hours 30 min.
  // The rejected text changed neither end.
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: CUSTOM RANGE: 1 day 10 hours 30 min");

  // The step buttons keep the seconds they do not clear.
  range.SetRange(CustomRange(Dec15(10, 37, 20), Dec15(23, 0)), LocalOf(Dec15(10, 0)));
  // The step goes to the next five-minute mark instead of adding five minutes: 10:37:20 becomes
  // 10:40:00, not 10:42:20.
  range.GetFromItem()->OnInplaceButtonDown(time_range::kFiveMinutesForward);
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(10, 40));
  range.GetFromItem()->OnInplaceButtonDown(time_range::kStartOfDay);
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(0, 0));
}

TEST_F(RangeItemsTest, ShiftButtonsAndMenuMoveBothEnds) {
  Start();
  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  range.SetRange(CustomRange(Dec15(10, 0), Dec15(12, 0)), LocalOf(Dec15(10, 37, 20)));

  const std::vector<RowButton> buttons = range.GetRowButtons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].caption, "  \u21da  ");
  // The arrow buttons shift by the range's own length. This one is two hours long, so 10:00-12:00
  // becomes 8:00-10:00, ending where the old range began.
  range.OnInplaceButtonDown(buttons[0].id);
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(8, 0));
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(10, 0));
  // The first press brings back 10:00-12:00, the second goes one length further to 12:00-14:00.
  range.OnInplaceButtonDown(buttons[1].id);
  range.OnInplaceButtonDown(buttons[1].id);
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(12, 0));
  EXPECT_EQ(range.GetUntilItem()->GetDate(), Dec15(14, 0));

  // The menu offers the amounts under their commands; "15 Minutes" into the future.
  std::unique_ptr<wxMenu> menu = range.CreateShiftMenu();
  // The two top-level items are the past and future submenus. FindItem also searches submenus, so
  // the amounts can be looked up by command id from the top menu.
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  EXPECT_EQ(FromWx(menu->FindItemByPosition(0)->GetItemLabelText()),
            "\u21fa Shift Range into Past");
  wxMenuItem* fifteen = menu->FindItem(2079);
  ASSERT_NE(fifteen, nullptr);
  EXPECT_EQ(FromWx(fifteen->GetItemLabelText()), "15 Minutes");
  EXPECT_EQ(menu->FindItem(2068), nullptr);
  // The menu owns the item, so its id has to be read while the menu is alive. Both ends move by 15
  // minutes and the length stays two hours.
  range.ApplyShiftCommand(fifteen->GetId());
  EXPECT_EQ(range.GetRange().from, LocalOf(Dec15(12, 15)));
  EXPECT_EQ(range.GetRange().until, LocalOf(Dec15(14, 15)));
  range.ApplyShiftCommand(2072);  // 1 day into the past
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(12, 15, 0, 14));

  // A zero-length range stays.
  range.SetRange(CustomRange(Dec15(10, 0), Dec15(10, 0)), LocalOf(Dec15(10, 0)));
  // A shift by the range's own length is a shift by nothing here, so both ends remain at 10:00.
  range.OnInplaceButtonDown(time_range::kShiftBackButton);
  EXPECT_EQ(range.GetFromItem()->GetDate(), Dec15(10, 0));
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: ZERO-LENGTH TIME RANGE");
}

TEST_F(RangeItemsTest, RecentCountStaysWithinItsBounds) {
  Start();
  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  strg::RequestRange recent;
  recent.type = time_range::kRecent;
  recent.last_type = time_range::kMinutes;
  range.SetRange(recent, LocalOf(Dec15(10, 0)));
  CPGCRange::RecentItem& last = *range.GetRecentItem();
  EXPECT_EQ(FromWx(last.GetValueAsString()), "1 min");

  // The count is already 1, the lower bound, so minus leaves it there instead of reaching zero.
  last.OnInplaceButtonDown(time_range::kRecentMinusButton);
  EXPECT_EQ(last.GetPeriod().count, 1);
  last.OnInplaceButtonDown(time_range::kRecentPlusButton);
  EXPECT_EQ(FromWx(last.GetValueAsString()), "2 minutes");
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: Last 2 minutes");

  // A typed count above the upper bound is cut to 999 rather than rejected, and plus then has no
  // further effect.
  window.Type(last, "1000");
  EXPECT_EQ(last.GetPeriod().count, 999);
  last.OnInplaceButtonDown(time_range::kRecentPlusButton);
  EXPECT_EQ(last.GetPeriod().count, 999);
  EXPECT_EQ(range.GetRange().last_num, 999u);

  // When the text starts with a number, the number is taken and the unit word ignored: the period
  // becomes 7 minutes, not 7 days.
  window.Type(last, "7 days");
  EXPECT_EQ(last.GetPeriod(), (time_range::RecentPeriod{time_range::kMinutes, 7}));
  // A unit entry without a number changes the unit and keeps the count, turning 7 minutes into 7
  // days.
  window.Type(last, "day(s)");
  EXPECT_EQ(FromWx(last.GetValueAsString()), "7 days");
  // Text with neither a number nor a known unit resets the count to 1 and keeps the unit, so 7
  // days becomes 1 day.
  window.Type(last, "abc");
  EXPECT_EQ(FromWx(last.GetValueAsString()), "1 day");
  EXPECT_EQ(FromWx(range.GetCaptionText()), "Request: Last 1 day");
  // Text set from outside only shows the period again.
  last.SetValue("whatever");
  EXPECT_EQ(FromWx(last.GetValueAsString()), "1 day");
}

TEST_F(RangeItemsTest, CalendarDayKeepsTheTimeOfDay) {
  Start();
  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  range.SetRange(CustomRange(Dec15(10, 37, 20), Dec15(23, 0)), LocalOf(Dec15(10, 0)));
  CPGCRange::DateItem& from = *range.GetFromItem();
  // The area is in screen coordinates, hence the window's screen position as its base.
  const wxRect area(window.Window().GetScreenPosition() + wxPoint(40, 60), wxSize(200, 22));
  CPGInplaceMonthCal* calendar = CPGInplaceMonthCal::Open(&window.Grid(), from, area);
  EXPECT_EQ(calendar->Calendar()->GetDate().GetDay(), 15);
  calendar->Calendar()->SetDate(wxDateTime(2, wxDateTime::Dec, 2026));
  // Setting the date merely moves the calendar's selection. The hand-made Enter key event is what
  // confirms it and writes the day into the row.
  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(calendar->Calendar());
  calendar->Calendar()->ProcessWindowEvent(enter);
  // Just the day changes, from 15 to 2; the 10:37:20 comes from the old value.
  EXPECT_EQ(from.GetDate(), Dec15(10, 37, 20, 2));
  EXPECT_EQ(range.GetRange().from, LocalOf(Dec15(10, 37, 20, 2)));
  // Lets events queued while the first calendar closed run before a second one is opened.
  wxTheApp->ProcessPendingEvents();

  // The row's drop-down opens the calendar under its value cell.
  CPGGrid& grid = window.Grid();
  from.OnInplaceButtonDown(CPGIDateTime::kCalendarButton);
  CPGInplaceMonthCal* opened = nullptr;
  for (wxWindow* child : grid.GetChildren()) {
    // The first calendar may still be among the grid's children, so the search accepts a visible
    // one only.
    if (auto* found = dynamic_cast<CPGInplaceMonthCal*>(child); found && found->IsShown())
      opened = found;
  }
  ASSERT_NE(opened, nullptr);
  const wxRect row = grid.GetPropertyRect(&from, &from);
  // The row rectangle is in the grid's scrolled content coordinates. CalcScrolledPosition turns
  // the point into window coordinates and ClientToScreen into screen ones, comparable with the
  // popup's position.
  const wxPoint cell = grid.ClientToScreen(grid.CalcScrolledPosition(
      wxPoint(grid.GetSplitterPosition(), row.GetBottom())));
  EXPECT_EQ(opened->GetScreenPosition().x, cell.x);
  // The left edge must match the value column exactly, while the vertical check just demands a
  // popup starting below the row's top edge.
  EXPECT_GT(opened->GetScreenPosition().y, cell.y - row.height);
  EXPECT_EQ(opened->Calendar()->GetDate().GetDay(), 2);
  opened->Calendar()->SetDate(wxDateTime(20, wxDateTime::Dec, 2026));
  opened->Apply(false);
  // The 20th lies after Until on the 15th, yet From must keep the picked day and its time.
  EXPECT_EQ(from.GetDate(), Dec15(10, 37, 20, 20));
  wxTheApp->ProcessPendingEvents();
}

TEST_F(RangeItemsTest, OpenEndsFollowTheRemoteServersClock) {
  // India's time is never the test machine's (which runs on UTC or its own zone, not +5:30).
  StartApiServer("", R"(,"timezone":"Asia/Kolkata")");
  // A fatal assertion inside a helper ends that helper alone, so the test has to check for it and
  // stop by itself.
  ASSERT_FALSE(HasFatalFailure());
  api_started_ = true;
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const date::time_zone* kolkata = brd_test::Manager().GetTimeZone();
  ASSERT_NE(kolkata, nullptr);
  ASSERT_EQ(std::string(kolkata->name()), "Asia/Kolkata");

  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  const auto before = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now());
  // No time is passed, so the row reads the clock itself. The readings before and after bracket
  // that moment, which avoids depending on the exact second.
  range.SetRange(strg::RequestRange{});
  const auto after = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now());
  const strg::RequestRange shown = range.GetRange();
  // Both bounds are converted to the server's zone: at 10:00 UTC, Until should show 15:30 and From
  // 14:30. Using the test machine's local time would fall outside them.
  EXPECT_GE(shown.until, time_range::SessionLocalNow(kolkata, before));
  EXPECT_LE(shown.until, time_range::SessionLocalNow(kolkata, after));
  EXPECT_EQ(shown.until - shown.from, std::chrono::hours(1));
}

TEST_F(RangeItemsTest, RowsAsTheUserSeesThem) {
  Start();
  RangeGridWindow window(false);
  CPGCRange& range = window.Range();
  range.SetRange(CustomRange(Dec15(10, 0), Dec15(12, 0)), LocalOf(Dec15(10, 0)));
  // Selects the From row without giving it focus, so the picture includes a selected row.
  window.Grid().SelectProperty(range.GetFromItem(), false);
  const std::filesystem::path shot = brd_test::DrawnScreenshot(window.Window(), "range_items");
  ASSERT_FALSE(shot.empty());
  // Checks that something was drawn, not what it looks like; the saved picture is there for a
  // person to judge.
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
}

}  // namespace
