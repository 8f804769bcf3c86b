// The parser grid and the parser editor under Xvfb: the grid's section rows as a table of
// edits read back, and the editor with the real server, locally on the storage index of the
// Brd7Server the console started and remotely through the management API: the live test, save,
// the discard question, import and export. Boxes and error dialogs are answered and recorded.

#include "Manager/app/collector/parser_dlg.h"
#include "Manager/app/collector/parser_grid.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/parser_list_rules.h"
#include "Manager/shell/parsers_impl.h"
#include "storage/parser_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;
using Section = strg::Parser::Section;

// The grid alone in a dialog, as the editor holds it.
class ParserGridHost final : public wxDialog {
 public:
  ParserGridHost()
      : wxDialog(nullptr, wxID_ANY, "Parser Grid", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    grid = new CPGridParser();
    grid->Create(this);
    // With a callback that returns an empty list, the context rows can ask for collection names
    // although no console session stands behind this dialog.
    grid->ContextItem()->m_collectionNames = [] {
      return console::Result<console::Names>(console::Names{});
    };
    // Counts the grid's reports of a changed section list. Tests compare it with the number of
    // edits that really took effect, so a report for a refused move would show up here.
    grid->m_onSectionsChanged = [this] { ++changes; };
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxEXPAND);
    SetSizer(top);
    SetSize(FromDIP(wxSize(600, 600)));
  }
  // Starts from a default parser, so the result holds what the grid wrote and no leftovers of an
  // earlier read. With validate set, a CSetsError thrown by ReadParser passes through to the
  // caller.
  strg::Parser Read(bool validate) const {
    strg::Parser p;
    grid->ReadParser(p, validate);
    return p;
  }
  // Owned by the dialog as its child window once Create has run, so nothing here deletes it.
  CPGridParser* grid = nullptr;
  int changes = 0;
};

// Leaves the id and the other fields at their defaults. The default name is not empty, so a test
// that is about sections does not trip over the name check.
strg::Parser ParserWith(std::vector<Section> sections, std::string name = "p") {
  strg::Parser p;
  p.name = std::move(name);
  p.sections = std::move(sections);
  return p;
}

// Gives the text a row displays, which may differ from what is stored: a max_len of 0 is displayed
// as an empty string.
std::string ShownValue(const wxPGProperty* row) {
  return FromWx(const_cast<wxPGProperty*>(row)->GetValueAsString());
}

// Lets the grid's deferred button work (CallAfter) run.
void RunPending() {
  // Queued calls go first, then the event loop runs once for what they caused. Passing true makes
  // a nested yield return quietly instead of raising an assertion.
  wxTheApp->ProcessPendingEvents();
  wxTheApp->Yield(true);
}

// These tests need nothing from the console application; the grid is loaded and read directly.
class ParserGridTest : public brd_test::DataRootTest {};

