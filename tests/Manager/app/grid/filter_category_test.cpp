// The message filter category and the expression rows in a grid under Xvfb: the caption and
// colours as the filter changes, the severity list, the originators list with a stand-in
// picker, export and import through filter files (with their errors), the clipboard as
// another program sees it, the list categories' Delete All, and the category on screen.

#include "Manager/app/grid/filter_category.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/time.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Manager/Settings/message_filter.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_extractor_dlg.h"
#include "Manager/app/dialogs/editor_filter_dlg.h"
#include "Manager/app/dialogs/editor_printer_dlg.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/expression_editors.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A feature editor's grid with one filter category, as the feature dialog holds it.
class FilterHostDlg final : public wxDialog {
 public:
  // An empty source is the default, and only the originators tests pass one. It is moved into the
  // category before AddChildItems makes the rows.
  explicit FilterHostDlg(CPGIOriginators::GroupSource groups = {})
      : wxDialog(nullptr, wxID_ANY, "Filter Host", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    manager = new CPGGridManager(this, 4960, wxDefaultPosition, wxDefaultSize,
                                 wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
    SetUpPropertyGrid(*manager);
    filter = new CPGCFilter("ui-feature-filter");
    filter->m_name = "Filter";
    filter->m_groupSource = std::move(groups);
    // The category is appended before its rows are made, so AddChildItems works on a category that
    // already belongs to the grid.
    manager->Grid()->Append(filter);
    filter->AddChildItems();
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(manager, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(wxSize(640, 320)));
    // As the pages do: the captions keep 30 % of the width.
    Grid()->SetColumnProportion(0, 30);
    Grid()->SetColumnProportion(1, 70);
  }

  CPGGrid* Grid() const { return manager->Grid(); }
  // This is the text as drawn, which can differ from the stored value: an empty expression is
  // shown as "ALL MESSAGES".
  std::string Shown(wxPGProperty* row) const { return FromWx(row->GetDisplayedString()); }

  CPGGridManager* manager = nullptr;
  CPGCFilter* filter = nullptr;
};

class FilterCategoryTest : public brd_test::DataRootTest {};

// The sample sets originators and no group, because choosing either clears the other. The quotes
// in the expression make the export escape them, so a round trip covers that too.
strg::FilterRules SampleFilter() {
  strg::FilterRules f;
  f.min_severity = 1;
  f.max_severity = 5;
  f.originators = {"10.0.0.1", "router-a"};
  f.filter = R"({MESSAGE} CONTAINS "link down")";
  return f;
}

// What the expectation of a CErrMessageDlg saw of it.
struct ErrorSeen {
  // A count of 0 means that no error box came up, and the tests require exactly 1.
  int count = 0;
  std::string title;
  std::string keyword;
  std::string message;
};

// The returned expectation keeps a reference to seen, so that object must live until the dialog
// has been handled. The box is answered with Cancel after its texts are copied out, since they are
// gone once it closes.
brd_test::ExpectDialog<CErrMessageDlg> ExpectError(ErrorSeen& seen) {
  return brd_test::ExpectDialog<CErrMessageDlg>(wxID_CANCEL, [&seen](CErrMessageDlg& dlg) {
    ++seen.count;
    seen.title = dlg.Title;
    seen.keyword = dlg.SupportKeyword;
    seen.message = dlg.Message;
  });
}

// The filter is changed one row at a time, so each step shows which row sets the colour and when
// the caption loses or regains [OFF].
TEST_F(FilterCategoryTest, CaptionAndColoursFollowTheFilter) {
  FilterHostDlg dlg;
  CPGCFilter& filter = *dlg.filter;
  CPGIFilterEditor* expression = filter.ExpressionItem();
  EXPECT_EQ(FromWx(filter.GetLabel()), "Filter [OFF]");
  EXPECT_EQ(GetValueColour(*filter.SeverityItem()), console::kColourGrey);
  EXPECT_EQ(dlg.Shown(filter.SeverityItem()), "all severity levels");
  EXPECT_EQ(dlg.Shown(filter.OriginatorsItem()), "ALL ORIGINATORS");
  EXPECT_EQ(GetValueColour(*filter.OriginatorsItem()), console::kColourGrey);
  EXPECT_EQ(dlg.Shown(expression), "ALL MESSAGES");
  EXPECT_EQ(GetValueColour(*expression), console::kColourGrey);

  // The maximum down to 3 with its left arrow: the filter does something now.
  for (int i = 0; i < 4; ++i) filter.SeverityItem()->OnInplaceButtonDown(console::kLowerMaximum);
  EXPECT_EQ(FromWx(filter.GetLabel()), "Filter");
  EXPECT_EQ(GetValueColour(*filter.SeverityItem()), console::kColourBlue);
  // Each press lowers the maximum by one, so four presses go from 7 to 3.
  EXPECT_EQ(filter.GetFilter(false).max_severity, 3);

  // An unbalanced parenthesis typed into the row: red, kept, and refused only when validating.
  dlg.Grid()->ChangePropertyValue(expression, "({SEVERITY_NUM} < 3");
  EXPECT_EQ(GetValueColour(*expression), console::kColourRed);
  EXPECT_EQ(filter.GetFilter(false).filter, "({SEVERITY_NUM} < 3");
  // The exception is copied out of the try block so that its message and row name can be checked
  // afterwards; EXPECT_THROW would show only its type.
  std::optional<CSetsError> error;
  try {
    filter.GetFilter(true);
  } catch (const CSetsError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Please correct the syntax of the filter expression.");
  // The error holds the row's name in the grid, and looking that name up must lead back to the
  // expression row.
  EXPECT_EQ(dlg.Grid()->GetPropertyByName(ToWx(error->item)), expression);

  dlg.Grid()->ChangePropertyValue(expression, "{SEVERITY_NUM} < 3");
  EXPECT_EQ(GetValueColour(*expression), console::kColourBlue);
  EXPECT_NO_THROW(filter.GetFilter(true));

  // Cleared again, and the range back to all: grey "ALL MESSAGES" and [OFF].
  dlg.Grid()->ChangePropertyValue(expression, "");
  EXPECT_EQ(dlg.Shown(expression), "ALL MESSAGES");
  EXPECT_EQ(GetValueColour(*expression), console::kColourGrey);
  // Clearing the expression is not enough for [OFF], because the maximum is still 3. Both
  // conditions have to go.
  filter.SeverityItem()->ChooseEntry("all severity levels");
  EXPECT_EQ(FromWx(filter.GetLabel()), "Filter [OFF]");
}

TEST_F(FilterCategoryTest, SeverityEntryOfTwoGivesTwoToTwo) {
  FilterHostDlg dlg;
  CPGISeverityRange& severity = *dlg.filter->SeverityItem();
  const std::vector<std::string> entries = severity.ListEntries();
  // The list has one entry for all levels and one for each of the eight syslog severities 0 to 7.
  // The first entry shifts the rest by one, so entries[3] stands for severity 2.
  ASSERT_EQ(entries.size(), 9u);
  severity.ChooseEntry(entries[3]);
  const strg::FilterRules f = dlg.filter->GetFilter(false);
  EXPECT_EQ(f.min_severity, 2);
  EXPECT_EQ(f.max_severity, 2);
  EXPECT_EQ(dlg.Shown(&severity), entries[3]);
  EXPECT_EQ(FromWx(dlg.filter->GetLabel()), "Filter");
}

TEST_F(FilterCategoryTest, GroupAndOriginatorsClearEachOther) {
  DialogOpeners& openers = brd_test::App().Openers();
  std::vector<std::set<std::string>> preselected;
  // This replaces the picker dialog. It records the names the row passed in as the current choice,
  // puts three others in their place and returns true, as an accepted dialog would.
  openers.select_originators = [&](wxWindow*, std::set<std::string>& names) {
    preselected.push_back(names);
    names = {"zeta", "alpha", "Beta"};
    return true;
  };
  FilterHostDlg dlg([] { return console::Result<console::Names>(console::Names{"edge", "Core"}); });
  CPGIOriginators& originators = *dlg.filter->OriginatorsItem();
  // The source gives edge before Core, and the list must show the groups sorted after the two
  // fixed entries.
  EXPECT_EQ(originators.ListEntries(),
            (std::vector<std::string>{"ALL ORIGINATORS", "<select originators>", "Group: Core",
                                      "Group: edge"}));

  originators.ChooseEntry("<select originators>");
  strg::FilterRules f = dlg.filter->GetFilter(false);
  // The names come back in std::set order, which compares bytes: upper-case letters sort before
  // lower-case ones, so Beta precedes alpha.
  EXPECT_EQ(f.originators, (std::vector<std::string>{"Beta", "alpha", "zeta"}));
  EXPECT_EQ(dlg.Shown(&originators), "3 originators");
  EXPECT_EQ(GetValueColour(originators), console::kColourBlue);
  EXPECT_EQ(FromWx(dlg.filter->GetLabel()), "Filter");

  // Choosing a group empties the originators, and choosing originators below empties the group, so
  // the filter holds at most one of the two.
  originators.ChooseEntry("Group: Core");
  f = dlg.filter->GetFilter(false);
  EXPECT_EQ(f.group, "Core");
  EXPECT_TRUE(f.originators.empty());
  EXPECT_EQ(dlg.Shown(&originators), "Group: Core");

  originators.ChooseEntry("<select originators>");
  f = dlg.filter->GetFilter(false);
  EXPECT_EQ(f.group, "");
  EXPECT_EQ(f.originators.size(), 3u);
  // The picker ran twice, and the second call shows what the row held after the group was chosen.
  ASSERT_EQ(preselected.size(), 2u);
  EXPECT_TRUE(preselected[1].empty()) << "a group chosen before left no originators";

  // An entry that is not in the list changes nothing, so the three originators stay.
  originators.ChooseEntry("Group: Nowhere");
  EXPECT_EQ(dlg.filter->GetFilter(false).originators.size(), 3u);
  originators.ChooseEntry("ALL ORIGINATORS");
  EXPECT_EQ(dlg.Shown(&originators), "ALL ORIGINATORS");
  EXPECT_EQ(GetValueColour(originators), console::kColourGrey);
  EXPECT_EQ(FromWx(dlg.filter->GetLabel()), "Filter [OFF]");
  // The openers belong to the application and outlive this test, while the function set above
  // refers to local variables. It is removed before they go out of scope.
  openers.select_originators = nullptr;

  // Without a group listing only the two fixed entries remain.
  FilterHostDlg no_groups([] {
    // The listing fails with an error, not with an empty list, and the row must still offer its
    // fixed entries.
    return console::Result<console::Names>(
        boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
  });
  EXPECT_EQ(no_groups.filter->OriginatorsItem()->ListEntries().size(), 2u);
}

TEST_F(FilterCategoryTest, ExportThenImportGivesTheSameFilter) {
  FilterHostDlg dlg;
  const strg::FilterRules sample = SampleFilter();
  dlg.filter->SetFilter(sample);
  EXPECT_TRUE(dlg.filter->IsExpanded());
  const fs::path file = brd_test::TestRoot() / "alerts";  // the extension comes by default
  // The name is given without an extension, and the file must appear under the name with .filter
  // added.
  wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kExport),
                brd_test::ExpectFileDialog(file.string(), wxID_OK));
  const fs::path written = brd_test::TestRoot() / "alerts.filter";
  ASSERT_TRUE(fs::exists(written));
  const std::string text = brd_test::ReadText(written);
  EXPECT_EQ(text, console::FilterFileText(sample));
  // Compact already: jq's compact form is the same bytes (jq ends its output with a newline).
  const brd_test::ToolResult jq = brd_test::RunTool({"jq", "-c", ".", written.string()});
  // The exit code is checked first, because it shows that jq accepted the file as valid JSON
  // before its output is compared.
  ASSERT_EQ(jq.exit_code, 0);
  EXPECT_EQ(jq.out, text + "\n");
  // rfind with position 0 can match only at the very start, so this is a prefix test. It fixes the
  // order of the first members, the severities as numbers, and an empty group being written out.
  EXPECT_EQ(text.rfind(R"({"version":"7","min_severity":1,"max_severity":5,"group":"",)", 0), 0u);

  // Without the reset, an import that did nothing would still leave the sample in place and pass.
  dlg.filter->RunCommand(CPGCFilter::kReset);
  EXPECT_EQ(dlg.filter->GetFilter(false), strg::FilterRules());
  EXPECT_EQ(FromWx(dlg.filter->GetLabel()), "Filter [OFF]");
  wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kImport),
                brd_test::ExpectFileDialog(written.string(), wxID_OK));
  EXPECT_EQ(dlg.filter->GetFilter(false), sample);
  // The row is checked as well as the filter, so the imported expression must also have reached
  // the grid.
  EXPECT_EQ(FromWx(dlg.filter->ExpressionItem()->GetValueAsString()), sample.filter);

  // A previous-version file converts on import.
  const fs::path previous = brd_test::TestRoot() / "old.json";
  // The older form keeps the expression under complex, the group in an array and the severity as
  // text. The import must turn these into filter, a single group and the number 4.
  brd_test::WriteText(previous, R"({"filter":{"complex":"{HOSTNAME} = \"db\"","groups":["Db"],)"
                                R"("max_severity":"4"}})");
  wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kImport),
                brd_test::ExpectFileDialog(previous.string(), wxID_OK));
  const strg::FilterRules converted = dlg.filter->GetFilter(false);
  EXPECT_EQ(converted.group, "Db");
  EXPECT_EQ(converted.filter, R"({HOSTNAME} = "db")");
  EXPECT_EQ(converted.max_severity, 4);
}

