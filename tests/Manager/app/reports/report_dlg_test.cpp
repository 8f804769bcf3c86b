// The report request dialog and the small dialog pieces under Xvfb: the anchors of a resizable
// dialog, the caret-reporting text box, the date and time dialog, and CReportDlg's modes, rows,
// template list, checks, cancelling and screenshots.

#include "Manager/app/reports/report_dlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/edit_with_cursor_callback.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/report_request_rules.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

// Looks at the row's own hidden flag only. A row inside a collapsed parent still counts as shown,
// so the tests use IsVisible where the parents matter. A null row is not shown.
bool RowShown(const wxPGProperty* row) { return row != nullptr && !row->HasFlag(wxPG_PROP_HIDDEN); }
// Needs an existing row: unlike RowShown it does not check for null.
bool RowEditable(const wxPGProperty* row) { return !row->HasFlag(wxPG_PROP_READONLY); }

// The template listings a dialog would get from a session.
class TemplatesStandIn final : public IReportTemplates {
 public:
  console::Names stored;
  console::Names installed;
  // Makes the stored listing fail while the installed one still works, so the two sources can be
  // tested apart.
  bool fail_stored = false;

  bool GetReportTemplateAccess() override { return true; }
  console::Result<void> AddReportTemplate(const report::Template&) override { return {}; }
  console::Result<void> EditReportTemplate(const report::Template&) override { return {}; }
  console::Result<void> DeleteReportTemplate(const std::string&) override { return {}; }
  console::Result<report::Template> LoadReportTemplate(const std::string&) override {
    return report::Template{};
  }
  console::Result<console::Counter> LoadReportTemplates(console::Counter known,
                                                        std::vector<report::Template>&) override {
    // Handing back the caller's own counter reports no change, and the vector is left as it was.
    return known;
  }
  console::Result<console::Names> EnumReportTemplateNames() override {
    // The number only has to make an error; the dialog code under test is expected to treat the
    // listing as failed.
    if (fail_stored) return boost::system::error_code(5, boost::system::generic_category());
    return stored;
  }
  console::Result<console::Names> EnumInstalledReportTemplateNames() override { return installed; }
  console::Result<report::Template> LoadInstalledReportTemplate(const std::string&) override {
    return report::Template{};
  }
};

class ReportDlgTest : public brd_test::DataRootTest {};