TEST_F(ParserGridTest, SectionsLoadAndReadBack) {
  // One round trip: `loaded` goes into the grid and `read` must come out. The two differ where the
  // grid normalises the parameters on the way.
  struct Case {
    const char* name;
    Section loaded;
    Section read;
    std::vector<std::string> shown;  // the values of the parameter rows
  };
  // A zero length has an empty row but is written back as 0. Keys come back in the order name,
  // until, max_len whatever order they had. Parameters that are no valid JSON, such as "{until",
  // yield one empty row and are written as an empty "until". A type the grid has no rows for keeps
  // its parameter text unchanged.
  const Case cases[] = {
      {"field-until with a zero length",
       {"field-until", R"({"name":"host","until":" ","max_len":0})"},
       {"field-until", R"({"name":"host","until":" ","max_len":0})"},
       {"host", " ", ""}},
      {"field-until keys reordered, length shown",
       {"field-until", R"({"max_len":7,"until":",","name":"n"})"},
       {"field-until", R"({"name":"n","until":",","max_len":7})"},
       {"n", ",", "7"}},
      {"header-rfc drops params", {"header-rfc", R"({"x":1})"}, {"header-rfc", ""}, {}},
      {"broken params load empty", {"skip-until", "{until"}, {"skip-until", R"({"until":""})"},
       {""}},
      {"unknown type kept whole", {"body-xml", R"({"deep":[1,2]})"},
       {"body-xml", R"({"deep":[1,2]})"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps rows of the previous case out of the result.
    ParserGridHost host;
    host.grid->LoadParser(ParserWith({c.loaded}));
    // Has to be fatal, since the row fetched next is dereferenced.
    ASSERT_EQ(host.grid->SectionsItem()->SectionCount(), 1u);
    CPGIParserSection* row = host.grid->SectionsItem()->SectionItem(0);
    std::vector<std::string> shown;
    for (unsigned i = 0; i < row->GetChildCount(); ++i) shown.push_back(ShownValue(row->Item(i)));
    EXPECT_EQ(shown, c.shown);
    // Parameters are compared as text, so the order of the keys and the spacing count too.
    EXPECT_EQ(host.Read(false).sections, (std::vector<Section>{c.read}));
  }
}

TEST_F(ParserGridTest, UnknownTypeShowsInRedUntilAnotherTypeIsPicked) {
  ParserGridHost host;
  host.grid->LoadParser(ParserWith({{"body-xml", "{}"}}));
  CPGIParserSection* row = host.grid->SectionsItem()->SectionItem(0);
  EXPECT_EQ(ShownValue(row), "Unknown: body-xml");
  // Red sits in the lowest byte of the colour value, so 255 is pure red. After a known type is
  // picked the value goes back to 0.
  EXPECT_EQ(GetValueColour(*row), 255u);
  // The user's pick: a change the grid offers as the user's own.
  ASSERT_TRUE(host.grid->Grid()->OfferChange(*row, wxVariant(9L)));
  // Drains whatever the pick has queued, so the row is checked in its settled state.
  RunPending();
  EXPECT_FALSE(row->IsUnknownType());
  EXPECT_EQ(GetValueColour(*row), 0u);
  // Choice 9 stands for "skip-until". The old "{}" is not carried over: the new type writes its
  // own key with an empty value.
  EXPECT_EQ(host.Read(false).sections, (std::vector<Section>{{"skip-until", R"({"until":""})"}}));
}

TEST_F(ParserGridTest, TypeChangeStartsWithEmptyParameters) {
  ParserGridHost host;
  // The ";" gives the old parameter a visible value, which would turn up under "Symbols to skip"
  // if the type change carried it over.
  host.grid->LoadParser(ParserWith({{"skip-until", R"({"until":";"})"}}));
  CPGIParserSection* row = host.grid->SectionsItem()->SectionItem(0);
  ASSERT_TRUE(host.grid->Grid()->OfferChange(*row, wxVariant(8L)));  // "Skip: Symbols"
  RunPending();
  ASSERT_EQ(row->GetChildCount(), 1u);
  EXPECT_EQ(FromWx(row->Item(0)->GetLabel()), "Symbols to skip");
  EXPECT_EQ(ShownValue(row->Item(0)), "");
  EXPECT_EQ(host.Read(false).sections,
            (std::vector<Section>{{"skip-symbols", R"({"symbols":""})"}}));
}

TEST_F(ParserGridTest, MovesAtTheEndsChangeNothingAndDeletesAsk) {
  ParserGridHost host;
  // Three different types, so that each order and each deletion can be told apart by comparing the
  // lists.
  const std::vector<Section> three = {
      {"header-rfc", ""}, {"skip-until", R"({"until":"|"})"}, {"body-csv", ""}};
  host.grid->LoadParser(ParserWith(three));
  CPGCParserSections* sections = host.grid->SectionsItem();
  EXPECT_EQ(FromWx(sections->GetLabel()), "Message Sections (3)");

  // The first row has no place above it and the last none below, so both presses must leave the
  // order alone.
  sections->SectionItem(0)->OnInplaceButtonDown(CPGIParserSection::kUpButton);
  sections->SectionItem(2)->OnInplaceButtonDown(CPGIParserSection::kDownButton);
  RunPending();
  EXPECT_EQ(host.Read(false).sections, three) << "first up, last down";
  // A press without effect must not be reported as a change either.
  EXPECT_EQ(host.changes, 0);

  // The middle section trades places with the first: header-rfc, skip-until, body-csv becomes
  // skip-until, header-rfc, body-csv. The deletions below work on this new order.
  sections->SectionItem(1)->OnInplaceButtonDown(CPGIParserSection::kUpButton);
  RunPending();
  EXPECT_EQ(host.Read(false).sections,
            (std::vector<Section>{three[1], three[0], three[2]}));
  EXPECT_EQ(host.changes, 1);

  // No keeps the section; Yes removes it, twice.
  std::string caption, text;
  // The macro answers the modal box while the press is still being handled, and fails the test if
  // no box appears. Caption and text are copied out for the checks below.
  wxTEST_DIALOG(sections->SectionItem(0)->OnInplaceButtonDown(CPGIParserSection::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  RunPending();
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete it?");
  EXPECT_EQ(sections->SectionCount(), 3u);
  // Index 0 is now skip-until, so this leaves header-rfc and body-csv. The next deletion, at index
  // 1, takes body-csv, and header-rfc remains, which is three[0].
  wxTEST_DIALOG(sections->SectionItem(0)->OnInplaceButtonDown(CPGIParserSection::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  RunPending();
  wxTEST_DIALOG(sections->SectionItem(1)->OnInplaceButtonDown(CPGIParserSection::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  RunPending();
  EXPECT_EQ(FromWx(sections->GetLabel()), "Message Sections (1)");
  EXPECT_EQ(host.Read(false).sections, (std::vector<Section>{three[0]}));
  // One move plus two confirmed deletions. The deletion answered with No has added nothing.
  EXPECT_EQ(host.changes, 3);

  // A section added by the button goes to the end of the list and starts as header-rfc without
  // parameters.
  sections->OnInplaceButtonDown(CPGCParserSections::kAddButton);
  RunPending();
  EXPECT_EQ(FromWx(sections->GetLabel()), "Message Sections (2)");
  EXPECT_EQ(host.Read(false).sections.back(), (Section{"header-rfc", ""}));
}

TEST_F(ParserGridTest, EmptyNameIsRefusedOnlyWithValidation) {
  ParserGridHost host;
  // The section is there so that the empty name is the one thing validation can object to.
  strg::Parser loaded = ParserWith({{"header-rfc", ""}}, "");
  // The carriage return and line feed must survive the multi-line row unchanged.
  loaded.description = "line one\r\nline two";
  host.grid->LoadParser(loaded);
  EXPECT_EQ(host.Read(false).name, "");
  EXPECT_EQ(host.Read(false).description, "line one\r\nline two");
  // Reaching the line after the read means nothing was thrown, which is reported as a failure. The
  // error's item is the property name of the row at fault, the same name used to set the value
  // below.
  try {
    host.Read(true);
    ADD_FAILURE() << "no CSetsError";
  } catch (const CSetsError& error) {
    EXPECT_EQ(error.item, "name");
    EXPECT_EQ(error.message, "Please enter a name.");
  }
  host.grid->Grid()->SetPropertyValue("name", "named");
  // Naming the parser in the same grid is enough: the earlier refusal leaves nothing behind that
  // blocks a later read.
  EXPECT_EQ(host.Read(true).name, "named");
}

// A parser without sections parses nothing unless its extractor does: refused on validation,
// at the sections row.
TEST_F(ParserGridTest, NoSectionIsRefusedOnlyWithValidationUnlessAnExtractorParses) {
  ParserGridHost host;
  // ParserWith fills in the name "p", so the refusal below comes from the missing sections and not
  // from the name check that is also made.
  host.grid->LoadParser(ParserWith({}));
  EXPECT_TRUE(host.Read(false).sections.empty());
  try {
    host.Read(true);
    ADD_FAILURE() << "no CSetsError";
  } catch (const CSetsError& error) {
    EXPECT_EQ(error.item, "sections");
    EXPECT_EQ(error.message,
              "Please add a section. A parser without sections or an extractor parses nothing.");
  }
  // Still without a section: the extractor alone has to satisfy the validation.
  strg::Parser extracting = ParserWith({});
  extracting.context.extractor = R"(u=(?<user>\w+))";
  host.grid->LoadParser(extracting);
  EXPECT_EQ(host.Read(true).context.extractor, extracting.context.extractor);
  // Loads a parser without an extractor again, so the next validated read can succeed through the
  // added section alone.
  host.grid->LoadParser(ParserWith({}));
  host.grid->SectionsItem()->AddSection();
  EXPECT_EQ(host.Read(true).sections, (std::vector<Section>{{"header-rfc", ""}}));
}

TEST_F(ParserGridTest, VerbsExpandAndCollapseButKeepGeneralOpen) {
  ParserGridHost host;
  // Empty parameters still produce all three rows of this type, so there is something to collapse.
  host.grid->LoadParser(ParserWith({{"field-until", "{}"}}));
  CPGIParserSection* row = host.grid->SectionsItem()->SectionItem(0);
  ASSERT_EQ(row->GetChildCount(), 3u);
  host.grid->CollapseAll();
  RunPending();
  // Collapsing hides the parameter rows but does not remove them; losing them would lose their
  // values on the next read.
  EXPECT_EQ(row->GetChildCount(), 3u);
  EXPECT_FALSE(host.grid->SectionsItem()->IsExpanded());
  EXPECT_FALSE(row->IsExpanded());
  // The general category is exempt from CollapseAll, unlike the sections and the rows inside them.
  wxPGProperty* general = host.grid->Grid()->GetPropertyByName("general");
  EXPECT_TRUE(general->IsExpanded());
  EXPECT_EQ(host.grid->SectionsItem()->GetParent(), host.grid->Grid()->GetRoot())
      << "the sections are a category of their own";
  EXPECT_EQ(general->GetChildCount(), 2u);
  host.grid->ExpandAll();
  EXPECT_TRUE(host.grid->SectionsItem()->IsExpanded());
  EXPECT_TRUE(row->IsExpanded());
}

// ---- the editor ----

// Counts the live tests and answers them from the console's parsers.
class CountingParsers final : public ParsersImpl {
 public:
  // Hands the session to the base class, which does the real parsing; this class just watches the
  // calls.
  explicit CountingParsers(console::Session& session) : ParsersImpl(session) {}
  console::Result<std::string> ParseMessage(const strg::Parser& parser,
                                            const std::string& sample) override {
    // Counted before the call is passed on, so a test that ends in an error is counted as well.
    ++tests;
    samples.push_back(sample);
    return ParsersImpl::ParseMessage(parser, sample);
  }
  int tests = 0;
  // The sample texts exactly as the editor sent them, one for each counted test and in the same
  // order.
  std::vector<std::string> samples;
};

// Runs one editor on screen with `action`, recording boxes and error dialogs.
class ParserEditorRun {
 public:
  struct Failure {
    std::string title;
    std::string message;
  };

  // Read anew for each message box, so an action may change it between two questions while the
  // editor is open.
  int box_answer = wxID_OK;
  int boxes_answered = 0;  // so far, while the editor is open
  // Filled while the editor is open, one entry for each error dialog, in the order shown.
  std::vector<Failure> failures;
  // Filled after the editor has closed, from the shown dialogs that carry a message. An action
  // that must wait for a box therefore watches `boxes_answered` instead.
  std::vector<brd_test::DialogAnswerer::Shown> boxes;

  // Blocks until the editor closes and returns its modal result. The action runs inside the modal
  // loop once the editor is on screen. If it leaves the editor open, Run ends it with wxID_CANCEL,
  // so a caller that must tell "still open" from "cancelled" records IsModal() within the action.
  int Run(CParserDlg& dlg, const std::function<void(CParserDlg&)>& action) {
    // The answerer must exist before DoModal and live until after it, since it sees the editor's
    // own dialog too. For that one it returns wxID_NONE, which leaves the editor running for the
    // action.
    brd_test::DialogAnswerer answers([this, &dlg](wxDialog& shown) -> int {
      if (&shown == &dlg) return wxID_NONE;
      if (auto* failure = dynamic_cast<CErrMessageDlg*>(&shown)) {
        failures.push_back({FromWx(failure->GetTitle()), failure->Message});
        return wxID_OK;
      }
      if (dynamic_cast<wxMessageDialogBase*>(&shown) != nullptr) {
        ++boxes_answered;
        return box_answer;
      }
      // Any other dialog, such as a file chooser, is cancelled so that it cannot hold up the test.
      return wxID_CANCEL;
    });
    brd_test::WhenShown(dlg, [&] {
      action(dlg);
      // The action may have closed the editor already, for example by applying, and ending a
      // dialog that is not modal is an error in wxWidgets.
      if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
    });
    const int code = dlg.DoModal();
    for (const auto& shown : answers.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown);
    return code;
  }
};

// Delivers the key to the dialog directly and synchronously. Any question it raises has been
// answered by the time this returns, so the caller can check IsModal() at once.
void PressEscape(wxDialog& dlg) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(&dlg);
  dlg.GetEventHandler()->ProcessEvent(key);
}

// Strips the line end a command-line tool puts after its output; line breaks inside the text stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A multi-line text control gives back plain line feeds, so text from the server must lose its
// carriage returns before the two are compared.
std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// A parser that passes validation and has a sample to test. The sample begins with the priority
// "<13>", which the live test is expected to leave out.
strg::Parser RfcParser(const std::string& name) {
  strg::Parser p = ParserWith({{"header-rfc", ""}, {"body-name-value", ""}}, name);
  p.description = "made by a test";
  p.message_example = "<13>1 2024-01-02T03:04:05Z host app - - - user=ann";
  return p;
}

class ParserDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Prepares the console for both kinds of session. Each test then picks one itself, with
  // StartLocal() or ConnectAs(), before it opens an editor.
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // Returns the new id, or -1 after recording a failure that does not stop the test.
  std::int64_t AddParser(const strg::Parser& parser) {
    auto added = App().GetInterface<IParsers>().AddParser(parser);
    EXPECT_TRUE(added) << (added ? "" : added.error().message());
    return added ? *added : -1;
  }

  // A new parser named like a stored one: the error names the taken name.
  void ExpectTakenNameRefused() {
    AddParser(RfcParser("taken"));
    CParserDlg dlg(App().MainFrame(), strg::Parser{}, false);
    ParserEditorRun run;
    bool open_after = false;
    const int code = run.Run(dlg, [&](CParserDlg& d) {
      d.Grid().Grid()->SetPropertyValue("name", "taken");
      // Without a section the editor would refuse before sending anything, and the taken name
      // would not be reached.
      d.Grid().SectionsItem()->AddSection();
      d.OnApply();
      open_after = d.IsModal();
    });
    // This code comes from Run closing the editor after the action. A successful apply would have
    // given wxID_OK.
    EXPECT_EQ(code, wxID_CANCEL);
    EXPECT_TRUE(open_after);
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].title, "Unable to Add Parser");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix check;
    // the message may go on with further details.
    EXPECT_EQ(run.failures[0].message.rfind(
                  "An item with the same name already exists.\r\nPlease specify a different name.",
                  0),
              0u)
        << run.failures[0].message;
  }

  // Escape with no change closes; after a sample edit it asks, and Cancel keeps it open.
  void ExpectDiscardQuestion() {
    const std::int64_t id = AddParser(RfcParser("stored"));
    // Uses the parser as the storage returns it, so the editor starts from a stored id and opens
    // for editing instead of creating.
    auto stored = App().GetInterface<IParsers>().LoadParser(id);
    ASSERT_TRUE(stored);
    {
      CParserDlg dlg(App().MainFrame(), *stored, false);
      ParserEditorRun run;
      bool closed = false;
      run.Run(dlg, [&](CParserDlg& d) {
        PressEscape(d);
        // Taken inside the action, because Run closes the editor afterwards in either case.
        closed = !d.IsModal();
      });
      EXPECT_TRUE(closed);
      EXPECT_TRUE(run.boxes.empty());
      EXPECT_EQ(FromWx(dlg.GetTitle()), "Edit Syslog Parser");
      EXPECT_EQ(FromWx(dlg.ApplyButton().GetLabel()), "\xE2\x9C\x94 Apply");
    }
    {
      CParserDlg dlg(App().MainFrame(), *stored, false);
      ParserEditorRun run;
      run.box_answer = wxID_CANCEL;
      bool open_after_cancel = false, closed_after_ok = false;
      run.Run(dlg, [&](CParserDlg& d) {
        d.SampleBox().AppendText(" more");
        PressEscape(d);
        open_after_cancel = d.IsModal();
        // The second press meets the same unsaved edit but gets OK, which discards it and closes
        // the editor.
        run.box_answer = wxID_OK;
        PressEscape(d);
        closed_after_ok = !d.IsModal();
      });
      EXPECT_TRUE(open_after_cancel);
      EXPECT_TRUE(closed_after_ok);
      // One question for each press: answering Cancel does not count as consent for the next one.
      ASSERT_EQ(run.boxes.size(), 2u);
      EXPECT_EQ(run.boxes[0].title, "Changes Not Applied");
      EXPECT_EQ(run.boxes[0].message, "The changes you have made will be discarded.");
    }
  }
};

TEST_F(ParserDlgTest, NewParserSavedLocallyIsInTheStorageIndex) {
  StartLocal();
  // A fatal assertion in a helper ends just the helper, so the test has to look for it and stop by
  // itself.
  ASSERT_FALSE(HasFatalFailure());
  CParserDlg dlg(App().MainFrame(), strg::Parser{}, false);
  ParserEditorRun run;
  std::string title, apply, hint;
  const int code = run.Run(dlg, [&](CParserDlg& d) {
    title = FromWx(d.GetTitle());
    apply = FromWx(d.ApplyButton().GetLabel());
    // With no sample entered yet, the result box shows a hint in place of a parse result.
    d.RunTest();
    hint = FromWx(d.ResultBox().GetValue());
    d.Grid().Grid()->SetPropertyValue("name", "edge routers");
    d.Grid().SectionsItem()->AddSection();
    d.SampleBox().SetValue("<13>1 2024-01-02T03:04:05Z host app - - - hello");
    d.OnApply();
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(title, "New Syslog Parser");
  EXPECT_EQ(apply, "\xE2\x9C\x94 Create");
  EXPECT_EQ(hint, "Enter a message example to test the parser.");
  EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
  // Applying puts the id given by the storage into the dialog's parser; the query below depends on
  // it.
  ASSERT_GT(dlg.Parser().id, 0);

  // Reads the row with the sqlite tool, past the manager's own interfaces, to show that the parser
  // has reached the index file.
  const auto r = brd_test::RunSqlite(
      App().GetInterface<IManager>().GetStoragePath() / "storage7.index",
      "SELECT Parser FROM Parsers WHERE Id = " + std::to_string(dlg.Parser().id) + ";");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const json::value stored = json::parse(Trimmed(r.out));
  EXPECT_EQ(stored.at("name"), "edge routers");
  EXPECT_EQ(stored.at("message_example"), "<13>1 2024-01-02T03:04:05Z host app - - - hello");
  EXPECT_EQ(json::serialize(stored.at("sections")), R"([{"type":"header-rfc","params":""}])");
}

// The console's own new parser has no section: a press of Create says so, sends nothing and
// leaves the editor open; with a section added it is created.
TEST_F(ParserDlgTest, NewParserWithoutSectionsIsRefusedBeforeItIsSent) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IParsers& parsers = App().GetInterface<IParsers>();
  const auto before = parsers.EnumParserNames();
  ASSERT_TRUE(before);
  CParserDlg dlg(App().MainFrame(), console::MakeNewParser(1), false);
  ParserEditorRun run;
  bool open_after = false;
  std::size_t stored_after_refusal = 0;
  const int code = run.Run(dlg, [&](CParserDlg& d) {
    // A simulated mouse click is handled by the event loop, so the wait below lets the loop run
    // until a box was answered. It also ends if the editor closes, which the following check then
    // reports.
    brd_test::UserClick(d.ApplyButton());
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return run.boxes_answered > 0 || !d.IsModal(); }));
    open_after = d.IsModal();
    // Counted while the editor is still open, before the valid attempt adds its own parser.
    stored_after_refusal = parsers.EnumParserNames()->size();
    d.Grid().SectionsItem()->AddSection();
    d.OnApply();
  });
  EXPECT_TRUE(open_after);
  EXPECT_EQ(stored_after_refusal, before->size());
  // The refusal is a plain message box and the second attempt raises none, so exactly one is
  // recorded.
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "New Syslog Parser");
  EXPECT_EQ(run.boxes[0].message,
            "Please add a section. A parser without sections or an extractor parses nothing.");
  EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
  EXPECT_EQ(code, wxID_OK);
  ASSERT_GT(dlg.Parser().id, 0);
  auto stored = parsers.LoadParser(dlg.Parser().id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sections, (std::vector<Section>{{"header-rfc", ""}}));
}

TEST_F(ParserDlgTest, TakenNameIsRefusedLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenNameRefused();
}

TEST_F(ParserDlgTest, TakenNameIsRefusedRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectTakenNameRefused();
}

TEST_F(ParserDlgTest, DiscardQuestionLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  ExpectDiscardQuestion();
}

TEST_F(ParserDlgTest, DiscardQuestionRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ExpectDiscardQuestion();
}

TEST_F(ParserDlgTest, ReadOnlyNeverAsksAndCannotApply) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  strg::Parser installed = RfcParser("standard");
  // The id is set by hand and nothing is stored: the read-only editor is shown from the parser it
  // is given.
  installed.id = 7;
  CParserDlg dlg(App().MainFrame(), installed, true);
  ParserEditorRun run;
  // Both start at the value that fails the checks, so an action that did not run cannot pass
  // unnoticed.
  bool closed = false, enabled = true;
  std::string title;
  run.Run(dlg, [&](CParserDlg& d) {
    title = FromWx(d.GetTitle());
    enabled = d.ApplyButton().IsEnabled();
    // Changes the sample and then a grid row, either of which could count as unsaved work in an
    // editable dialog.
    d.SampleBox().AppendText(" edited");
    d.Grid().Grid()->SetPropertyValue("name", "renamed");
    PressEscape(d);
    closed = !d.IsModal();
  });
  EXPECT_EQ(title, "Syslog Parser (Read Only)");
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(ParserDlgTest, TypingRunsOneTestWhoseResultIsTheServersParse) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // Passed to the editor in place of the console's own parsers, so each live test is counted and
  // still answered by the server.
  CountingParsers parsers(App().Session());
  strg::Parser parser = RfcParser("live");
  CParserDlg dlg(App().MainFrame(), parser, false, parsers);
  ParserEditorRun run;
  int after_open = 0, after_typing = 0;
  bool editor_restarts = false;
  std::string result, tested;
  run.Run(dlg, [&](CParserDlg& d) {
    // Opening an editor that already has a sample runs one test without any typing.
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return parsers.tests == 1; }, 20000));
    after_open = parsers.tests;
    // Ten keys, one every 10 ms: each restarts the countdown.
    for (const char c : std::string("0123456789")) {
      d.SampleBox().AppendText(wxString(c));
      // The condition is never true, so this simply keeps the event loop running for 10 ms, during
      // which the countdown can advance.
      brd_test::RunLoopUntil([] { return false; }, 10);
    }
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return parsers.tests > after_open; }, 20000));
    // Nothing more comes once the edits stop.
    brd_test::RunLoopUntil([] { return false; }, 500);
    // Read after the quiet period, so that a late extra test would be included. One test on
    // opening plus one for the ten keys makes 2.
    after_typing = parsers.tests;
    result = FromWx(d.ResultBox().GetValue());
    tested = parsers.samples.back();
    brd_test::SaveScreenshot(d, "parser_dlg");
    // Typing in a row's editor restarts the countdown too.
    wxPropertyGrid* grid = d.Grid().Grid();
    // Selecting with focus opens the row's text control, which does not exist before.
    grid->SelectProperty("name", true);
    auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl);
    ASSERT_NE(edit, nullptr);
    // Nothing may be pending at this point, or the check after the edit would pass without the
    // edit having caused it.
    ASSERT_FALSE(d.IsTestPending());
    // SetValue raises the same text event as typing; ChangeValue would stay silent and restart
    // nothing.
    edit->SetValue("live 2");
    editor_restarts = d.IsTestPending();
  });
  EXPECT_TRUE(editor_restarts);
  EXPECT_EQ(after_open, 1);
  EXPECT_EQ(after_typing, 2) << "ten keys within the delay run one test";
  EXPECT_EQ(tested, "1 2024-01-02T03:04:05Z host app - - - user=ann0123456789")
      << "the priority is not tested";

  // Repeats the last live test by hand through the management API, so that the editor's text can
  // be compared with the server's own reply.
  json::object body;
  body["msg"] = tested;
  body["format"] = ParsersImpl::kParseTestFormat;
  // Brings this copy in line with the editor, whose sample has grown by the ten typed digits.
  parser.message_example += "0123456789";
  body["parser"] = json::value_from(parser);
  const auto reply = Call(Login("admin"), "POST", "/api/parse-message", json::serialize(body));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string expected = json::parse(reply.body).at("result").as_string().c_str();
  EXPECT_EQ(result, WithoutCr(expected));
  // Equal texts alone could both be without content; a real parse names its message field.
  EXPECT_NE(result.find("{MESSAGE}="), std::string::npos) << result;
}