TEST_F(FilterCategoryTest, ImportErrorsLeaveTheFilter) {
  const fs::path limit_file = brd_test::TestRoot() / "limit.filter";
  const fs::path big_file = brd_test::TestRoot() / "big.filter";
  const fs::path array_file = brd_test::TestRoot() / "array.json";
  const fs::path broken_file = brd_test::TestRoot() / "broken.filter";
  // Objects of exactly the limit and one byte more.
  const std::string head = R"({"version":"7","max_severity":3,"filter":")";
  const std::string tail = R"("})";
  const std::size_t limit = CPGCFilter::kMaxImportBytes;
  // The padding fills the expression so that the whole file has exactly the limit. The head has 42
  // bytes and the tail 2, so limit - 44 letters go between them.
  brd_test::WriteText(limit_file,
                      head + std::string(limit - head.size() - tail.size(), 'x') + tail);
  // One more letter is the only difference from the accepted file, so the size alone must be the
  // reason for refusing this one.
  brd_test::WriteText(big_file,
                      head + std::string(limit + 1 - head.size() - tail.size(), 'x') + tail);
  brd_test::WriteText(array_file, R"([{"version":"7","max_severity":3}])");
  brd_test::WriteText(broken_file, R"({"version":"7",)");
  // The size on disk is confirmed, since the boundary case means nothing if the file was written
  // with another length.
  ASSERT_EQ(fs::file_size(big_file), limit + 1);

  // with_message tells whether the failure has a text of its own. The array has none, because it
  // parses correctly and is refused only for not being an object; its message then starts with the
  // line break.
  struct Case {
    const char* name;
    fs::path file;
    bool with_message;
  };
  const Case cases[] = {{"one byte over the limit", big_file, true},
                        {"a JSON array", array_file, false},
                        {"not JSON", broken_file, true},
                        {"missing", brd_test::TestRoot() / "none.filter", true}};
  FilterHostDlg dlg;
  const strg::FilterRules sample = SampleFilter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sample is set again for each file, so a filter damaged by one case cannot affect the
    // next.
    dlg.filter->SetFilter(sample);
    ErrorSeen seen;
    // The expectations are used in order: the file dialog is answered first, and the error box
    // must follow it.
    wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kImport),
                  brd_test::ExpectFileDialog(c.file.string(), wxID_OK), ExpectError(seen));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.title, "Failed to Import Configuration");
    EXPECT_EQ(seen.keyword, "BRD_ERR_IMPORT_FILTER");
    // The composed text starts with the error's own text, when there is one.
    EXPECT_EQ(seen.message.rfind("\r\n", 0) != 0, c.with_message) << seen.message;
    EXPECT_EQ(dlg.filter->GetFilter(false), sample);
  }

  // No error box is expected here, so one that appeared would fail the test. The value 3 differs
  // from the sample's 5 and shows that the file was really read.
  wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kImport),
                brd_test::ExpectFileDialog(limit_file.string(), wxID_OK));
  EXPECT_EQ(dlg.filter->GetFilter(false).max_severity, 3) << "a file of exactly the limit";
}

