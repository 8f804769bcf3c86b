// The named-blob editors under Xvfb: saves against the real back end, locally on the storage
// index of the Brd7Server the console started and remotely through the management API (add,
// edit, Apply without a change, rename, rename onto a taken name); the section index following
// the caret and the typing; export and import through the file dialogs; the discard question;
// a screenshot of each editor. Boxes and error dialogs are answered and recorded.

#include "Manager/app/storage/named_blob_dlg.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/edit_with_cursor_callback.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;

// The tests match this text at the start of the error message with rfind(text, 0), so the back end
// may append details after it, but the CR LF between the two sentences has to match exactly.
constexpr char kBlobTakenText[] =
    "An item with the same name already exists.\r\nPlease specify a different name.";

// Runs one blob editor on screen with `action`, recording boxes and error dialogs.
class BlobEditorRun {
 public:
  // The fields are copied while the error dialog is still on screen, because the checks run after
  // it has gone.
  struct Failure {
    std::string title;
    std::string message;
    std::string keyword;
  };

  // Read at the moment a message box appears, so a test may change it before or during the run to
  // answer the next box differently.
  int box_answer = wxID_OK;
  std::vector<Failure> failures;
  // Filled only after DoModal returns, so an action that looks at it during the run finds nothing
  // new; failures grows as the error dialogs appear.
  std::vector<brd_test::DialogAnswerer::Shown> boxes;

  // Shows the editor modally, runs the action from inside its modal loop and returns the modal
  // result. The answerer has to be in place before DoModal, which blocks until the editor closes.
  // Values such as IsModal() must be read inside the action, since the editor is closed in either
  // case when this returns.
  int Run(CNamedBlobDlg& dlg, const std::function<void(CNamedBlobDlg&)>& action) {
    brd_test::DialogAnswerer answers([this, &dlg](wxDialog& shown) -> int {
      // The editor passes through the same hook as the dialogs it opens. Without this exemption it
      // would reach the last branch and be answered with wxID_CANCEL before the action could work
      // on it.
      if (&shown == &dlg) return wxID_NONE;
      if (auto* failure = dynamic_cast<CErrMessageDlg*>(&shown)) {
        failures.push_back({FromWx(failure->GetTitle()), failure->Message,
                            failure->SupportKeyword});
        return wxID_OK;
      }
      if (dynamic_cast<wxMessageDialogBase*>(&shown) != nullptr) return box_answer;
      // Other dialogs, such as a file picker no test step expects, are cancelled so that they
      // cannot hold up the modal loop.
      return wxID_CANCEL;
    });
    // Registered before DoModal, because no statement after DoModal runs until the editor has
    // closed.
    brd_test::WhenShown(dlg, [&] {
      action(dlg);
      // Ends an editor that the action left open, so that DoModal returns. The code is then
      // wxID_CANCEL, the same as for a cancelled editor, which is why tests that expect a cancel
      // also record whether the editor had already closed by itself.
      if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
    });
    const int code = dlg.DoModal();
    // Dialogs without a message text are left out, so an empty boxes list means that no question
    // or warning was asked, even though the editor itself was shown.
    for (const auto& shown : answers.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown);
    return code;
  }
};

// The result has the line ends of the text box, a bare LF, while GetStoredContent and the storage
// use CR LF: "#a\r\n" in a blob is "#a\n" here.
std::string ShownText(const wxTextCtrl& box) { return FromWx(box.GetValue()); }

// Needs an editor that has an index list. The filter list editor returns null from IndexList(), so
// it must not be passed in.
std::vector<std::string> IndexRows(const CNamedBlobDlg& dlg) {
  std::vector<std::string> rows;
  for (unsigned i = 0; i < dlg.IndexList()->GetCount(); ++i)
    rows.push_back(FromWx(dlg.IndexList()->GetString(i)));
  return rows;
}

class NamedBlobDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // The base set-up comes first, then the console is started. No connection is made yet: a test
  // that needs the storage calls StartLocal or ConnectAs itself.
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
  }

  // Asks the application for the interface on each call, so the same helpers serve a test that
  // works locally and one that is connected to the server.
  static IStorageExtra& Storage() { return App().GetInterface<IStorageExtra>(); }

  // Dumps the whole table as text in a fixed order, so that two dumps can be compared as strings
  // and a single moved counter makes them differ.
  static std::string Changes(const fs::path& index) {
    const auto r = brd_test::RunSqlite(index, "SELECT * FROM Changes ORDER BY 1;");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }

  // Sorted by name, so that the expected lists do not depend on the order in which the storage
  // returns the blobs. A failed listing is recorded as a test failure and the test goes on.
  static std::vector<strg::BlobHeader> Headers(const std::string& kind) {
    std::vector<strg::BlobHeader> headers;
    auto listed = Storage().EnumNamedBlobs(kind, -1, headers);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
    std::sort(headers.begin(), headers.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return headers;
  }

  // A failed load is recorded and gives an empty string, so the caller's comparison runs without
  // touching a missing value.
  static std::string Content(const std::string& kind, const std::string& name) {
    auto loaded = Storage().LoadNamedBlob(kind, name);
    EXPECT_TRUE(loaded) << name << ": " << (loaded ? "" : loaded.error().message());
    return loaded ? *loaded : std::string();
  }

  // Add, edit, Apply without a change, rename, rename onto a taken name: each through the
  // editor as the user does it, checked in the storage the back end writes.
  void ExpectSavesReachTheStorage(const fs::path& index) {
    {  // a new dictionary
      // The first flag makes this a new blob and the last one would make the editor read-only. The
      // header's count of 0 is not kept: the save works it out from the content.
      CFieldDictionaryDlg dlg(App().MainFrame(), true, {"dict", "", 0}, "", false);
      BlobEditorRun run;
      std::string title, apply;
      const int code = run.Run(dlg, [&](CNamedBlobDlg& d) {
        title = FromWx(d.GetTitle());
        apply = FromWx(d.ApplyButton().GetLabel());
        d.DescriptionBox().SetValue("line one\nline two");
        // Two lines start a section, "#host" and the bare "#", while "H" and "default" are text
        // inside them, so the saved count is 2.
        d.ContentBox().SetValue("#host\nH\n#\ndefault\n");
        // This save goes through the button by its control id, where the later steps call
        // ApplyChanges directly, so the link between the button and the save is covered as well.
        brd_test::Click(d, 3032);
      });
      EXPECT_EQ(code, wxID_OK);
      EXPECT_EQ(title, "New Field Dictionary");
      EXPECT_EQ(apply, "\xE2\x9C\x94 Create");
      // The streamed part is evaluated only when the expectation fails, that is when failures has
      // an element, so front() is not called on an empty vector.
      EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
      // After a successful save Header() holds the values that were stored: the LF typed into the
      // description has become CR LF and the count is 2.
      EXPECT_EQ(dlg.Header(), (strg::BlobHeader{"dict", "line one\r\nline two", 2}));
    }
    EXPECT_EQ(Headers("FD"), (std::vector<strg::BlobHeader>{{"dict", "line one\r\nline two", 2}}));
    EXPECT_EQ(Content("FD", "dict"), "#host\r\nH\r\n#\r\ndefault\r\n");

    {  // edited in place
      CFieldDictionaryDlg dlg(App().MainFrame(), false, {"dict", "line one\r\nline two", 2},
                              Content("FD", "dict"), false);
      BlobEditorRun run;
      const int code = run.Run(dlg, [&](CNamedBlobDlg& d) {
        // The loaded text ends with a line break, so "#zone" starts a line of its own and counts
        // as a section: the count goes from 2 to 3.
        d.ContentBox().AppendText("#zone\nZ\n");
        d.ApplyChanges();
      });
      EXPECT_EQ(code, wxID_OK);
      EXPECT_TRUE(run.failures.empty()) << run.failures.front().message;
    }
    EXPECT_EQ(Headers("FD"), (std::vector<strg::BlobHeader>{{"dict", "line one\r\nline two", 3}}));
    EXPECT_EQ(Content("FD", "dict"), "#host\r\nH\r\n#\r\ndefault\r\n#zone\r\nZ\r\n");

    {  // nothing changed: no storage call, no counter moves
      // Taken from the index file before the editor opens. Comparing the two dumps shows a write
      // that leaves the content the same but moves a counter, which comparing the blob alone would
      // miss.
      const std::string before = Changes(index);
      CFieldDictionaryDlg dlg(App().MainFrame(), false, {"dict", "line one\r\nline two", 3},
                              Content("FD", "dict"), false);
      BlobEditorRun run;
      // Applying without a change still counts as success: the editor closes with wxID_OK, as
      // after a real save.
      EXPECT_EQ(run.Run(dlg, [](CNamedBlobDlg& d) { d.ApplyChanges(); }), wxID_OK);
      EXPECT_EQ(Changes(index), before);
    }

    {  // renamed: added under the new name, the old one deleted
      CFieldDictionaryDlg dlg(App().MainFrame(), false, {"dict", "line one\r\nline two", 3},
                              Content("FD", "dict"), false);
      BlobEditorRun run;
      const int code = run.Run(dlg, [](CNamedBlobDlg& d) {
        d.NameBox().SetValue("renamed");
        d.ApplyChanges();
      });
      EXPECT_EQ(code, wxID_OK);
      EXPECT_EQ(dlg.Header().name, "renamed");
    }
    // Comparing the complete list shows both halves of the rename: the new name is there with its
    // description and count of 3, and "dict" is gone.
    EXPECT_EQ(Headers("FD"),
              (std::vector<strg::BlobHeader>{{"renamed", "line one\r\nline two", 3}}));

    // Renamed onto a taken name: refused at the add, both blobs as they were.
    ASSERT_TRUE(Storage().AddNamedBlob("FD", {"taken", "other", 1}, "#t\r\n"));
    // Kept from before the attempt, to show afterwards that the refused rename left the source
    // blob's content alone.
    const std::string stored = Content("FD", "renamed");
    CFieldDictionaryDlg dlg(App().MainFrame(), false, {"renamed", "line one\r\nline two", 3},
                            stored, false);
    BlobEditorRun run;
    bool open_after = false;
    std::string name_after;
    run.Run(dlg, [&](CNamedBlobDlg& d) {
      d.NameBox().SetValue("taken");
      d.ApplyChanges();
      // Has to be read here. Run closes an editor that is still open, so after the run IsModal()
      // would be false whether or not the rename was refused.
      open_after = d.IsModal();
      name_after = ShownText(d.NameBox());
    });
    EXPECT_TRUE(open_after);
    EXPECT_EQ(name_after, "taken");
    // The editor keeps two names after the refusal: the box still shows the typed "taken" for the
    // user to correct, while Header() stays on the name that is stored.
    EXPECT_EQ(dlg.Header().name, "renamed");
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].title, "Unable to Modify");
    EXPECT_EQ(run.failures[0].message.rfind(kBlobTakenText, 0), 0u) << run.failures[0].message;
    EXPECT_EQ(run.failures[0].keyword, "BRD_ERR_RENAME_ADD_FIELD_DICT");
    // Both entries are compared in full, so an add that overwrote "taken" or a delete that ran in
    // spite of the failed add would show up.
    EXPECT_EQ(Headers("FD"), (std::vector<strg::BlobHeader>{
                                 {"renamed", "line one\r\nline two", 3}, {"taken", "other", 1}}));
    EXPECT_EQ(Content("FD", "renamed"), stored);
    EXPECT_EQ(Content("FD", "taken"), "#t\r\n");
  }
};