TEST_F(ReportDlgTest, AnchorsMoveAndStretchWithTheDialog) {
  auto* dlg = new wxDialog(nullptr, wxID_ANY, "Anchors", wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  dlg->SetClientSize(300, 200);
  auto* button = new wxButton(dlg, 3032, "OK", wxPoint(200, 160), wxSize(80, 30));
  auto* list = new wxListBox(dlg, 1202, wxPoint(10, 10), wxSize(280, 140));
  auto* frame = new wxButton(dlg, 1203, "frame", wxPoint(10, 160), wxSize(100, 30));
  // Created once the controls stand at their places in the 300 by 200 dialog, the state that later
  // sizes are measured against.
  CResizeAnchors anchors(*dlg);
  // The four numbers are percentages of the dialog's growth: move right, move down, widen,
  // heighten.
  EXPECT_TRUE(SetResizePercent(anchors, 3032, 100, 100, 0, 0));
  EXPECT_TRUE(SetResizePercent(anchors, 1202, 0, 0, 100, 100));
  SetResizePercentWnd(anchors, *frame, 0, 100, 50, 0);
  EXPECT_FALSE(SetResizePercent(anchors, 4444, 0, 0, 0, 0)) << "no such control";
  dlg->Show();
  dlg->SetClientSize(400, 260);
  // The growth is 100 by 60. The button moves by all of it, from (200, 160) to (300, 220), and
  // keeps its size. The resize arrives as an event, so the loop has to run first.
  const bool moved =
      brd_test::RunLoopUntil([&] { return button->GetRect() == wxRect(300, 220, 80, 30); },
                             brd_test::kUserStepLimitMs);
  EXPECT_TRUE(moved) << "button at " << button->GetRect().x << "," << button->GetRect().y
                     << " size " << button->GetRect().width << "x" << button->GetRect().height;
  // The list takes the full growth as size, 280 + 100 by 140 + 60. The frame button moves down by
  // 60 and widens by half of 100, from 100 to 150.
  EXPECT_EQ(list->GetRect(), wxRect(10, 10, 380, 200));
  EXPECT_EQ(frame->GetRect(), wxRect(10, 220, 150, 30));
  // Back to the start: every control returns to its very pixel.
  dlg->SetClientSize(300, 200);
  EXPECT_TRUE(
      brd_test::RunLoopUntil([&] { return button->GetRect() == wxRect(200, 160, 80, 30); }, 20000));
  EXPECT_EQ(list->GetRect(), wxRect(10, 10, 280, 140));
  // Top-level windows made with new are released through Destroy, which lets wx deliver events
  // still pending, and not through delete.
  dlg->Destroy();
}

TEST_F(ReportDlgTest, CaretCallbackOncePerNewPosition) {
  auto* dlg = new wxDialog(nullptr, wxID_ANY, "Caret", wxDefaultPosition, wxSize(400, 200));
  auto* edit = new CEditWithCursorCallback(dlg, wxID_ANY, "ab  cd\nsecond line", wxPoint(5, 5),
                                           wxSize(380, 150), wxTE_MULTILINE);
  std::vector<std::pair<long, long>> calls;
  edit->SetCallback([&calls](long character, long line) { calls.emplace_back(character, line); });
  dlg->Show();
  edit->SetFocus();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return edit->IsWatching(); }, 20000))
      << "the timer runs while the box has the focus";
  // The watch may have told the caret's first place (0, 0) before the move: the move's call
  // is waited for, and comes once.
  edit->SetInsertionPoint(3);
  ASSERT_TRUE(brd_test::RunLoopUntil(
      [&] { return !calls.empty() && calls.back() == std::make_pair(3L, 0L); }, 20000));
  // Counted over all calls, because the starting position may or may not have been reported before
  // the move.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::make_pair(3L, 0L)), 1);
  // Several periods without a move: no further call.
  const std::size_t after_move = calls.size();
  // The condition never holds, so this simply runs the event loop for 350 ms and gives the timer
  // its chance to report wrongly.
  brd_test::RunLoopUntil([] { return false; }, 350);
  EXPECT_EQ(calls.size(), after_move);
  // An edit behind the caret leaves it where it was: nothing.
  edit->Remove(12, 14);
  brd_test::RunLoopUntil([] { return false; }, 350);
  EXPECT_EQ(calls.size(), after_move);
  // The second line.
  edit->SetInsertionPoint(9);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return calls.size() == after_move + 1; }, 20000));
  // The first number is the position in the whole text, not the column: the second line starts at
  // 7, so 9 is its third character.
  EXPECT_EQ(calls.back(), std::make_pair(9L, 1L));
  // No 16-bit wrap: a position past 65535 comes as it is.
  wxString long_text;
  for (int i = 0; i < 700; ++i) long_text << wxString(99, 'x') << '\n';
  edit->SetValue(long_text);
  edit->SetInsertionPoint(66005);
  // Called directly, so this check does not have to wait for the timer.
  edit->CheckCaret();
  EXPECT_EQ(calls.back(), std::make_pair(66005L, 660L));
  dlg->Destroy();
}

TEST_F(ReportDlgTest, DateDialogGivesThePickedTime) {
  CChooseDateTimeDlg dlg(nullptr, "Resume From Date/Time");
  EXPECT_EQ(FromWx(dlg.GetTitle()), "Resume From Date/Time");
  std::filesystem::path screenshot;
  // The picture is taken before the pickers are set and OK is clicked, all inside the modal loop
  // started by DoModal below.
  brd_test::WhenDrawn(dlg, "choose_date_time", [&](const std::filesystem::path& file) {
    screenshot = file;
    dlg.DatePicker()->SetValue(wxDateTime(5, wxDateTime::Mar, 2025));
    dlg.TimePicker()->SetTime(19, 4, 9);
    brd_test::Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), wxID_OK);
  EXPECT_EQ(dlg.Result(), "2025-03-05T19:04:09");
  EXPECT_FALSE(screenshot.empty());
  // Escape and a lost session end it without a result.
  for (bool lost : {false, true}) {
    CChooseDateTimeDlg other(nullptr, "Resume From Date/Time");
    brd_test::WhenShown(other, [&other, lost] {
      if (lost)
        CancelOpenDialogs();
      else
        brd_test::PressEscape(other);
    });
    EXPECT_EQ(other.DoModal(), wxID_CANCEL) << lost;
    // A cancelled dialog must not hand out the time its pickers happened to show.
    EXPECT_EQ(other.Result(), "");
  }
  // The date comes from the first argument and the clock time from the second, whose own date is
  // ignored. Year 999 is padded to four digits, so the text keeps its fixed width.
  EXPECT_EQ(CChooseDateTimeDlg::FormatResult(wxDateTime(1, wxDateTime::Jan, 999),
                                             wxDateTime(1, wxDateTime::Jan, 2000, 0, 0, 0)),
            "0999-01-01T00:00:00");
}

