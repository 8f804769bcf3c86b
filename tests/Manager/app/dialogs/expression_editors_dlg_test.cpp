// The four expression editors on screen: the checks while typing, the insert menus' caret rule,
// the question on Escape, and the extractor's listing against the server's own resource.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_extractor_dlg.h"
#include "Manager/app/dialogs/editor_filter_dlg.h"
#include "Manager/app/dialogs/editor_multiline_dlg.h"
#include "Manager/app/dialogs/editor_printer_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/common/res_strings.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/extract_fields.h"
#include "Manager/shell/manager_impl.h"
#include "server/core_server_funcs.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class EditorDlgTest : public brd_test::DataRootTest {};

// A missing or differently typed control is reported with its id as a non-fatal failure, since the
// fatal gtest macros can't be used in a function that returns a value. The pointer is handed back
// as it is, and callers use it without a check of their own.
wxTextCtrl* Box(wxWindow& dlg, int id) {
  auto* box = wxDynamicCast(dlg.FindWindow(id), wxTextCtrl);
  EXPECT_NE(box, nullptr) << id;
  return box;
}

std::string Shown(wxWindow& dlg, int id) { return FromWx(Box(dlg, id)->GetValue()); }

using brd_test::Click;

using brd_test::PressEscape;

using brd_test::ExpectDrawn;

// The typing is done by the callback while DoModal runs its loop. The callback just collects
// texts, and the comparisons follow once the dialog has ended.
TEST_F(EditorDlgTest, FilterEditorChecksEveryKeystroke) {
  struct Case {
    const char* typed;
    std::string shown;
  };
  // The three faulty expressions differ in one thing each: two opening parentheses against one
  // closing, a quote that is opened and not closed, and LIKE as the operator.
  const std::vector<Case> cases = {
      {"", "Blank expression matches any syslog message."},
      {"{SEVERITY_NUM} <= 3", "SYNTAX OK"},
      {R"({MESSAGE} CONTAINS "disk" and {HOSTNAME} = "db1")", "SYNTAX OK"},
      {"(({MESSAGE} CONTAINS \"a\")", "INVALID SYNTAX: Mismatched parentheses"},
      {R"({MESSAGE} CONTAINS "a)", "INVALID SYNTAX: Mismatched quotes"},
      {R"({MESSAGE} LIKE "a")", "INVALID SYNTAX: Invalid operator"},
  };
  CEditorFilterDlg dlg(nullptr, "Message Filter");
  dlg.m_key = "ui-filter-editor";
  std::vector<std::string> results;
  std::string title;
  std::string opening;
  fs::path screenshot;
  // Set before DoModal, so the verdict read as "opening" belongs to a text that nobody typed.
  dlg.m_text = "{SEVERITY_NUM} < 4";
  brd_test::WhenDrawn(dlg, "editor_filter", [&](const fs::path& file) {
    screenshot = file;
    title = FromWx(dlg.GetTitle());
    opening = Shown(dlg, kIdEditorResult);
    for (const Case& c : cases) {
      // SetValue sends the text event that typing would send, which ChangeValue does not. The
      // verdict is read in the next statement, so this editor has to check at once and not after a
      // pause.
      Box(dlg, kIdFilterExpression)->SetValue(ToWx(c.typed));
      results.push_back(Shown(dlg, kIdEditorResult));
    }
    Click(dlg, kIdEditorCancel);
  });
  // Cancel ends these editors with 2 and Apply with 1, whatever the text is.
  EXPECT_EQ(dlg.DoModal(), 2);
  ExpectDrawn(screenshot);
  // The title comes out the same although the constructor was given "Message Filter".
  EXPECT_EQ(title, "Editor: Filter Expression");
  EXPECT_EQ(opening, "SYNTAX OK");
  // Fatal on purpose: if the callback never ran, results is empty and the loop below would index
  // past its end.
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i].shown) << i;
}