TEST_F(NamedBlobDlgTest, SavesReachTheLocalStorage) {
  StartLocal();
  // An ASSERT inside StartLocal leaves only that helper, not the test, so the test has to stop
  // itself before it works without a storage.
  ASSERT_FALSE(HasFatalFailure());
  ExpectSavesReachTheStorage(brd_test::Manager().GetStoragePath() / "storage7.index");
}

TEST_F(NamedBlobDlgTest, SavesReachTheRemoteStorage) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The edits travel through the console's connection, while the change table is read straight
  // from the server's own index file.
  ExpectSavesReachTheStorage(Server().StorageIndex().GetStoragePath() / "storage7.index");
}

TEST_F(NamedBlobDlgTest, FilterListCountsItemsAndCollectionStoresItsType) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  {
    CFilterListDlg dlg(App().MainFrame(), true, {"blocked", "", 0}, "", false);
    BlobEditorRun run;
    const int code = run.Run(dlg, [](CNamedBlobDlg& d) {
      // A filter list has no sections and therefore no index box.
      EXPECT_EQ(d.IndexList(), nullptr);
      // Four lines, one of them empty and one holding a single space. Neither of these counts as
      // an item, so the count is 2, yet both are stored as typed and no line break is added after
      // "two".
      d.ContentBox().SetValue("one\n\n \ntwo");
      d.ApplyChanges();
    });
    EXPECT_EQ(code, wxID_OK);
  }
  EXPECT_EQ(Headers("FL"), (std::vector<strg::BlobHeader>{{"blocked", "", 2}}));
  EXPECT_EQ(Content("FL", "blocked"), "one\r\n\r\n \r\ntwo");

  // A typed "!CSV" line is dropped: the type box decides.
  CFieldCollectionDlg dlg(App().MainFrame(), true, {"fields", "", 0}, "", false);
  BlobEditorRun run;
  std::string label;
  const int code = run.Run(dlg, [&](CNamedBlobDlg& d) {
    // The action receives the base class, but the type box belongs to the collection editor. The
    // cast holds because dlg is built as a CFieldCollectionDlg.
    auto& collection = static_cast<CFieldCollectionDlg&>(d);
    collection.ContentBox().SetValue("!CSV\n#web\nhost,path\n");
    // With row 0 chosen the content is stored without a type line, although "!CSV" is still typed
    // in the box.
    collection.TypeBox().SetSelection(0);
    EXPECT_EQ(collection.GetStoredContent(), "#web\r\nhost,path\r\n");
    collection.TypeBox().SetSelection(1);
    // SetSelection changes the row without sending an event, so the event a user's choice would
    // send is built and processed by hand. Without it the label above the content would not follow
    // the type.
    wxCommandEvent changed(wxEVT_CHOICE, collection.TypeBox().GetId());
    changed.SetInt(1);
    changed.SetEventObject(&collection.TypeBox());
    collection.TypeBox().ProcessWindowEvent(changed);
    label = FromWx(collection.ContentLabel().GetLabel());
    collection.ApplyChanges();
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(label, "List of #keywords, each followed by comma-separated field names:");
  // Row 1 puts one "!CSV" line in front and the typed one is dropped, so it is not there twice.
  // The count of 1 below comes from "#web" alone; the type line is not a section.
  EXPECT_EQ(Content("FC", "fields"), "!CSV\r\n#web\r\nhost,path\r\n");
  EXPECT_EQ(Headers("FC"), (std::vector<strg::BlobHeader>{{"fields", "", 1}}));
}

TEST_F(NamedBlobDlgTest, EmptyNameIsRefusedBeforeTheStorage) {
  // No connection is made in this test, and the content "x" is present, so the missing name is
  // what stops the save.
  CFilterListDlg dlg(App().MainFrame(), true, {"", "", 0}, "x", false);
  BlobEditorRun run;
  bool open_after = false;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    d.ApplyChanges();
    open_after = d.IsModal();
  });
  EXPECT_TRUE(open_after);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].message, "Please enter a name.");
  EXPECT_EQ(run.boxes[0].title, "New Filter List");
  // No error dialog either, so the refusal comes from the name check and not from a failed storage
  // call.
  EXPECT_TRUE(run.failures.empty());
}