TEST_F(ReportDlgTest, TitlesCaptionsAndScreenshotPerMode) {
  struct Case {
    int mode;
    const char* title;
    const char* ok;
    const char* shot;
    // Whether the grid has a schedule row at all. Generating at once has nothing to schedule, so
    // ScheduleItem is null there.
    bool run;
  };
  const Case cases[] = {
      {0, "Schedule Report", "\u2795 Schedule", "report_dlg_schedule", true},
      {1, "Schedule Report", "\u2795 Schedule", "report_dlg_reschedule", true},
      {2, "Edit Scheduled Report", "\u2714 Apply", "report_dlg_modify", true},
      {3, "Generate Report", "\u25b6 Generate", "report_dlg_generate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CReportDlg dlg(nullptr, c.mode);
    // Title and captions are fixed by the constructor, so they can be read before the dialog is
    // shown.
    EXPECT_EQ(FromWx(dlg.GetTitle()), c.title);
    EXPECT_EQ(FromWx(dlg.OkButton()->GetLabel()), c.ok);
    EXPECT_EQ(FromWx(dlg.CancelButton()->GetLabel()), "\u2716 Cancel");
    EXPECT_EQ(dlg.Grid()->ScheduleItem() != nullptr, c.run);
    std::filesystem::path shot;
    brd_test::WhenDrawn(dlg, c.shot, [&](const std::filesystem::path& file) {
      shot = file;
      brd_test::Click(dlg, CReportDlg::kIdCancel);
    });
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
    EXPECT_FALSE(shot.empty()) << "blank window";
  }
}

TEST_F(ReportDlgTest, RunKindDecidesTheRows) {
  CReportDlg dlg(nullptr, 0);
  // The request is set before DoModal, so the rows found on screen at first are those of kind 1.
  dlg.request.type = 1;
  CPGridReport& grid = *dlg.Grid();
  brd_test::WhenShown(dlg, [&] {
    EXPECT_TRUE(RowShown(grid.TimeItem()));
    EXPECT_EQ(FromWx(grid.TimeItem()->GetLabel()), "At");
    EXPECT_TRUE(RowShown(grid.RangeItem()));
    EXPECT_FALSE(RowShown(grid.RunOnItem()));
    // As the user picks it.
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.ScheduleItem(), wxVariant(3L)));
    EXPECT_FALSE(RowShown(grid.TimeItem()));
    EXPECT_FALSE(RowShown(grid.RangeItem()));
    EXPECT_TRUE(RowShown(grid.RunOnItem()));
    // RangeItem's own flag says nothing about its children; IsVisible also takes hidden parents
    // into account.
    EXPECT_FALSE(grid.RangeItem()->GetModeItem()->IsVisible()) << "the range's rows go too";
    // Kind 2 keeps the time row but renames it, and adds the repeat row. Going from 3 to 2 and on
    // to 1 checks that rows hidden by one kind are brought back by the next.
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.ScheduleItem(), wxVariant(2L)));
    EXPECT_TRUE(RowShown(grid.TimeItem()));
    EXPECT_EQ(FromWx(grid.TimeItem()->GetLabel()), "First at");
    EXPECT_TRUE(RowShown(grid.RepeatItem()));
    EXPECT_FALSE(RowShown(grid.RunOnItem()));
    grid.Grid()->SelectProperty(grid.TimeItem(), false);
    EXPECT_FALSE(brd_test::SaveScreenshot(dlg, "report_dlg_recurring").empty());
    EXPECT_TRUE(grid.Grid()->OfferChange(*grid.ScheduleItem(), wxVariant(1L)));
    EXPECT_TRUE(RowShown(grid.RangeItem()));
    EXPECT_TRUE(grid.RangeItem()->GetModeItem()->IsVisible()) << "and come back";
    // The verbs: every row with children collapses, then opens again.
    grid.RunVerb(1);
    EXPECT_FALSE(grid.ScheduleItem()->IsExpanded());
    EXPECT_FALSE(grid.RangeItem()->IsExpanded());
    // The time row sits below the schedule row, so it goes out of sight when that one collapses,
    // without being hidden itself.
    EXPECT_FALSE(grid.TimeItem()->IsVisible());
    grid.RunVerb(0);
    EXPECT_TRUE(grid.ScheduleItem()->IsExpanded());
    EXPECT_TRUE(grid.FilterItem()->IsExpanded());
    EXPECT_TRUE(grid.TimeItem()->IsVisible());
    brd_test::Click(dlg, CReportDlg::kIdCancel);
  });
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
}