// Three insertions into one box: at the end of the text, between two fields, and over a selection.
// Texts and carets are copied out during the modal loop and compared after it.
TEST_F(EditorDlgTest, OperatorAtTheEndBringsQuotesWithTheCaretBetweenThem) {
  CEditorFilterDlg dlg(nullptr, "Filter");
  dlg.m_text = "{MESSAGE}";
  std::string at_end;
  // No caret position is negative, so -1 shows that the callback did not get this far.
  long caret_at_end = -1;
  std::string inside;
  long caret_inside = -1;
  std::string logic;
  std::string check;
  brd_test::WhenShown(dlg, [&] {
    wxTextCtrl* box = Box(dlg, kIdFilterExpression);
    box->SetInsertionPointEnd();
    dlg.InsertEntry(console::InsertKind::kOperator, "CONTAINS");
    at_end = FromWx(box->GetValue());
    caret_at_end = box->GetInsertionPoint();
    check = Shown(dlg, kIdEditorResult);

    // ChangeValue swaps the text without a text event, so the next insertion starts from a fresh
    // text without a check being set off here.
    box->ChangeValue("{A}{B}");
    // Position 3 lies between {A} and {B}. The insertion adds " CONTAINS ", ten characters and no
    // quotes as an operand already follows, so the caret ends at 3 + 10 = 13, just before {B}.
    box->SetInsertionPoint(3);
    dlg.InsertEntry(console::InsertKind::kOperator, "CONTAINS");
    inside = FromWx(box->GetValue());
    caret_inside = box->GetInsertionPoint();

    box->ChangeValue("{A} = 1 {B} = 2");
    // Index 7 is the single blank after "{A} = 1". The insertion replaces it and brings its own
    // blanks on both sides, so none is doubled in the result.
    box->SetSelection(7, 8);  // the blank between the conditions
    dlg.InsertEntry(console::InsertKind::kLogic, "and");
    logic = FromWx(box->GetValue());
    Click(dlg, kIdEditorCancel);
  });
  dlg.DoModal();
  EXPECT_EQ(at_end, "{MESSAGE} CONTAINS \"\"");
  // The text is 21 characters long and the caret stands at 20, in front of the closing quote.
  EXPECT_EQ(caret_at_end, static_cast<long>(at_end.size()) - 1);
  EXPECT_EQ(check, "SYNTAX OK");  // the insertion ran the check as typing does
  EXPECT_EQ(inside, "{A} CONTAINS {B}");
  EXPECT_EQ(caret_inside, 13);
  EXPECT_EQ(logic, "{A} = 1 and {B} = 2");
}