TEST_F(NamedBlobDlgTest, CaretAndTypingFollowTheSections) {
  CFieldDictionaryDlg dlg(App().MainFrame(), false, {"d", "", 3},
                          "head\r\n#b\r\nB\r\n  #a\r\nA\r\n#\r\nx#no\r\n", false);
  BlobEditorRun run;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    auto& box = static_cast<CEditWithCursorCallback&>(d.ContentBox());
    // The rows follow the order of the text: leading blanks are dropped from the name, and the
    // bare "#" is listed as "[DEFAULT]".
    EXPECT_EQ(IndexRows(d), (std::vector<std::string>{"b", "a", "[DEFAULT]"}));
    EXPECT_EQ(FromWx(d.CountLabel()->GetLabel()), "Index [3]:");

    // Moving the caret selects its section (the box's own timer, while it has the focus);
    // above the first section nothing.
    const long on_a = box.XYToPosition(1, 4);  // the line "A"
    box.SetFocus();
    // The caret is moved only once the box is watching. If watching never starts, the test stops
    // at this line instead of failing later on a selection that cannot change.
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return box.IsWatching(); }, 20000));
    box.SetInsertionPoint(on_a);
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return d.IndexList()->GetSelection() == 1; }, 20000));
    box.SetInsertionPoint(box.XYToPosition(2, 6));  // "x#no" belongs to the section above
    // Runs the caret check at once, so that the remaining positions do not wait for the timer.
    box.CheckCaret();
    EXPECT_EQ(d.IndexList()->GetSelection(), 2);
    // Position 1 is inside "head", above the first section, so the row selected before has to be
    // cleared.
    box.SetInsertionPoint(1);
    box.CheckCaret();
    EXPECT_EQ(d.IndexList()->GetSelection(), wxNOT_FOUND);

    // Typing inside a section keeps the rows and the selection.
    d.IndexList()->SetSelection(1);
    box.SetInsertionPoint(on_a);
    box.WriteText("AA\nmore");
    EXPECT_EQ(d.IndexList()->GetSelection(), 1);
    EXPECT_EQ(IndexRows(d), (std::vector<std::string>{"b", "a", "[DEFAULT]"}));

    // Choosing a row selects its whole section, from its first blank.
    d.SelectSection(1);
    EXPECT_EQ(FromWx(box.GetStringSelection()), "  #a\nAAA\nmore\n");

    brd_test::Click(d, 3050);
    // The sections are now ordered by name and each took its text along: "x#no" follows the bare
    // "#", and "AAA" and "more" follow "  #a". "head" belongs to no section and stays at the top.
    EXPECT_EQ(ShownText(box), "head\n#\nx#no\n  #a\nAAA\nmore\n#b\nB\n");
    EXPECT_EQ(IndexRows(d), (std::vector<std::string>{"[DEFAULT]", "a", "b"}));
  });
}