TEST_F(ReportDlgTest, ModifyKeepsTheSchedule) {
  struct Case {
    const char* name;
    int type;
    // Whether the time may still be changed: yes for a single run, no for a recurring one.
    bool time;
  };
  for (const Case& c : {Case{"recurring", 2, false}, Case{"once", 1, true}}) {
    SCOPED_TRACE(c.name);
    CReportDlg dlg(nullptr, console::kReportModify);
    dlg.request.type = c.type;
    CPGridReport& grid = *dlg.Grid();
    brd_test::WhenShown(dlg, [&] {
      EXPECT_TRUE(RowEditable(grid.TemplateItem()));
      EXPECT_TRUE(RowEditable(grid.FilterItem()->ExpressionItem()));
      EXPECT_FALSE(RowEditable(grid.ScheduleItem()));
      EXPECT_FALSE(RowEditable(grid.RepeatItem()));
      EXPECT_FALSE(RowEditable(grid.RunOnItem()));
      EXPECT_FALSE(RowEditable(grid.RunOnMonthItem()));
      EXPECT_EQ(RowEditable(grid.TimeItem()), c.time);
      EXPECT_EQ(RowShown(grid.RangeItem()), c.type == 1);
      // A read-only time takes no step either.
      const report::Request before = grid.Read(false);
      grid.TimeItem()->OnInplaceButtonDown(time_range::kDayForward);
      // The time has to move for the single run and stay for the recurring one; the same
      // comparison covers both.
      EXPECT_EQ(grid.Read(false).at != before.at, c.time);
      brd_test::Click(dlg, CReportDlg::kIdCancel);
    });
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  }
}