TEST_F(ParserDlgTest, ScreenshotIsNotBlank) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  strg::Parser parser = RfcParser("shown");
  parser.sections.push_back({"field-until", R"({"name":"host","until":" ","max_len":64})"});
  CParserDlg dlg(App().MainFrame(), parser, false);
  ParserEditorRun run;
  fs::path file;
  run.Run(dlg, [&](CParserDlg& d) {
    // Runs the test at once, so the result box is filled without waiting for the countdown.
    d.RunTest();
    d.Grid().ExpandAll();
    file = brd_test::SaveScreenshot(d, "parser_dlg_sections");
  });
  // An empty path means that no usable picture was taken, so there would be no file to load.
  ASSERT_FALSE(file.empty()) << "every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file))) << file;
}

TEST_F(ParserDlgTest, ExportAndImport) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t id = AddParser(RfcParser("exported"));
  auto stored = App().GetInterface<IParsers>().LoadParser(id);
  ASSERT_TRUE(stored);
  // Given without an extension. The exported file is later read as "exported.parser", so the
  // export has to add it.
  const fs::path out = brd_test::TestRoot() / "out" / "exported";
  fs::create_directories(out.parent_path());
  const fs::path number_version = brd_test::TestRoot() / "number.parser";
  // The version is a number here, while exported files carry it as the string "7". That difference
  // is enough for a refusal.
  brd_test::WriteText(number_version, R"({"version":7,"name":"x"})");
  strg::Parser other = RfcParser("imported");
  other.sections = {{"skip-spaces", ""}};
  other.message_example = "imported sample";
  // An id that must not reach the dialog, or applying would address a different parser.
  other.id = 999;
  const fs::path good = brd_test::TestRoot() / "good.parser";
  brd_test::WriteText(good, json::serialize(json::value_from(other)));
  const fs::path big = brd_test::TestRoot() / "big.parser";
  // The name alone is 1048576 bytes, exactly 1 MiB, and the 25 bytes around it bring the file to
  // 1048601. The JSON is well formed, so the size is what gets it refused.
  brd_test::WriteText(big, R"({"version":"7","name":")" + std::string(1048576, 'a') + "\"}");

  CParserDlg dlg(App().MainFrame(), *stored, false);
  ParserEditorRun run;
  std::string proposed, refused_caption, refused_text, big_text;
  strg::Parser after_refusal, after_import;
  int saved = 0;
  run.Run(dlg, [&](CParserDlg& d) {
    wxTEST_DIALOG(d.OnExport(), brd_test::ExpectFileDialog(out.string(), wxID_OK, &proposed));
    wxTEST_DIALOG(d.ImportFile(number_version),
                  brd_test::ExpectMessageBox(wxID_OK, &refused_caption, &refused_text));
    wxTEST_DIALOG(d.ImportFile(big), brd_test::ExpectMessageBox(wxID_OK, nullptr, &big_text));
    // Taken after both refused files, so one comparison shows that neither left a trace in the
    // editor.
    after_refusal = d.ShownParser();
    EXPECT_TRUE(d.ImportFile(good));
    after_import = d.ShownParser();
    // Importing changes just what the editor shows; the storage is updated by applying.
    d.OnApply();
    saved = d.IsModal() ? 0 : 1;
  });
  EXPECT_EQ(proposed, "exported");
  const auto jq = brd_test::RunTool({"jq", ".version, .id", (out.string() + ".parser")});
  ASSERT_EQ(jq.exit_code, 0) << jq.out;
  // The quotes show that the version is written as a string, and jq prints null for the id because
  // the exported file holds none.
  EXPECT_EQ(jq.out, "\"7\"\nnull\n");
  EXPECT_EQ(refused_caption, "Syslog Parser");
  EXPECT_EQ(refused_text, "Failed to Import Configuration");
  EXPECT_EQ(big_text, "Failed to Import Configuration") << "over the 1 MiB limit";
  EXPECT_EQ(after_refusal, *stored) << "a refused import changes nothing";
  EXPECT_EQ(after_import.name, "imported");
  EXPECT_EQ(after_import.message_example, "imported sample");
  EXPECT_EQ(after_import.id, id) << "the dialog's parser id stays";
  EXPECT_EQ(saved, 1);
  // Loaded by the original id, which shows that the import updated the existing entry instead of
  // adding a second one.
  auto reloaded = App().GetInterface<IParsers>().LoadParser(id);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->name, "imported") << "the import replaced the stored parser";
  EXPECT_EQ(reloaded->sections, other.sections);
}