TEST_F(NamedBlobDlgTest, EscapeAsksAfterAnEditButCancelDoesNot) {
  {
    CFieldCollectionDlg dlg(App().MainFrame(), false, {"c", "d", 0}, "#a\r\n", false);
    BlobEditorRun run;
    bool closed_unchanged = false;
    run.Run(dlg, [&](CNamedBlobDlg& d) {
      // Without an edit, Escape closes the editor at once, and no box is recorded.
      brd_test::PressEscape(d);
      closed_unchanged = !d.IsModal();
    });
    EXPECT_TRUE(closed_unchanged);
    EXPECT_TRUE(run.boxes.empty());
  }
  {
    CFieldCollectionDlg dlg(App().MainFrame(), false, {"c", "d", 0}, "#a\r\n", false);
    BlobEditorRun run;
    std::string caption, text;
    bool open_after_cancel = false, closed_after_ok = false;
    run.Run(dlg, [&](CNamedBlobDlg& d) {
      d.ContentBox().AppendText("x");
      // The expected answer applies to this one Escape only. Answering Cancel has to leave the
      // editor open with its edit, so that the next Escape asks again.
      wxTEST_DIALOG(brd_test::PressEscape(d),
                    brd_test::ExpectMessageBox(wxID_CANCEL, &caption, &text));
      open_after_cancel = d.IsModal();
      wxTEST_DIALOG(brd_test::PressEscape(d), brd_test::ExpectMessageBox(wxID_OK));
      closed_after_ok = !d.IsModal();
    });
    EXPECT_TRUE(open_after_cancel);
    EXPECT_TRUE(closed_after_ok);
    EXPECT_EQ(caption, "Changes Not Applied");
    EXPECT_EQ(text, "The changes you have made will be discarded.");
  }
  {
    CFieldCollectionDlg dlg(App().MainFrame(), false, {"c", "d", 0}, "#a\r\n", false);
    BlobEditorRun run;
    bool closed = false;
    const int code = run.Run(dlg, [&](CNamedBlobDlg& d) {
      d.DescriptionBox().AppendText(" more");
      brd_test::Click(d, 3042);
      // The code checked below would be wxID_CANCEL as well if Run had to end the editor, so this
      // flag is what tells that the button closed it.
      closed = !d.IsModal();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, wxID_CANCEL);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().message;
  }
  {  // a stored type line is shown without it and saved normalised: a change
    CFieldCollectionDlg dlg(App().MainFrame(), false, {"c", "d", 0}, "!REGEXP\r\n#a\r\n", false);
    BlobEditorRun run;
    // The question is answered by Run's own answerer in this block, not by wxTEST_DIALOG, and so
    // it is counted in run.boxes.
    run.box_answer = wxID_OK;
    std::string shown;
    run.Run(dlg, [&](CNamedBlobDlg& d) {
      shown = ShownText(d.ContentBox());
      // Nothing was typed, but the blob was loaded with a "!REGEXP" line that the editor would not
      // write back, so its stored form already differs from the loaded one and Escape asks.
      brd_test::PressEscape(d);
    });
    EXPECT_EQ(shown, "#a\n");
    EXPECT_EQ(run.boxes.size(), 1u);
  }
}

TEST_F(NamedBlobDlgTest, LostSessionEndsWithoutAQuestion) {
  CFieldDictionaryDlg dlg(App().MainFrame(), false, {"d", "", 0}, "#a\r\n", false);
  BlobEditorRun run;
  bool closed = false;
  const int code = run.Run(dlg, [&](CNamedBlobDlg& d) {
    d.ContentBox().AppendText("edited");
    CancelOpenDialogs();
    // The editor closes through the event loop, so the loop is run until it is no longer modal or
    // the time limit is reached. The edit made before would raise the discard question on Escape,
    // but must not do so here.
    closed = brd_test::RunLoopUntil([&] { return !d.IsModal(); }, brd_test::kUserStepLimitMs);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(NamedBlobDlgTest, ReadOnlyClosesOnEscapeAndCannotApply) {
  CFieldCollectionDlg dlg(App().MainFrame(), false, {"installed", "d", 1}, "!CSV\r\n#a\r\nx\r\n",
                          true);
  BlobEditorRun run;
  std::string title;
  // The flags start with the opposite of the expected values, so the test cannot pass when the
  // action did not run.
  bool apply_enabled = true, type_enabled = true, closed = false;
  int type_row = -1;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    auto& collection = static_cast<CFieldCollectionDlg&>(d);
    title = FromWx(d.GetTitle());
    apply_enabled = d.ApplyButton().IsEnabled();
    type_enabled = collection.TypeBox().IsEnabled();
    type_row = collection.TypeBox().GetSelection();
    // The text is changed from code, so the content differs from what was loaded. Escape must
    // still close without a question, because a read-only editor has nothing to apply.
    d.ContentBox().AppendText("typed");
    brd_test::PressEscape(d);
    closed = !d.IsModal();
  });
  EXPECT_EQ(title, "Field Collection (Read Only)");
  EXPECT_FALSE(apply_enabled);
  EXPECT_FALSE(type_enabled);
  EXPECT_EQ(type_row, 1);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(NamedBlobDlgTest, ExportThenImportRestoresTheBlob) {
  const fs::path folder = brd_test::TestRoot() / "files";
  fs::create_directories(folder);
  // It has an empty line in the middle and no line break at the end, so an export or import that
  // trimmed, added or converted line ends would change the comparison.
  const std::string content = "#web\r\nhost,path\r\n\r\n#mail\r\nfrom,to";
  const fs::path exported = folder / "web fields.fc";
  {
    CFieldCollectionDlg dlg(App().MainFrame(), false, {"web fields", "a\r\nb", 2},
                            "!CSV\r\n" + content, false);
    BlobEditorRun run;
    std::string proposed;
    run.Run(dlg, [&](CNamedBlobDlg& d) {
      // The proposed file name is the blob's name with the extension of its kind: "web fields"
      // becomes "web fields.fc".
      wxTEST_DIALOG(d.ExportToFile(),
                    brd_test::ExpectFileDialog(exported.string(), wxID_OK, &proposed));
    });
    EXPECT_EQ(proposed, "web fields.fc");
  }
  // The file holds the description, a line with "---" and then the stored content with its type
  // line. The CR LF inside the description stays as it is.
  EXPECT_EQ(brd_test::ReadText(exported), "a\r\nb\r\n---\r\n!CSV\r\n" + content);
  // The bytes are checked with an outside tool too. "a\r\nb" takes offsets 0 to 3 and the
  // separator offsets 4 to 10, so it fits into the first 16 bytes.
  const auto od = brd_test::RunTool({"od", "-c", exported.string()});
  ASSERT_EQ(od.exit_code, 0);
  // od prints 16 bytes a line: the separator stands on the first one.
  EXPECT_NE(od.out.find("\\r  \\n   -   -   -  \\r  \\n"), std::string::npos) << od.out;

  // The import goes into a new, empty editor, so the name, description, type row and label checked
  // below can only have come from the file.
  CFieldCollectionDlg dlg(App().MainFrame(), true, {"", "", 0}, "", false);
  BlobEditorRun run;
  std::string name, description, stored, label;
  int type_row = -1;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    wxTEST_DIALOG(d.ImportFromFile(), brd_test::ExpectFileDialog(exported.string(), wxID_OK));
    name = ShownText(d.NameBox());
    description = FromWx(d.DescriptionBox().GetValue());
    stored = d.GetStoredContent();
    type_row = static_cast<CFieldCollectionDlg&>(d).TypeBox().GetSelection();
    label = FromWx(d.ContentLabel().GetLabel());
  });
  EXPECT_EQ(name, "web fields");
  EXPECT_EQ(description, "a\nb");
  // The import took the "!CSV" line off the text and set the type row to 1; asking for the stored
  // content puts the line back in front.
  EXPECT_EQ(stored, "!CSV\r\n" + content) << "CR LF content through the box byte for byte";
  EXPECT_EQ(type_row, 1);
  EXPECT_EQ(label, "List of #keywords, each followed by comma-separated field names:");
}

TEST_F(NamedBlobDlgTest, FailedExportIsShownAndTheExtensionAdded) {
  // A name longer than the file system takes: the write fails for root too.
  const fs::path missing = brd_test::TestRoot() / (std::string(300, 'n') + ".fl");
  const fs::path bare = brd_test::TestRoot() / "no extension";
  CFilterListDlg dlg(App().MainFrame(), false, {"list", "", 1}, "a\r\n", false);
  BlobEditorRun run;
  std::string title, keyword, message;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    // Two dialogs are expected in this order: the file picker, which returns the name that is too
    // long, and then the error dialog raised by the failed write.
    wxTEST_DIALOG(d.ExportToFile(), brd_test::ExpectFileDialog(missing.string(), wxID_OK),
                  brd_test::ExpectDialog<CErrMessageDlg>(wxID_OK, [&](CErrMessageDlg& err) {
                    title = FromWx(err.GetTitle());
                    keyword = err.SupportKeyword;
                    message = err.Message;
                  }));
    // The same editor exports again after the failure, this time with the file picker as the only
    // dialog expected.
    wxTEST_DIALOG(d.ExportToFile(), brd_test::ExpectFileDialog(bare.string(), wxID_OK));
  });
  EXPECT_EQ(title, "Unable to Export");
  EXPECT_EQ(keyword, "BRD_ERR_EXPORT_FILTER_LIST");
  // The expected words come from the system's own error text, so the test does not depend on how
  // the platform phrases it.
  const std::string too_long = std::error_code(ENAMETOOLONG, std::generic_category()).message();
  EXPECT_NE(message.find(too_long), std::string::npos) << message;
  // ".fl" was added to the chosen name. The description is empty, so the file begins directly with
  // the line break before "---".
  EXPECT_EQ(brd_test::ReadText(brd_test::TestRoot() / "no extension.fl"), "\r\n---\r\na\r\n");
}