// Escape is pressed twice on the same edit. The first question is answered with Cancel and the
// second with OK, so the test also shows that a refused exit does not forget that there are
// changes.
TEST_F(EditorDlgTest, EscapeAfterAnEditAsksAndCancelKeepsTheDialog) {
  CEditorFilterDlg dlg(nullptr, "Filter");
  dlg.m_text = "{MESSAGE} CONTAINS \"a\"";
  std::string caption;
  std::string text;
  bool still_open = false;
  std::string kept;
  brd_test::WhenShown(dlg, [&] {
    Box(dlg, kIdFilterExpression)->SetValue("{MESSAGE} CONTAINS \"b\"");
    // The macro runs its first argument and answers the message box that comes up, failing the
    // test if none does. Without it the box would wait for a user inside the modal loop.
    wxTEST_DIALOG(PressEscape(dlg), brd_test::ExpectMessageBox(wxID_CANCEL, &caption, &text));
    // IsModal turns false as soon as EndModal is called, so this tells whether the first Escape
    // began to close the editor.
    still_open = dlg.IsModal();
    kept = Shown(dlg, kIdFilterExpression);
    wxTEST_DIALOG(PressEscape(dlg), brd_test::ExpectMessageBox(wxID_OK));
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_EQ(caption, "Changes Not Applied");
  EXPECT_EQ(text, "The changes you have made will be discarded.");
  EXPECT_TRUE(still_open);
  EXPECT_EQ(kept, "{MESSAGE} CONTAINS \"b\"");
}

TEST_F(EditorDlgTest, WaysOutWithoutAQuestion) {
  struct Case {
    const char* name;
    bool edit;
    std::function<void(CEditorMultilineDlg&)> end;
    int result;
  };
  // Escape asks only when something changed, while the Cancel button, a lost session and Apply
  // don't ask even after a change.
  const Case cases[] = {
      {"Escape without a change", false, [](CEditorMultilineDlg& d) { PressEscape(d); }, 2},
      {"Cancel after a change", true, [](CEditorMultilineDlg& d) { Click(d, kIdEditorCancel); },
       2},
      {"session lost after a change", true,
       [](CEditorMultilineDlg&) { GetConsoleApp()->CancelDialogs(); }, 2},
      {"Apply", true, [](CEditorMultilineDlg& d) { Click(d, wxID_OK); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEditorMultilineDlg dlg(nullptr, "Description");
    // The text goes in with CRLF and comes back from Apply with plain LF, as the comparison below
    // expects.
    dlg.m_text = "first line\r\nsecond line";
    brd_test::WhenShown(dlg, [&] {
      if (c.edit) Box(dlg, kIdMultilineText)->AppendText("\nthird");
      // Created after the edit and alive until the callback returns, so it covers the way out and
      // nothing before it.
      brd_test::GtestModalHook no_box_may_come_up;
      c.end(dlg);
    });
    EXPECT_EQ(dlg.DoModal(), c.result);
    // Apply is the one case with result 1, and the text must then carry the appended third line.
    if (c.result == 1) {
      EXPECT_EQ(dlg.m_text, "first line\nsecond line\nthird");
    }
  }
}

// Close() sends the same event as the title bar's close box. With OK as the answer the edit is
// dropped and the result is that of a cancel.
TEST_F(EditorDlgTest, CloseBoxAsksToo) {
  CEditorMultilineDlg dlg(nullptr, "Description");
  dlg.m_text = "x";
  std::string caption;
  brd_test::WhenShown(dlg, [&] {
    Box(dlg, kIdMultilineText)->SetValue("y");
    wxTEST_DIALOG(dlg.Close(), brd_test::ExpectMessageBox(wxID_OK, &caption));
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_EQ(caption, "Changes Not Applied");
}

// The verdict is information and no gate: Apply stays usable on a faulty expression, and the
// caller receives it unchanged with result 1.
TEST_F(EditorDlgTest, ApplyReturnsAnInvalidExpressionAsTyped) {
  CEditorFilterDlg dlg(nullptr, "Filter");
  std::string shown;
  brd_test::WhenShown(dlg, [&] {
    Box(dlg, kIdFilterExpression)->SetValue("(({MESSAGE} CONTAINS \"a\")");
    shown = Shown(dlg, kIdEditorResult);
    Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(shown, "INVALID SYNTAX: Mismatched parentheses");
  EXPECT_EQ(dlg.m_text, "(({MESSAGE} CONTAINS \"a\")");
}

// The callbacks are nested because each wait must end before the next reading, and all of it has
// to happen inside the modal loop. The innermost one clicks Apply, without which DoModal would not
// return.
TEST_F(EditorDlgTest, ExtractorChecksOncePerPauseInTyping) {
  CEditorExtractorDlg dlg(nullptr, LoadResString(10179), "ui-extractor-editor");
  dlg.m_sampleText = "ip=10.1.2.3";
  int calls = 0;
  // Stands in for the dialog's extraction, so calls can be counted and no server is needed. The
  // fields themselves still come from the real ExtractFields.
  dlg.m_extract = [&](const std::string& expression, const std::string& sample) {
    ++calls;
    return core::ExtractFields(expression, sample, console::kExtractTestTemplate);
  };
  std::string opening;
  std::string after_typing;
  std::string listing;
  int calls_after_typing = -1;
  int calls_later = -1;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "editor_extractor_hint", [&](const fs::path& file) {
    screenshot = file;
    opening = Shown(dlg, kIdEditorResult);
    wxTextCtrl* box = Box(dlg, kIdExtractorExpression);
    // The five texts are set within one event handler. The loop does not turn between them, so no
    // timer can fire and the count must still be 0 afterwards.
    for (const char* typed : {"i", "ip", "ip=", "ip=(?<IP>", "ip=(?<IP>\\S+)"}) box->SetValue(typed);
    after_typing = Shown(dlg, kIdEditorResult);
    calls_after_typing = calls;
    // The first call marks the end of the pause, and the listing is read after it.
    brd_test::WhenTrue([&] { return calls > 0; }, [&](bool) {
      listing = Shown(dlg, kIdEditorResult);
      // Well past another pause: still one check.
      brd_test::WhenTrue([] { return false; }, [&](bool) {
        calls_later = calls;
        Click(dlg, wxID_OK);
      }, 600);
    });
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  ExpectDrawn(screenshot);
  // The resource string goes through the same line-end conversion as the box's text, so that both
  // sides compare alike. It is the hint for an empty expression.
  EXPECT_EQ(FromWx(ToWxLines(LoadResString(30904))), opening);
  EXPECT_EQ(after_typing, opening);  // nothing checked while typing
  // The count also covers the opening of the dialog, so the empty expression was not sent for
  // extraction either.
  EXPECT_EQ(calls_after_typing, 0);
  EXPECT_EQ(calls_later, 1);
  EXPECT_EQ(listing, "{IP}=10.1.2.3\n");
  EXPECT_EQ(dlg.m_text, "ip=(?<IP>\\S+)");
  EXPECT_EQ(dlg.m_sampleText, "ip=10.1.2.3");
}

// Each case lacks one thing: a valid expression, a named group, a sample, or a match. Only the
// start of the hint is compared, as more text may follow it, such as the reason after the colon.
TEST_F(EditorDlgTest, ExtractorHints) {
  struct Case {
    const char* name;
    const char* expression;
    const char* sample;
    std::string prefix;
  };
  const Case cases[] = {
      {"lone parenthesis", "(", "x", "The regular expression is invalid.: "},
      {"no named group", "ip=\\S+", "ip=1", "Add one or more named capture groups"},
      {"no sample", "ip=(?<IP>\\S+)", "", "The regular expression is valid.\n\nEnter a test"},
      {"nothing extracted", "ip=(?<IP>\\S+)", "host=a", "No fields were extracted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEditorExtractorDlg dlg(nullptr, "Regular Expression", "ui-extractor-editor");
    dlg.m_text = c.expression;
    dlg.m_sampleText = c.sample;
    dlg.m_extract = [](const std::string& e, const std::string& s) {
      return core::ExtractFields(e, s, console::kExtractTestTemplate);
    };
    std::string shown;
    brd_test::WhenShown(dlg, [&] {
      shown = Shown(dlg, kIdEditorResult);
      Click(dlg, kIdEditorCancel);
    });
    dlg.DoModal();
    // substr stops at the end of a shorter text, so a hint that is too short fails the comparison
    // and does not throw.
    EXPECT_EQ(shown.substr(0, c.prefix.size()), c.prefix) << shown;
  }
}

TEST_F(EditorDlgTest, PrinterEditorInsertsItsItemsAndShowsOneBox) {
  {
    CEditorPrinterDlg dlg(nullptr, "Message Format");
    // The start values are the opposite of what is expected, so a callback that never ran can't
    // pass for a good result.
    bool insert_enabled = true;
    bool one_line_shown = false;
    bool multi_line_shown = true;
    brd_test::WhenShown(dlg, [&] {
      insert_enabled = dlg.FindWindow(kIdPrinterInsertButton)->IsEnabled();
      one_line_shown = dlg.FindWindow(kIdPrinterOneLineText)->IsShown();
      multi_line_shown = dlg.FindWindow(kIdPrinterMultiLineText)->IsShown();
      Click(dlg, kIdEditorCancel);
    });
    dlg.DoModal();
    EXPECT_FALSE(insert_enabled);
    EXPECT_TRUE(one_line_shown);
    EXPECT_FALSE(multi_line_shown);
  }
  CEditorPrinterDlg dlg(nullptr, "Message Format");
  dlg.m_multiLine = true;
  // With items given the insert button is enabled, while the dialog above, which had none, showed
  // it disabled.
  dlg.m_insertItems = {"{HOSTNAME}", "", "{MESSAGE}"};
  dlg.m_text = "host: \r\nend";
  bool insert_enabled = false;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "editor_printer", [&](const fs::path& file) {
    screenshot = file;
    insert_enabled = dlg.FindWindow(kIdPrinterInsertButton)->IsEnabled();
    EXPECT_TRUE(dlg.FindWindow(kIdPrinterMultiLineText)->IsShown());
    // Position 6 is right behind "host: " and still before the line break, so the item ends up on
    // the first line.
    Box(dlg, kIdPrinterMultiLineText)->SetInsertionPoint(6);
    dlg.InsertItem("{HOSTNAME}");
    Click(dlg, wxID_OK);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  ExpectDrawn(screenshot);
  EXPECT_TRUE(insert_enabled);
  EXPECT_EQ(dlg.m_text, "host: {HOSTNAME}\nend");
  EXPECT_EQ(std::string("Editor: Message Format"), FromWx(dlg.GetTitle()));
}

// No m_key is set here. The file checked at the end shows that closing, even by Cancel, stores the
// window size under the editor's own name; the stored numbers are not compared.
TEST_F(EditorDlgTest, MultilineEditorKeepsItsSizeUnderItsOwnKeyWhenGivenNone) {
  CEditorMultilineDlg dlg(nullptr, "Notes");
  dlg.m_text = "one\r\ntwo";
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "editor_multiline", [&](const fs::path& file) {
    screenshot = file;
    dlg.SetClientSize(700, 300);
    Click(dlg, kIdEditorCancel);
  });
  dlg.DoModal();
  ExpectDrawn(screenshot);
  EXPECT_TRUE(fs::exists(WindowSizesFolder() / "ui-multiline-editor"));
}

// The extractor editor in remote mode: its listing is the server's extract-fields answer to
// the same expression and message, as curl gets it.
class ExtractorRemoteTest : public brd_test::ApiServerTest {
 protected:
  // The session belongs to the application object and outlives the test, so it is detached here,
  // before the base fixture is torn down. Otherwise later tests would start with a session still
  // attached to this server.
  void TearDown() override {
    GetConsoleApp()->Session().Detach();
    ApiServerTest::TearDown();
  }
};

TEST_F(ExtractorRemoteTest, ListingEqualsTheServersFieldExtraction) {
  StartApiServer();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = Port();
  props.username = "observer";
  props.password = Password("observer");
  auto attached = GetConsoleApp()->Session().AttachRemote(props);
  ASSERT_TRUE(attached) << attached.error().message();

  const std::string expression = R"(src=(?<SRC>\S+) user=(?<USER>\w+) (?<REST>.*))";
  const std::string message = "denied src=10.0.0.7 user=alice after three tries";
  // Unlike in the local tests, m_extract is left alone, so the listing comes by the dialog's own
  // way through the attached session.
  CEditorExtractorDlg dlg(nullptr, LoadResString(10179), "ui-extractor-editor");
  dlg.m_text = expression;
  dlg.m_sampleText = message;
  std::string shown;
  fs::path screenshot;
  brd_test::WhenDrawn(dlg, "editor_extractor", [&](const fs::path& file) {
    screenshot = file;
    shown = Shown(dlg, kIdEditorResult);
    Click(dlg, kIdEditorCancel);
  });
  dlg.DoModal();
  ExpectDrawn(screenshot);

  // The request carries the same expression, message and template that the editor works with, so
  // the two listings can be compared whole.
  const std::string body = json::serialize(json::object{
      {"msg", message}, {"format", console::kExtractTestTemplate}, {"extractor", expression}});
  const brd_test::HttpResult r = Call(Login("observer"), "POST", "/api/extract-fields", body);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string listing = std::string(json::parse(r.body).at("result").as_string());
  // These lines are checked first, so that the equality below can't hold between two empty or
  // failed listings.
  for (const char* line : {"{SRC}=10.0.0.7\r\n", "{USER}=alice\r\n", "{REST}=after three tries\r\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  EXPECT_EQ(shown, FromWx(ToWxLines(listing)));
}

}  // namespace