TEST_F(FilterCategoryTest, ExportThatCannotBeWrittenIsReported) {
  const fs::path folder = brd_test::TestRoot() / "read-only";
  fs::create_directories(folder);
  brd_test::OpenFoldersToOthers(folder / "x");
  // The permissions are set after the helper has run, so they replace whatever mode it left:
  // others may list and enter the folder, but only the owner may write.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // The error box keeps its window size in the user's folder, which the unprivileged
  // identity must be able to write.
  const fs::path sizes = WindowSizesFolder();
  fs::create_directories(sizes);
  brd_test::OpenFoldersToOthers(sizes / "x");
  fs::permissions(sizes, fs::perms::all);
  FilterHostDlg dlg;
  dlg.filter->SetFilter(SampleFilter());
  ErrorSeen seen;
  {
    // The other identity lasts for this block only. It is needed because root is not held back by
    // permission bits, and the checks below run as the original user again.
    brd_test::AsNobody nobody;
    wxTEST_DIALOG(dlg.filter->RunCommand(CPGCFilter::kExport),
                  brd_test::ExpectFileDialog((folder / "out.filter").string(), wxID_OK),
                  ExpectError(seen));
  }
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.title, "Failed to Export Configuration");
  EXPECT_EQ(seen.keyword, "BRD_ERR_EXPORT_FILTER");
  // A failed export must leave no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(folder / "out.filter"));
  // As the other identity, GTK and its settings store cannot make their folders in the home
  // folder and say so: the test's doing, nothing of the console's.
  for (const std::string& line : brd_test::TakeToolkitDiagnostics())
    EXPECT_TRUE(line.find("Unable to create user data directory") != std::string::npos ||
                line.find("dconf-CRITICAL") != std::string::npos)
        << line;
}

