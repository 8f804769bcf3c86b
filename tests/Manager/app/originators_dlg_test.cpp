// The originators list and the originator editor with the real server, locally on the storage
// index of the Brd7Server the console started and remotely through the management API. Each
// dialog is driven once on screen; boxes and error dialogs are answered and recorded.

#include "Manager/app/originators_dlg.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/textctrl.h>

#include "Manager/app/command_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/option_item.h"
#include "Manager/app/originator_dlg.h"
#include "Manager/app/report_filter_cells.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "core/core_common.h"
#include "storage/group.h"
#include "storage/originator.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

// Runs the originator dialogs in place of a person: the list and each editor get the test's
// action once on screen (closed after it when still open); error dialogs are recorded.
class OriginatorDialogs {
 public:
  // One recorded CErrMessageDlg: its title turned back from wx text and the message it was given,
  // kept so a test can check them after the dialog is gone.
  struct Failure {
    std::string title;
    std::string message;
  };
  // The callback holds this, so the object has to stay at one address and outlive every dialog
  // that it answers.
  OriginatorDialogs() : answers_([this](wxDialog& dialog) { return Answer(dialog); }) {}

  // Runs inside the list's modal loop, each time a list comes up. Locals it captures by reference
  // must live until the command that opened the list returns.
  std::function<void(COriginatorsDlg&)> on_list;
  // One entry is used up per editor, from the front. An editor that finds the queue empty is
  // simply cancelled, so an empty queue at the end shows that the expected editors did appear.
  std::deque<std::function<void(COriginatorDlg&)>> on_editor;
  // Given to every message box and read at the moment the box comes up. The Yes default also lets
  // an add go on if the list asks for confirmation first.
  int box_answer = wxID_YES;
  std::vector<Failure> failures;
  int lists_shown = 0;

  // Keeps the order in which the dialogs were shown and drops those recorded without a message
  // text, so positions and counts here refer to boxes with text.
  std::vector<brd_test::DialogAnswerer::Shown> Boxes() const {
    std::vector<brd_test::DialogAnswerer::Shown> boxes;
    for (const auto& shown : answers_.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown);
    return boxes;
  }