TEST_F(ParserDlgTest, FailedExportWriteIsShown) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // This parser was not stored before: the export takes what the editor holds.
  CParserDlg dlg(App().MainFrame(), RfcParser("nowhere"), false);
  ParserEditorRun run;
  // A name longer than the file system takes: the write fails for root too.
  const fs::path missing = brd_test::TestRoot() / (std::string(300, 'n') + ".parser");
  std::string title, message;
  run.Run(dlg, [&](CParserDlg& d) {
    // Two dialogs are expected in this order: the file chooser accepts the overlong path, then the
    // failed write brings up the error dialog.
    wxTEST_DIALOG(d.OnExport(), brd_test::ExpectFileDialog(missing.string(), wxID_OK),
                  brd_test::ExpectDialog<CErrMessageDlg>(wxID_OK, [&](CErrMessageDlg& err) {
                    title = FromWx(err.GetTitle());
                    message = err.Message;
                  }));
  });
  EXPECT_EQ(title, "Failed to Export Configuration");
  // The expected text is asked from the system for ENAMETOOLONG, so the check does not depend on
  // the platform's wording.
  EXPECT_NE(message.find(std::error_code(ENAMETOOLONG, std::generic_category())
                                             .message()),
            std::string::npos)
      << message;
  std::error_code ec;
  // The overload with an error code is needed, since asking about so long a name fails itself and
  // would otherwise throw.
  EXPECT_FALSE(fs::exists(missing, ec));
}

}  // namespace