// ---- the clipboard, as other programs see it ----

// Calls the event loop until `done` answers true or `ms` have passed; the answer.
bool PumpClipboardUntil(const std::function<bool()>& done, int ms = 10000) {
  // The time limit is checked after the condition, so a condition that already holds returns true
  // at once, and one that never holds ends the wait instead of hanging the test.
  const wxLongLong give_up = wxGetLocalTimeMillis() + ms;
  while (!done()) {
    if (wxGetLocalTimeMillis() > give_up) return false;
    // With true, Yield returns quietly when a yield is already running, where wx would otherwise
    // report a recursive call. The short sleep keeps the loop from using a whole processor.
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  return true;
}

// What another program reads from the clipboard, while this one keeps serving it (it may be
// the owner). Read from outside, so that wx's own clipboard requests never overlap.
std::string ReadClipboardOutside() {
  // The tool runs on another thread because this program may be the one that has to answer its
  // request. Waiting for it directly on the main thread would stop the event loop, and the reader
  // would get nothing until its time ran out.
  auto out = std::async(std::launch::async, [] {
    return brd_test::RunTool({"xclip", "-selection", "clipboard", "-o"}, std::chrono::seconds(5));
  });
  PumpClipboardUntil(
      [&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // The result of the pump is not needed: get waits for the tool in any case, and the tool has its
  // own limit of 5 seconds.
  return out.get().out;
}

// Waits until the clipboard holds `text` as other programs see it.
bool ClipboardHolds(const std::string& text) {
  // A new owner takes effect some time after its process starts, so the clipboard is read again
  // every 50 ms until the text matches exactly or about 10 seconds have passed.
  const wxLongLong give_up = wxGetLocalTimeMillis() + 10000;
  while (wxGetLocalTimeMillis() < give_up) {
    if (ReadClipboardOutside() == text) return true;
    wxMilliSleep(50);
  }
  return false;
}

// xclip in the foreground owns the clipboard with `text` until another program takes it.
std::future<brd_test::ToolResult> OfferWithXclip(const std::string& text) {
  // The text is captured by value because the thread outlives this call. The caller must keep the
  // future: the destructor of one made by std::async waits for the task, so dropping it would
  // block until xclip ends.
  return std::async(std::launch::async, [text] {
    return brd_test::RunTool({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                             std::chrono::seconds(30), text);
  });
}

TEST_F(FilterCategoryTest, ClipboardCarriesCompactJsonBetweenPrograms) {
  FilterHostDlg dlg;
  const strg::FilterRules sample = SampleFilter();
  dlg.filter->SetFilter(sample);
  std::string copied;
  // The results are kept in variables and checked after ShowModal returns. A fatal assertion
  // inside the callback would leave it before EndModal and the dialog would stay open.
  bool xclip_read = false;
  strg::FilterRules pasted;
  bool offered_json = false;
  bool offered_text = false;
  bool offered_array = false;
  strg::FilterRules after_text;
  strg::FilterRules after_array;
  brd_test::WhenShown(dlg, [&] {
    dlg.filter->RunCommand(CPGCFilter::kCopy);
    auto out = std::async(std::launch::async, [] {
      return brd_test::RunTool({"xclip", "-selection", "clipboard", "-o"},
                               std::chrono::seconds(10));
    });
    // The event loop has to run while xclip reads, because this program owns the clipboard and
    // supplies the data.
    xclip_read = PumpClipboardUntil(
        [&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // get is called only when the result is ready, since otherwise it would block the main thread.
    if (xclip_read) copied = out.get().out;

    // Given up here, so that this program never learns late that another one took it over.
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }

    // JSON another program put there pastes into the category.
    strg::FilterRules other;
    other.min_severity = 2;
    other.max_severity = 4;
    other.originators = {"h1"};
    const std::string other_text = console::FilterFileText(other);
    auto json_owner = OfferWithXclip(other_text);
    // The paste must wait until the new text is visible, or it could read what was on the
    // clipboard before. The outcome is kept, so a missing offer is reported as such and not as a
    // wrong paste.
    offered_json = ClipboardHolds(other_text);
    dlg.filter->RunCommand(CPGCFilter::kPaste);
    pasted = dlg.filter->GetFilter(false);

    // Text that is not JSON, and JSON that is not an object, paste nothing.
    auto text_owner = OfferWithXclip("not json");
    offered_text = ClipboardHolds("not json");
    dlg.filter->RunCommand(CPGCFilter::kPaste);
    after_text = dlg.filter->GetFilter(false);
    // Each new xclip takes the clipboard from the one before, which then ends, so only this last
    // one is still running after the checks.
    auto array_owner = OfferWithXclip("[1,2]");
    offered_array = ClipboardHolds("[1,2]");
    dlg.filter->RunCommand(CPGCFilter::kPaste);
    after_array = dlg.filter->GetFilter(false);

    // Taking the clipboard back ends the last xclip.
    CopyJsonToClipboard(&dlg, json::value(nullptr));
    // The wait keeps the event loop running until the last xclip has ended. Its future is
    // destroyed when the callback returns and would otherwise block there.
    PumpClipboardUntil(
        [&] { return array_owner.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    dlg.EndModal(wxID_CANCEL);
  });
  dlg.ShowModal();

  ASSERT_TRUE(xclip_read);
  EXPECT_EQ(copied, console::FilterFileText(sample));
  ASSERT_TRUE(offered_json);
  EXPECT_EQ(pasted.min_severity, 2);
  EXPECT_EQ(pasted.max_severity, 4);
  EXPECT_EQ(pasted.originators, std::vector<std::string>{"h1"});
  // The sample's expression must be gone: a paste replaces the whole filter and does not merge
  // into it.
  EXPECT_EQ(pasted.filter, "");
  ASSERT_TRUE(offered_text);
  // Both refused pastes must leave the filter from the JSON paste, not an empty one.
  EXPECT_EQ(after_text, pasted);
  ASSERT_TRUE(offered_array);
  EXPECT_EQ(after_array, pasted);
}

// ---- a list category's menu ----

TEST_F(FilterCategoryTest, DeleteAllAnsweredNoKeepsTheRows) {
  FilterHostDlg dlg;
  wxPGProperty* list = dlg.Grid()->Append(new wxPropertyCategory("Output parts", "parts"));
  for (const char* name : {"one", "two", "three"})
    dlg.Grid()->AppendIn(list, new wxStringProperty(name, name, "x"));

  // The value starts with content so that the check below can tell that the command set it to
  // null, even when the question is answered with No.
  json::value value = json::parse(R"([1,2,3])");
  std::string caption;
  std::string text;
  wxTEST_DIALOG(RunListCategoryCommand(kListDeleteAll, list, value, *dlg.Grid()),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  EXPECT_EQ(list->GetChildCount(), 3u);
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete all items?");

  // The same command with Yes removes the rows, so the first half cannot pass just because the
  // command does nothing.
  wxTEST_DIALOG(RunListCategoryCommand(kListDeleteAll, list, value, *dlg.Grid()),
                brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(list->GetChildCount(), 0u);
  // The rows must also be gone from the grid's lookup by name, not only from the category's
  // children.
  EXPECT_EQ(dlg.Grid()->GetPropertyByName("two"), nullptr);

  // Dismissed: the value becomes null and nothing else happens.
  value = json::parse(R"([1])");
  // wxID_NONE stands for a menu closed without a choice. The category is null here, so this path
  // must not use it.
  RunListCategoryCommand(wxID_NONE, nullptr, value, *dlg.Grid());
  EXPECT_TRUE(value.is_null());
}

// ---- rows of other owners ----

TEST_F(FilterCategoryTest, ActiveRowHidesByItsFlags) {
  // The first two flags and the answer are the input, the last two the expected result. Rows are
  // hidden only for No, and with both flags set the siblings are hidden while the child keeps its
  // own flag clear.
  struct Case {
    const char* name;
    bool hides_children;
    bool hides_siblings;
    bool yes;
    bool siblings_hidden;
    bool children_hidden;
  };
  const Case cases[] = {
      {"no flags, No", false, false, false, false, false},
      {"children, No", true, false, false, false, true},
      {"children, Yes", true, false, true, false, false},
      {"siblings, No", false, true, false, true, false},
      {"siblings, Yes", false, true, true, false, false},
      {"both, No", true, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new dialog, so hidden rows from the case before cannot carry over.
    FilterHostDlg dlg;
    wxPropertyGrid* grid = dlg.Grid();
    wxPGProperty* category = grid->Append(new wxPropertyCategory("Alert", "alert"));
    auto* active = new CPGIActive("Active", true);
    active->m_hidesChildren = c.hides_children;
    active->m_hidesSiblings = c.hides_siblings;
    grid->AppendIn(category, active);
    wxPGProperty* child = grid->AppendIn(active, new wxStringProperty("Detail", "detail", "d"));
    wxPGProperty* sibling = grid->AppendIn(category, new wxStringProperty("Target", "target", "t"));
    // Apply is called once the child and the sibling exist, as the rule can hide only rows that
    // are already there.
    active->Apply();
    active->SetYes(c.yes);
    // The flag is read from the row itself, so a row that is merely out of sight under a hidden
    // parent does not count as hidden.
    EXPECT_EQ(sibling->HasFlag(wxPG_PROP_HIDDEN) != 0, c.siblings_hidden);
    EXPECT_EQ(child->HasFlag(wxPG_PROP_HIDDEN) != 0, c.children_hidden);
    EXPECT_EQ(FromWx(active->GetValueAsString()), c.yes ? "Yes" : "No");
  }

  // Chosen by the user in a row with a callback: the rule applies, then the callback runs.
  FilterHostDlg dlg;
  wxPropertyGrid* grid = dlg.Grid();
  wxPGProperty* category = grid->Append(new wxPropertyCategory("Forwarding", "forwarding"));
  int calls = 0;
  bool hidden_at_call = false;
  // The callback reads this pointer by reference, because the target row is created only after the
  // row that owns the callback. It is set before the change below makes the callback run.
  wxPGProperty* target = nullptr;
  auto* active = new CPGIWithCb<CPGIActive>(
      [&] {
        ++calls;
        hidden_at_call = target->HasFlag(wxPG_PROP_HIDDEN) != 0;
      },
      "Forward", true);
  active->m_hidesSiblings = true;
  grid->AppendIn(category, active);
  target = grid->AppendIn(category, new wxStringProperty("Server", "server", "s"));
  // The first text stands for Yes and the second for No, so the change to 0 below must show
  // "None".
  active->SetTexts("Basic", "None");
  active->Apply();
  // The change goes through the grid as a user's choice would, with 0 for No.
  grid->ChangePropertyValue(active, 0L);
  // Exactly one call also shows that SetTexts and Apply did not run the callback.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(hidden_at_call);
  EXPECT_EQ(FromWx(active->GetValueAsString()), "None");
}

TEST_F(FilterCategoryTest, ExpressionRowsOpenTheirEditors) {
  FilterHostDlg dlg;
  std::string bound = "{MESSAGE}";
  auto* printer = new CPGIPrinterEditor("Subject", &bound);
  dlg.Grid()->Append(printer);
  printer->m_helpId = "ui-feature-email-subject";
  std::string title;
  std::vector<std::string> items;
  // The expectation edits the dialog's members and answers OK, so no typing is needed. The row
  // must then write the text through the pointer it was given.
  wxTEST_DIALOG(printer->OnInplaceButtonDown(kExpandButtonId),
                brd_test::ExpectDialog<CEditorPrinterDlg>(wxID_OK, [&](CEditorPrinterDlg& editor) {
                  title = FromWx(editor.GetTitle());
                  items = editor.m_insertItems;
                  editor.m_text = "{HOSTNAME}: {MESSAGE}";
                }));
  // The editor's window title names the row: its caption when no title is set.
  EXPECT_NE(title.find("Subject"), std::string::npos) << title;
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.front(), "{MESSAGE}");
  EXPECT_EQ(items.back(), "{RAW_MESSAGE}");
  // Four of the twenty entries are empty strings, which leaves sixteen with text.
  EXPECT_EQ(std::count(items.begin(), items.end(), std::string()), 4);
  EXPECT_EQ(bound, "{HOSTNAME}: {MESSAGE}");

  // A read-only filter row ignores a double click; the category's row opens its editor.
  CPGIFilterEditor& expression = *dlg.filter->ExpressionItem();
  dlg.Grid()->SetPropertyReadOnly(&expression, true);
  {
    // With this hook in place a dialog that opens is a test failure. The double click still
    // returns true on the read-only row, although nothing opens.
    brd_test::GtestModalHook no_dialog;
    EXPECT_TRUE(expression.OnDoubleClick());
  }
  dlg.Grid()->SetPropertyReadOnly(&expression, false);
  wxTEST_DIALOG(expression.OnDoubleClick(),
                brd_test::ExpectDialog<CEditorFilterDlg>(wxID_OK, [](CEditorFilterDlg& editor) {
                  editor.m_text = "{SEVERITY_NUM} = 2";
                }));
  // The validating read accepts the new expression, and the caption and colour below show that the
  // editor's result reached the whole category.
  EXPECT_EQ(dlg.filter->GetFilter(true).filter, "{SEVERITY_NUM} = 2");
  EXPECT_EQ(FromWx(dlg.filter->GetLabel()), "Filter");
  EXPECT_EQ(GetValueColour(expression), console::kColourBlue);

  // The extractor row: red while the extractor refuses the pattern; the sample comes back.
  std::string extractor = "(?<HOST>\\S+)";
  std::string sample = "web1 up";
  auto* row = new CPGIExtractorEditor("Extractor", &extractor);
  // The sample text is bound by pointer like the pattern, so both edits made in the dialog can be
  // read back from the local strings.
  row->m_sampleText = &sample;
  dlg.Grid()->Append(row);
  EXPECT_EQ(GetValueColour(*row), console::kColourBlack);
  wxTEST_DIALOG(row->OpenEditor(), brd_test::ExpectDialog<CEditorExtractorDlg>(
                                       wxID_OK, [](CEditorExtractorDlg& editor) {
                                         // The closing parenthesis is left out, which makes the
                                         // pattern invalid. It is still stored, and the row shows
                                         // the problem only by its colour.
                                         editor.m_text = "(?<HOST>\\S+";
                                         editor.m_sampleText = "db2 down";
                                       }));
  EXPECT_EQ(extractor, "(?<HOST>\\S+");
  EXPECT_EQ(sample, "db2 down");
  EXPECT_EQ(GetValueColour(*row), console::kColourRed);
}

TEST_F(FilterCategoryTest, CategoryOnScreen) {
  FilterHostDlg dlg;
  dlg.filter->SetFilter(SampleFilter());
  // The path stays empty unless the drawn callback delivers a picture, and the assertion after
  // ShowModal relies on that.
  fs::path screenshot;
  brd_test::WhenShown(dlg, [&] {
    // The severity row is selected without taking the focus, so its editor is part of the picture.
    dlg.Grid()->SelectProperty(dlg.filter->SeverityItem(), false);
    brd_test::WhenDrawn(dlg, "filter_category", [&](const fs::path& file) {
      screenshot = file;
      // The dialog is closed from the innermost callback, once the picture exists; closing it
      // earlier would leave nothing to capture.
      dlg.EndModal(wxID_CANCEL);
    });
  });
  dlg.ShowModal();
  ASSERT_FALSE(screenshot.empty()) << "every capture of the category was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

}  // namespace