TEST_F(ReportDlgTest, NoTemplatesShowsAndRefuses) {
  CReportDlg dlg(nullptr, 0);  // no session: neither listing gives a name
  CPGIReportTemplate& item = *dlg.Grid()->TemplateItem();
  std::string caption, text;
  brd_test::WhenShown(dlg, [&] {
    EXPECT_EQ(FromWx(item.GetDisplayedString()), "<no report templates>");
    EXPECT_EQ(GetValueColour(item), CPGIReportTemplate::kDarkRed);
    // Expects exactly this box, answers it with OK and keeps its caption and text for the checks
    // after the dialog has closed. No box at all would fail the test.
    wxTEST_DIALOG(dlg.OnOk(), brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    EXPECT_TRUE(dlg.IsModal()) << "the dialog stays open";
    // The refusal also moves the selection to the row that needs attention.
    EXPECT_EQ(dlg.Grid()->Grid()->GetSelection(), &item);
    brd_test::Click(dlg, CReportDlg::kIdCancel);
  });
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_EQ(caption, "Schedule Report");
  EXPECT_EQ(text, "Please select a report template.");
}

TEST_F(ReportDlgTest, TemplateNamesInstalledAndUnknown) {
  TemplatesStandIn templates;
  templates.stored = {"weekly", "Audit"};
  templates.installed = {"daily"};
  CReportDlg dlg(nullptr, 3);
  CPGIReportTemplate& item = *dlg.Grid()->TemplateItem();
  item.LoadNames(&templates);
  // Stored names come first, in the order they were delivered, followed by the installed ones with
  // their prefix.
  EXPECT_EQ(item.Entries(), (std::vector<std::string>{"weekly", "Audit", "Installation: daily"}));
  item.SetTemplate("#daily");
  // An installed template has two spellings: "#daily" in the request and the prefixed text on
  // screen. The item translates between them.
  EXPECT_EQ(FromWx(item.GetDisplayedString()), "Installation: daily");
  EXPECT_EQ(item.GetTemplate(true), "#daily");
  item.SetTemplate("");
  // The capital A sorts before the small w in byte order, so Audit is taken although weekly stands
  // first in the list.
  EXPECT_EQ(item.GetTemplate(true), "Audit") << "the first known name in byte order";
  item.SetTemplate("gone");
  EXPECT_EQ(FromWx(item.GetDisplayedString()), "gone (not found)");
  EXPECT_EQ(GetValueColour(item), CPGIReportTemplate::kRed);
  // With false the unknown name is handed back as it stands, so it is not lost; with true the same
  // name is refused by an exception.
  EXPECT_EQ(item.GetTemplate(false), "gone");
  EXPECT_THROW(item.GetTemplate(true), CSetsError);
  // A failed listing adds nothing and shows nothing.
  templates.fail_stored = true;
  item.LoadNames(&templates);
  // Loading builds the list anew: weekly and Audit from the first load are gone, and the installed
  // name appears once.
  EXPECT_EQ(item.Entries(), std::vector<std::string>{"Installation: daily"});
}

TEST_F(ReportDlgTest, EscapeAsksAfterAnEditInModifyMode) {
  CReportDlg dlg(nullptr, console::kReportModify);
  dlg.request.type = 1;
  // A request that already holds a filter must not count as edited: only a change made in the
  // dialog brings up the question.
  dlg.request.filter.filter = "x";
  int asked = 0;
  brd_test::WhenShown(dlg, [&] {
    // Untouched: Escape closes without a question, which the test would see as a failure.
    brd_test::PressEscape(dlg);
    EXPECT_FALSE(dlg.IsModal());
    // Counts callbacks that ran to their end. The total of 3 at the bottom shows that none of the
    // three dialogs closed without its checks.
    ++asked;
  });
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);

  CReportDlg edited(nullptr, console::kReportModify);
  edited.request.type = 1;
  std::string caption;
  brd_test::WhenShown(edited, [&] {
    // One step of an hour is enough to make the dialog differ from the request it was given.
    edited.Grid()->TimeItem()->OnInplaceButtonDown(time_range::kHourForward);
    wxTEST_DIALOG(brd_test::PressEscape(edited), brd_test::ExpectMessageBox(wxID_CANCEL, &caption));
    EXPECT_TRUE(edited.IsModal()) << "Cancel in the question keeps the dialog";
    wxTEST_DIALOG(edited.Close(), brd_test::ExpectMessageBox(wxID_CANCEL));
    EXPECT_TRUE(edited.IsModal()) << "the close box asks the same";
    // OK in the question gives up the change and lets Escape close the dialog, so DoModal ends as
    // cancelled.
    wxTEST_DIALOG(brd_test::PressEscape(edited), brd_test::ExpectMessageBox(wxID_OK));
    ++asked;
  });
  EXPECT_EQ(edited.DoModal(), wxID_CANCEL);
  EXPECT_EQ(caption, "Changes Not Applied");

  CReportDlg button(nullptr, console::kReportModify);
  button.request.type = 1;
  brd_test::WhenShown(button, [&] {
    button.Grid()->TimeItem()->OnInplaceButtonDown(time_range::kHourForward);
    // Stays in force until the lambda ends and so covers the click: the Cancel button closes at
    // once even after an edit, unlike Escape and the close box.
    brd_test::GtestModalHook no_boxes;  // any box fails the test
    brd_test::Click(button, CReportDlg::kIdCancel);
    ++asked;
  });
  EXPECT_EQ(button.DoModal(), wxID_CANCEL);
  EXPECT_EQ(asked, 3);
}

TEST_F(ReportDlgTest, LostSessionEndsTheDialogAsCancelled) {
  CReportDlg dlg(nullptr, console::kReportModify);
  dlg.request.type = 1;
  // Copied before the dialog runs, to prove at the end that a cancelled dialog leaves the caller's
  // request untouched.
  const report::Request given = dlg.request;
  brd_test::WhenShown(dlg, [&] {
    dlg.Grid()->TimeItem()->OnInplaceButtonDown(time_range::kHourForward);
    EXPECT_TRUE(IsOpenDialog(dlg));
    CancelOpenDialogs();  // no question, though the time was changed
  });
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_EQ(dlg.request, given);
}