TEST_F(NamedBlobDlgTest, ImportWithoutSeparatorOrStartingWithItOrTooLarge) {
  const fs::path folder = brd_test::TestRoot() / "files";
  fs::create_directories(folder);
  const fs::path bare = folder / "bare.fd";
  brd_test::WriteText(bare, "#only\r\ncontent\r\n");
  const fs::path leading = folder / "leading.fd";
  brd_test::WriteText(leading, "\r\n---\r\n#x\r\n");
  const fs::path big = folder / "big.fd";
  brd_test::WriteText(big, "x");
  // Extends the one-byte file to one byte above the limit, the smallest size that has to be
  // refused, without writing that much data. The file must exist before it can be resized.
  fs::resize_file(big, console::kMaxBlobImportBytes + 1);

  CFieldDictionaryDlg dlg(App().MainFrame(), false, {"kept", "kept desc", 0}, "#old\r\n", false);
  BlobEditorRun run;
  std::string name1, desc1, content1, name2, desc2, content2, content3;
  std::vector<std::string> rows;
  run.Run(dlg, [&](CNamedBlobDlg& d) {
    // Without a separator the whole file becomes the content, and the editor keeps the name "kept"
    // and its description. The index is rebuilt: "only" replaces "old".
    EXPECT_TRUE(d.ImportFile(bare));
    name1 = ShownText(d.NameBox());
    desc1 = ShownText(d.DescriptionBox());
    content1 = d.GetStoredContent();
    rows = IndexRows(d);
    // A separator at the very start means an empty description, not a missing one, so the old
    // description is cleared and the name is taken from the file, "leading".
    EXPECT_TRUE(d.ImportFile(leading));
    name2 = ShownText(d.NameBox());
    desc2 = ShownText(d.DescriptionBox());
    content2 = d.GetStoredContent();
    // Refused because of its size. The content is read again afterwards, to show that the result
    // of the previous import is still in place.
    EXPECT_FALSE(d.ImportFile(big));
    content3 = d.GetStoredContent();
  });
  EXPECT_EQ(name1, "kept");
  EXPECT_EQ(desc1, "kept desc");
  EXPECT_EQ(content1, "#only\r\ncontent\r\n");
  EXPECT_EQ(rows, std::vector<std::string>{"only"});
  EXPECT_EQ(name2, "leading");
  EXPECT_EQ(desc2, "");
  EXPECT_EQ(content2, "#x\r\n");
  EXPECT_EQ(content3, "#x\r\n") << "a refused import changes nothing";
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].title, "Unable to Import");
  EXPECT_EQ(run.failures[0].keyword, "BRD_ERR_IMPORT_FIELD_DICT");
  const std::string too_large = std::error_code(EFBIG, std::generic_category()).message();
  // The message has to start with the system's text for a file that is too large; what follows it
  // is not checked.
  EXPECT_EQ(run.failures[0].message.rfind(too_large, 0), 0u) << run.failures[0].message;
}