 private:
  // Sorts the dialog by its dynamic type. For the list and the editor wxID_NONE lets the real
  // modal loop run, and the action queued through WhenShown works within it; every other dialog
  // gets its answer at once.
  int Answer(wxDialog& dialog) {
    if (auto* list = dynamic_cast<COriginatorsDlg*>(&dialog)) {
      ++lists_shown;
      brd_test::WhenShown(*list, [this, list] {
        if (on_list) on_list(*list);
        // The action may already have closed the dialog, and EndModal is only valid while it is
        // modal. Without this line a list the test leaves open would block the command.
        if (list->IsModal()) list->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    if (auto* editor = dynamic_cast<COriginatorDlg*>(&dialog)) {
      std::function<void(COriginatorDlg&)> action;
      if (!on_editor.empty()) {
        // The action is taken off the queue before the editor runs, so an editor opened later gets
        // the next entry and none runs twice.
        action = std::move(on_editor.front());
        on_editor.pop_front();
      }
      // The action is captured by value because the local variable is gone by the time the editor
      // is on screen.
      brd_test::WhenShown(*editor, [action, editor] {
        if (action) action(*editor);
        if (editor->IsModal()) editor->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      failures.push_back({FromWx(failure->GetTitle()), failure->Message});
      return wxID_OK;
    }
    if (dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr) return box_answer;
    // Any dialog not known above is cancelled, so an unexpected one cannot stop the run.
    return wxID_CANCEL;
  }

  // Declared last, so it is destroyed first, while the fields its callback writes to still exist.
  brd_test::DialogAnswerer answers_;
};

// Copies the ids in the order of the rows on screen. The copies stay usable after the next filter
// change, which the row pointers need not.
std::vector<std::string> OrigShownIds(const COriginatorsDlg& list) {
  std::vector<std::string> ids;
  for (const COriginatorRecord* row : list.ShownRows()) ids.push_back(row->originator.id);
  return ids;
}

void TypeFilter(CReportItemTextFilter& cell, const std::string& text) {
  cell.SetValue(ToWx(text));  // one wxEVT_TEXT, as a keystroke gives
}

// A failed ASSERT leaves only this helper: the test is marked as failed, but the calling lambda
// goes on and can still close its dialog.
void ExpectOrigScreenshot(wxWindow& window, const std::string& name) {
  const fs::path file = brd_test::SaveScreenshot(window, name);
  ASSERT_FALSE(file.empty()) << name << ": every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file))) << file;
}

// Adds through the same interface in local and remote sessions and returns the new row's index. A
// failure is reported with its id and gives -1, without ending the test.
std::int64_t AddOrigRow(const std::string& id, const std::string& name, bool enabled,
                           std::int64_t parser = 0) {
  strg::Originator o;
  o.id = id;
  o.name = name;
  o.enabled = enabled;
  o.parser = parser;
  auto added = App().GetInterface<IOriginators>().AddOriginator(o);
  EXPECT_TRUE(added) << id << ": " << (added ? "" : added.error().message());
  return added ? *added : -1;
}

class OriginatorsDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }
  // Three active originators and one inactive, in the session's storage.
  void AddFour() {
    AddOrigRow("10.1.0.1", "core-switch", true);
    AddOrigRow("10.1.0.2", "edge-router", true);
    AddOrigRow("10.2.0.1", "firewall", true);
    AddOrigRow("10.1.9.9", "old-printer", false);
  }
  // The filters, the title and typing as the list is opened by its command.
  void ExpectListFilters() {
    // Each list state is copied into a local while the dialog is open and compared after the
    // command has returned, so a wrong result cannot leave the modal dialog standing.
    OriginatorDialogs d;
    std::string title;
    std::vector<std::string> yes, any, no, typed1, typed10_1, typed10_2;
    d.on_list = [&](COriginatorsDlg& list) {
      title = FromWx(list.GetTitle());
      // Read before any filter is touched: the list opens with the active rows only, which is why
      // old-printer is absent from this result.
      yes = OrigShownIds(list);
      ExpectOrigScreenshot(list, "originators_dlg");
      list.ActiveFilter()->ChooseIndex(0);
      any = OrigShownIds(list);
      list.ActiveFilter()->ChooseIndex(2);
      no = OrigShownIds(list);
      list.ActiveFilter()->ChooseIndex(0);
      TypeFilter(*list.TextFilter(1), "1");
      typed1 = OrigShownIds(list);
      TypeFilter(*list.TextFilter(1), "10.1");
      typed10_1 = OrigShownIds(list);
      TypeFilter(*list.TextFilter(1), "10.1.0");
      typed10_2 = OrigShownIds(list);
      EXPECT_EQ(FromWx(list.GetTitle()), title) << "the title counts every row";
    };
    ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
    EXPECT_EQ(d.lists_shown, 1);
    EXPECT_EQ(title, "Syslog Originators [3 + inactive 1]");
    // Sorted by name.
    EXPECT_EQ(yes, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.2.0.1"}));
    EXPECT_EQ(any, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.2.0.1", "10.1.9.9"}));
    EXPECT_EQ(no, (std::vector<std::string>{"10.1.9.9"}));
    EXPECT_EQ(typed1.size(), 4u);
    EXPECT_EQ(typed10_1, (std::vector<std::string>{"10.1.0.1", "10.1.0.2", "10.1.9.9"}));
    EXPECT_EQ(typed10_2, (std::vector<std::string>{"10.1.0.1", "10.1.0.2"}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  }
};

TEST_F(OriginatorsDlgTest, ListFiltersLocally) {
  StartLocal();
  // A fatal failure inside StartLocal returns only from that function, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  ExpectListFilters();
}

// Same rows and same expectations as the local test, so any difference between direct storage
// access and the remote connection shows up as a failure.
TEST_F(OriginatorsDlgTest, ListFiltersRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  AddFour();
  ExpectListFilters();
}

// The list's action presses Add, which opens the editor in a nested modal loop. The first values
// are read before the id is set to the one already taken, and Apply must then be refused.
TEST_F(OriginatorsDlgTest, NewOriginatorStartsActiveWithTheDefaultParserAndRefusesATakenId) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  AddOrigRow("10.9.9.9", "taken", true);
  OriginatorDialogs d;
  std::string active, parser, focus, title;
  bool modal_after_taken = false;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    active = FromWx(dlg.ActiveItem()->GetValueAsString());
    parser = dlg.ParserItem()->ShownText();
    // The caret moves there once the 150 ms timer runs.
    ASSERT_TRUE(brd_test::RunLoopUntil(
        [&] { return dlg.Grid()->GetGrid()->GetSelection() != nullptr; }, 3000));
    focus = FromWx(dlg.Grid()->GetGrid()->GetSelection()->GetName());
    ExpectOrigScreenshot(dlg, "originator_dlg_new");
    dlg.Grid()->GetGrid()->SetPropertyValue("id", "10.9.9.9");
    dlg.Grid()->GetGrid()->SetPropertyValue("name", "again");
    dlg.OnBnApply();
    // Taken right after Apply: a refused id has to leave the editor open with what was typed. The
    // answerer closes it afterwards.
    modal_after_taken = dlg.IsModal();
  });
  d.on_list = [&](COriginatorsDlg& list) { list.OnBnAddItem(); };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(title, "New Syslog Originator");
  EXPECT_EQ(active, "Yes");
  EXPECT_FALSE(parser.empty());
  EXPECT_NE(parser, "<unknown parser>");
  EXPECT_EQ(focus, "id");
  EXPECT_TRUE(modal_after_taken);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Add Originator");
  // The error dialog adds its support keyword below the message.
  EXPECT_EQ(d.failures[0].message.rfind(
                "An originator with the same ID already exists.\r\nPlease specify a different ID.",
                0),
            0u)
      << d.failures[0].message;
}

// The editor of b opens when the group holds only {a}. If Apply wrote back the members known at
// that time plus b, the c added meanwhile would be lost; {a, b, c} proves that it does not.
TEST_F(OriginatorsDlgTest, GroupChangedMeanwhileKeepsItsOtherMembers) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t a = AddOrigRow("10.3.0.1", "a", true);
  const std::int64_t b = AddOrigRow("10.3.0.2", "b", true);
  const std::int64_t c = AddOrigRow("10.3.0.3", "c", true);
  IGroups& groups = App().GetInterface<IGroups>();
  strg::Group group;
  group.name = "Routers";
  group.originators = {a};
  auto id = groups.AddGroup(group);
  ASSERT_TRUE(id) << id.error().message();
  OriginatorDialogs d;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    ASSERT_EQ(dlg.GroupsItem()->OptionCount(), 1u);
    // State 0 means that b is not a member yet, so the single toggle below turns the membership
    // on.
    EXPECT_EQ(dlg.GroupsItem()->GetOptionState(0), 0);
    // Someone adds c while the editor of b is open.
    std::vector<strg::Group> now;
    ASSERT_TRUE(groups.LoadGroups(-1, now));
    ASSERT_EQ(now.size(), 1u);
    now[0].originators.insert(c);
    ASSERT_TRUE(groups.EditGroup(now[0]));
    dlg.GroupsItem()->ToggleOption(0);
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  d.on_list = [&](COriginatorsDlg& list) {
    list.ActiveFilter()->ChooseIndex(0);
    list.SelectOriginator(b);
    list.OnBnEditItem();
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Group> after;
  ASSERT_TRUE(groups.LoadGroups(-1, after));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].originators, (std::set<std::int64_t>{a, b, c}));
}

TEST_F(OriginatorsDlgTest, SeveralWithDifferentParsersNeedAPickAndAddAsksFirst) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  auto fallback = App().GetInterface<IParsers>().GetDefaultParser();
  ASSERT_TRUE(fallback) << fallback.error().message();
  const std::int64_t a = AddOrigRow("10.4.0.1", "a", true, *fallback);
  // Differs from a in both parser and active state, so the editor for the pair has to show a
  // placeholder in each of the two rows.
  const std::int64_t b = AddOrigRow("10.4.0.2", "b", false, 987654);
  OriginatorDialogs d;
  d.box_answer = wxID_NO;  // the add question, and nothing else asks Yes/No here
  std::string shown_parser, active, title;
  bool modal_after_warning = false;
  d.on_editor.push_back([&](COriginatorDlg& dlg) {
    title = FromWx(dlg.GetTitle());
    shown_parser = dlg.ParserItem()->ShownText();
    active = FromWx(dlg.ActiveItem()->GetValueAsString());
    dlg.OnBnApply();
    modal_after_warning = dlg.IsModal();
    // Picking the default parser by its name applies it to both.
    const int at = dlg.ParserItem()->GetChoices().Index(ToWx(
        App().GetInterface<IParsers>().EnumParserNames()->at(*fallback)));
    // Index gives wxNOT_FOUND, which is -1, for an unknown name; that must not be passed on as a
    // selection.
    ASSERT_GE(at, 0);
    dlg.ParserItem()->SetChoiceSelection(at);
    dlg.OnBnApply();
    EXPECT_FALSE(dlg.IsModal());
  });
  std::size_t boxes_before_add = 0;
  std::vector<std::size_t> asked;
  d.on_list = [&](COriginatorsDlg& list) {
    // The list opens without inactive rows, so b could not be selected before this.
    list.ActiveFilter()->ChooseIndex(0);
    list.SelectOriginator(a);
    list.SelectOriginator(b, true);
    list.OnBnEditItem();
    // The edit call returns only after its editor has closed, so this count already includes the
    // parser warning and the add questions can be counted from here.
    boxes_before_add = d.Boxes().size();
    // The add question, answered No (no editor opens), by the collector's setting.
    const fs::path config = core::GetCollectorConfigFile();
    fs::create_directories(config.parent_path());
    for (const char* text :
         {R"({"collector":{"originators":{"create_originators":true}}})", R"({"collector":{}})",
          R"({"collector":{"originators":{"create_originators":false}}})"}) {
      // The temporary stream is closed at the end of the statement, so the whole text is on disk
      // before the add reads the setting. Truncating keeps nothing of the longer text before it.
      std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
      list.OnBnAddItem();
      // Running totals, not single counts: true asks (1), the absent key asks again (2), and false
      // adds nothing (still 2).
      asked.push_back(d.Boxes().size() - boxes_before_add);
    }
  };
  ASSERT_TRUE(App().Commands().Run(kCmdOriginators));
  EXPECT_EQ(title, "Edit Multiple Syslog Originators");
  EXPECT_EQ(shown_parser, "<different parsers>");
  EXPECT_EQ(active, "<different states>");
  EXPECT_TRUE(modal_after_warning);
  const auto boxes = d.Boxes();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "Please select a parser.");
  // Asked when true and when absent, not when false.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_EQ(boxes.back().title, "Confirmation Required");
  EXPECT_NE(boxes.back().message.find("Do you still want to add an originator manually?"),
            std::string::npos);
  EXPECT_TRUE(d.on_editor.empty());
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;
  std::vector<strg::Originator> stored;
  ASSERT_TRUE(App().GetInterface<IOriginators>().LoadOriginators(-1, stored));
  for (const strg::Originator& o : stored) {
    // The picked parser has replaced 987654 in b as well, while a stays enabled and b disabled
    // because the state row was never changed.
    EXPECT_EQ(o.parser, *fallback) << o.id;
    EXPECT_EQ(o.enabled, o.index == a) << "the mixed active state was left alone";
  }
}

}  // namespace