TEST_F(ReportDlgTest, TimeStillInItsBoxCountsOnOk) {
  TemplatesStandIn templates;
  templates.stored = {"Audit"};
  CReportDlg dlg(nullptr, console::kReportSchedule);
  dlg.request.type = 1;
  CPGridReport& grid = *dlg.Grid();
  // A known template is needed, otherwise OK would be refused before the time is looked at.
  grid.TemplateItem()->LoadNames(&templates);
  const auto typed = time_range::CivilDateTime::Make(2031, 7, 8, 9, 10, 11);
  brd_test::WhenShown(dlg, [&] {
    // With true the focus goes into the row's editor, which creates the text box fetched on the
    // next line.
    grid.Grid()->SelectProperty(grid.TimeItem(), true);
    auto* box = wxDynamicCast(grid.Grid()->GetEditorControl(), wxTextCtrl);
    if (box == nullptr) {
      ADD_FAILURE() << "no text box in the time row's editor";
      // Returning alone would leave the modal loop running and DoModal would never come back, so
      // the dialog is ended first.
      dlg.EndModal(wxID_CANCEL);
      return;
    }
    // The text is now only in the box; the row still has its old value, and OnOk has to fetch it
    // from there.
    box->SetValue(grid.TimeItem()->FormatDate(typed));
    dlg.OnOk();  // without Enter in the box first
  });
  ASSERT_EQ(dlg.DoModal(), wxID_OK);
  EXPECT_EQ(dlg.request.template_name, "Audit");
  // Typed as 09:10:11 local time and stored as 09:10:00, since the request is compared with a time
  // whose seconds are zero.
  EXPECT_EQ(dlg.request.at, *time_range::CivilDateTime::Make(2031, 7, 8, 9, 10, 0).ToLocal())
      << "typed, taken, seconds dropped";
}

TEST_F(ReportDlgTest, SizeAndDividerAreKept) {
  wxSize grown;
  wxPoint ok_grown;
  {
    // The inner block destroys this dialog before the next one is built, so the second can only
    // know the size from what was stored.
    CReportDlg dlg(nullptr, console::kReportGenerate);
    brd_test::WhenShown(dlg, [&] {
      const wxPoint ok_before = dlg.OkButton()->GetPosition();
      dlg.SetClientSize(dlg.GetClientSize() + wxSize(120, 80));
      // The button has to move by exactly the growth of 120 by 80. Waiting for it makes sure the
      // layout is finished before the sizes are noted.
      EXPECT_TRUE(brd_test::RunLoopUntil(
          [&] { return dlg.OkButton()->GetPosition() == ok_before + wxPoint(120, 80); }, 20000))
          << "OK follows the corner";
      wxPropertyGrid& grid = *dlg.Grid()->Grid();
      grid.SetSplitterPosition(grid.GetClientSize().GetWidth() / 2);
      // Read back from the dialog instead of computed, so the comparison holds for the size the
      // window really got.
      grown = dlg.GetClientSize();
      ok_grown = dlg.OkButton()->GetPosition();
      brd_test::Click(dlg, CReportDlg::kIdCancel);
    });
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  }
  CReportDlg again(nullptr, console::kReportSchedule);  // one key for every mode
  wxSize restored;
  wxPoint ok_restored;
  double share = 0;
  brd_test::WhenShown(again, [&] {
    restored = again.GetClientSize();
    ok_restored = again.OkButton()->GetPosition();
    wxPropertyGrid& grid = *again.Grid()->Grid();
    // Compared as a share of the grid's width and not in pixels; the tolerance of 0.03 leaves room
    // for rounding.
    share = static_cast<double>(grid.GetSplitterPosition()) / grid.GetClientSize().GetWidth();
    brd_test::Click(again, CReportDlg::kIdCancel);
  });
  EXPECT_EQ(again.DoModal(), wxID_CANCEL);
  // The button position is checked besides the size, because a restored size without a new layout
  // would leave OK at its old place.
  EXPECT_EQ(restored, grown);
  EXPECT_EQ(ok_restored, ok_grown);
  EXPECT_NEAR(share, 0.5, 0.03);
}

}  // namespace