TEST_F(NamedBlobDlgTest, ScreenshotOfEachEditorIsNotBlank) {
  const std::string dictionary = "#host\r\nHost name\r\n#app\r\nApplication\r\n";
  std::vector<std::unique_ptr<CNamedBlobDlg>> editors;
  editors.emplace_back(std::make_unique<CFieldDictionaryDlg>(
      App().MainFrame(), false, strg::BlobHeader{"names", "Readable field names", 2}, dictionary,
      false));
  editors.emplace_back(std::make_unique<CFieldCollectionDlg>(
      App().MainFrame(), false, strg::BlobHeader{"web", "Web server fields", 1},
      "#web\r\n(?<host>\\S+) (?<path>\\S+)\r\n", false));
  editors.emplace_back(std::make_unique<CFilterListDlg>(
      App().MainFrame(), false, strg::BlobHeader{"blocked", "Hosts to skip", 2},
      "10.0.0.1\r\n10.0.0.2\r\n", true));
  // Matched to the editors by position, so an editor added or moved above needs the same change in
  // this list.
  const char* names[] = {"field_dictionary_dlg", "field_collection_dlg", "filter_list_dlg"};
  for (std::size_t i = 0; i < editors.size(); ++i) {
    SCOPED_TRACE(names[i]);
    BlobEditorRun run;
    fs::path file;
    run.Run(*editors[i], [&](CNamedBlobDlg& d) { file = brd_test::SaveScreenshot(d, names[i]); });
    // Stops the test on an empty path, since the next line has to load the saved picture.
    ASSERT_FALSE(file.empty()) << "every capture was blank";
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file))) << file;
  }
}

}  // namespace
