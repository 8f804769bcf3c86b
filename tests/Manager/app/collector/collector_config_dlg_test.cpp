// The collector settings dialog under Xvfb, opened by its main-window command: an edit saved
// with the members no page writes kept (read back with jq), an invalid value reported on its
// page, the discard question of Esc and not of the Cancel button, imports of this and of the
// previous version, the export equal to what OK saves, and the read-only observer.

#include "Manager/app/collector/collector_config_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Manager/Settings/collector_pages.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/select_tls_dlg.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/value_items.h"
#include "core/certificate_import.h"
#include "core/core_common.h"
#include "core/secret_refs.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

// The document most of the tests start from. The 5000 in queue.max_size is what the buffer row is
// expected to show before an edit, and zz_newer is a member no page writes, so finding it after a
// save shows that the save is merged into the loaded document.
constexpr char kCollectorDoc[] =
    R"({"version":"7","collector":{"max_config_backups":5},"queue":{"max_size":5000},)"
    R"("zz_newer":{"kept":true}})";

class CollectorConfigDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  static fs::path ConfigFile() { return brd_test::TwoPrograms::CollectorConfigFile(); }

  // Runs command 402; `drive` gets the dialog once it is on screen and should end it (it is
  // cancelled after `drive` otherwise). False when the dialog never showed.
  bool RunDialog(std::function<void(CCollectorConfigDlg&)> drive) {
    // Counts dialogs of the tested class. The result is true for exactly one, so an error box
    // shown in place of the dialog gives false, and so would a second opening within the same
    // command.
    int shown = 0;
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      // The texts are copied out because the tests read errors_ after the box has been closed. The
      // box itself is cancelled at once, so the code that opened it carries on.
      if (auto* error = dynamic_cast<CErrMessageDlg*>(&dialog)) {
        errors_.push_back({error->Title, error->SupportKeyword, error->Recommendations});
        return static_cast<int>(wxID_CANCEL);
      }
      // Without on_allow_list the list dialog falls through to the cast below, which does not
      // match, and it is cancelled like any other unexpected dialog.
      if (auto* list = dynamic_cast<CSelectTlsListDlg*>(&dialog); list && on_allow_list) {
        brd_test::WhenShown(*list, [this, list] {
          on_allow_list(*list);
          // The callback may already have ended the dialog, and wxWidgets reports an EndModal on a
          // dialog that is no longer modal as an error, hence the test.
          if (list->IsModal()) list->EndModal(wxID_CANCEL);
        });
        return static_cast<int>(wxID_NONE);
      }
      auto* dlg = dynamic_cast<CCollectorConfigDlg*>(&dialog);
      if (dlg == nullptr) return static_cast<int>(wxID_CANCEL);
      ++shown;
      brd_test::WhenShown(*dlg, [dlg, drive] {
        drive(*dlg);
        // Runs also when an ASSERT inside `drive` failed: that returns from the lambda alone, and
        // without this line the modal loop would keep waiting for an answer.
        if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
      });
      return static_cast<int>(wxID_NONE);
    });
    // The dialog is modal, so Run returns after it has closed. That is why `shown` can be read on
    // the next line, and why tests read the variables filled by `drive` after this call. The
    // command counts as run even when loading failed and no dialog came up.
    EXPECT_TRUE(App().Commands().Run(kCmdCollectorSettings));
    return shown == 1;
  }

  struct ErrorShown {
    std::string title;
    std::string keyword;
    std::vector<std::string> recommendations;
  };
  // Grows over all RunDialog calls of one test. It starts empty for each test because gtest builds
  // a new fixture object every time.
  std::vector<ErrorShown> errors_;
  // Drives an allow-list dialog opened from the dialog's listener rows.
  std::function<void(CSelectTlsListDlg&)> on_allow_list;
};

wxPGProperty* BufferRow(CCollectorConfigDlg& dlg) {
  // Pages are addressed by position: 0 holds the listeners, 1 the blocked words and 2 the storage
  // buffer. A change of the page order in the dialog has to be followed here and in the tests.
  return dlg.Page(2).ItemByKey(sets::kRowBufferSize);
}

std::string BufferText(CCollectorConfigDlg& dlg) {
  wxPGProperty* row = BufferRow(dlg);
  // The placeholder turns a missing row into a readable comparison failure instead of a null
  // dereference.
  return row != nullptr ? row->GetValueAsString().ToStdString(wxConvUTF8) : "<no row>";
}

bool SetBuffer(CCollectorConfigDlg& dlg, long value) {
  wxPGProperty* row = BufferRow(dlg);
  // The value is offered to the grid as an edit instead of being set on the row, so the dialog
  // sees a change. False means that the row is missing or that the offer was turned down.
  return row != nullptr && dlg.Page(2).Grid()->OfferChange(*row, wxVariant(value));
}

std::string Jq(const std::string& filter, const fs::path& file) {
  // With -c jq prints compact JSON on one line, so results can be compared with texts such as
  // {"kept":true}. Strings keep their quotes: the version comes back as "7" with them.
  const brd_test::ToolResult r = brd_test::RunTool({"jq", "-c", filter, file.string()});
  EXPECT_EQ(r.exit_code, 0) << filter;
  // Cuts the trailing newline: for "20000\n" the last other character is at 4, so 5 characters
  // stay. When there is no output, npos + 1 wraps to 0 and the result is empty.
  return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
}

TEST_F(CollectorConfigDlgTest, EditSavedKeepsWhatNoPageWrites) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  StartLocal();
  // An ASSERT that fails inside StartLocal leaves StartLocal only, so the test has to look for it
  // here and stop before it opens a dialog without a session.
  ASSERT_FALSE(HasFatalFailure());
  std::string title, screenshot;
  int first_page = -1;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    title = dlg.GetTitle().ToStdString(wxConvUTF8);
    // Read before ShowPage(2), since it should tell which page the dialog opens with.
    first_page = dlg.ShownPage();
    screenshot = brd_test::SaveScreenshot(dlg, "collector_config_dlg").string();
    dlg.ShowPage(2);
    ASSERT_TRUE(SetBuffer(dlg, 20000));
    dlg.OnOK();
  }));
  EXPECT_EQ(title, "Syslog Collector Configuration");
  EXPECT_EQ(first_page, 0);
  EXPECT_FALSE(screenshot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
  EXPECT_EQ(Jq(".queue.max_size", ConfigFile()), "20000");
  EXPECT_EQ(Jq(".zz_newer", ConfigFile()), R"({"kept":true})");
  EXPECT_EQ(Jq(".version", ConfigFile()), R"("7")");
  EXPECT_EQ(Jq(".collector.max_config_backups", ConfigFile()), "5");
}

TEST_F(CollectorConfigDlgTest, InvalidValueEscapeAndCancelButton) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Saved once as the dialog writes it, the file opens and closes without a question.
  EXPECT_TRUE(RunDialog([](CCollectorConfigDlg& dlg) { dlg.OnOK(); }));
  // The baseline for the comparison at the end. It is taken after the first save, because that
  // save may lay the text out differently from kCollectorDoc.
  const std::string saved = brd_test::ReadText(ConfigFile());
  bool quiet = false;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    brd_test::GtestModalHook no_box;
    dlg.OnCancel();
    // The state is read inside the callback: RunDialog cancels a dialog that is still open
    // afterwards, so from outside it would look closed in either case.
    quiet = !dlg.IsModal();
  }));
  EXPECT_TRUE(quiet);

  std::string caption, text, esc_text;
  int page = -1;
  bool selected = false, open_after_ok = false, open_after_esc = false, closed = false;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    // The row clamps what is typed; widened, it lets through what the page refuses.
    auto* row = static_cast<CPGINumber*>(BufferRow(dlg));
    ASSERT_NE(row, nullptr);
    // With the row's own limits 500 would be corrected before the page saw it. The wider range
    // lets it stay in the row, so that OK reaches the page's check and its message.
    row->SetRange(0, 100000000);
    ASSERT_TRUE(SetBuffer(dlg, 500));
    wxTEST_DIALOG(dlg.OnOK(), brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    page = dlg.ShownPage();
    // Being on the right page is not enough: the user should also find the offending row selected.
    selected = dlg.Page(2).Grid()->GetSelection() == row;
    open_after_ok = dlg.IsModal();
    // Answering the discard question with Cancel has to leave the dialog and its edit alone, which
    // the next line checks.
    wxTEST_DIALOG(dlg.OnCancel(), brd_test::ExpectMessageBox(wxID_CANCEL, nullptr, &esc_text));
    open_after_esc = dlg.IsModal();
    // Placed after the two calls that need their message boxes. From here to the end of the
    // callback no box is expected, although the invalid edit is still unsaved.
    brd_test::GtestModalHook no_box;
    wxCommandEvent click(wxEVT_BUTTON, dlg.CancelButton()->GetId());
    // The event carries the button's id and object and is sent to the button, so it travels up to
    // the dialog's handlers as a click does. Calling OnCancel would take the path with the
    // question instead.
    click.SetEventObject(dlg.CancelButton());
    dlg.CancelButton()->ProcessWindowEvent(click);
    closed = !dlg.IsModal();
  }));
  EXPECT_EQ(caption, "Syslog Storage");
  EXPECT_EQ(text, sets::kMsgBadBufferSize);
  EXPECT_EQ(page, 2);
  EXPECT_TRUE(selected);
  EXPECT_TRUE(open_after_ok);
  EXPECT_EQ(esc_text, "The changes you have made will be discarded.");
  EXPECT_TRUE(open_after_esc);
  EXPECT_TRUE(closed);
  // Neither the refused OK nor the two ways of cancelling may have touched the file.
  EXPECT_EQ(brd_test::ReadText(ConfigFile()), saved);
}

// Escape as the X server delivers it: inside an open edit of a row it ends the edit and puts
// the row's value back; the next Escape, with no edit open, closes the dialog (nothing changed,
// so without a question).
TEST_F(CollectorConfigDlgTest, EscapeEndsAnOpenEditThenTheDialog) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Saved once as the dialog writes it, the file opens and closes without a question.
  EXPECT_TRUE(RunDialog([](CCollectorConfigDlg& dlg) { dlg.OnOK(); }));
  const std::string saved = brd_test::ReadText(ConfigFile());

  // Each flag starts with the value that fails its check below, so a step that was not reached
  // shows up as a failure.
  bool opened = false, typed = false, open_after_first = false, editing_after_first = true,
       left_open = true;
  std::string before, after;
  // RunDialog is not used here because it cancels the dialog after its callback, which would hide
  // whether the second Escape closed it.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* dlg = dynamic_cast<CCollectorConfigDlg*>(&dialog);
    if (dlg == nullptr) return static_cast<int>(wxID_OK);
    brd_test::RunSteps(*dlg, {[&, dlg] {
      dlg->ShowPage(2);
      CPGGrid& grid = *dlg->Page(2).Grid();
      before = BufferText(*dlg);
      opened = brd_test::UserOpensEditor(grid, *BufferRow(*dlg));
      // The key counts as typed once the text box differs from the row's old text. Without such a
      // difference the first Escape would have nothing to undo and `after == before` would prove
      // nothing.
      typed = brd_test::UserKeyUntil('7', [&] {
        auto* text = wxDynamicCast(grid.GetEditorControl(), wxTextCtrl);
        return text != nullptr && text->GetValue().ToStdString() != before;
      });
      // Sending the key is the last act of the step. Its effect is looked at in the next step,
      // after the event loop has had a chance to deliver it.
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
    }, {[dlg] {  // once the first Escape has ended the edit (or the dialog)
      return !dlg->IsModal() || !brd_test::GridEditorFocused(*dlg->Page(2).Grid());
    }, [&, dlg] {
      open_after_first = dlg->IsModal();
      editing_after_first = brd_test::GridEditorFocused(*dlg->Page(2).Grid());
      // Has to be read before the second Escape is sent, while the dialog and its rows still
      // exist.
      after = BufferText(*dlg);
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
    }}}, &left_open);
    return static_cast<int>(wxID_NONE);
  });
  EXPECT_TRUE(App().Commands().Run(kCmdCollectorSettings));
  EXPECT_TRUE(opened) << "the click did not open the row's text box";
  EXPECT_TRUE(typed) << "the typed key did not reach the text box";
  EXPECT_TRUE(open_after_first) << "the first Escape closed the dialog";
  EXPECT_FALSE(editing_after_first) << "the first Escape did not end the edit";
  EXPECT_EQ(after, before);
  EXPECT_FALSE(left_open) << "the second Escape did not close the dialog";
  // The one dialog is the settings dialog itself, so a discard question would make the count two.
  EXPECT_EQ(answers.ShownDialogs().size(), 1u) << answers.ShownDialogs().back().message;
  EXPECT_EQ(brd_test::ReadText(ConfigFile()), saved);
}

TEST_F(CollectorConfigDlgTest, ImportsAndExportEqualToWhatOkSaves) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path dir = brd_test::ProgramDataDir() / "files";
  fs::create_directories(dir);
  const fs::path current = dir / "current.config.json";
  const fs::path number = dir / "number.config.json";
  const fs::path previous = dir / "previous.config.json";
  const fs::path exported = dir / "exported.config.json";
  // Each file carries its own max_size, so the buffer row alone tells which import took effect.
  brd_test::WriteText(current, R"({"version":"7","collector":{},"queue":{"max_size":30000}})");
  // A numeric version together with a collector section: this file is not taken, and the buffer
  // row is expected to stay at 30000. The older file below also has a numeric version but a core
  // section, and that one leads to the question.
  brd_test::WriteText(number, R"({"version":7,"collector":{},"queue":{"max_size":50000}})");
  // The previous version wrote its numbers as text.
  brd_test::WriteText(previous, R"({"version":7,"core":{"max_severity_level":"6"},)"
                                R"("queue":{"max_size":"40000"}})");
  std::vector<std::string> buffers;
  std::string question, question_caption, review, proposed;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(current.string(), wxID_OK));
    buffers.push_back(BufferText(dlg));
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(number.string(), wxID_OK));
    buffers.push_back(BufferText(dlg));
    // Answering No to the question about the previous version must leave the pages as the last
    // accepted import made them.
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(previous.string(), wxID_OK),
                  brd_test::ExpectMessageBox(wxID_NO, &question_caption, &question));
    buffers.push_back(BufferText(dlg));
    // The expectations are used in order: the file dialog, then the question, then the notice that
    // asks for a review of the settings.
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(previous.string(), wxID_OK),
                  brd_test::ExpectMessageBox(wxID_YES),
                  brd_test::ExpectMessageBox(wxID_OK, nullptr, &review));
    buffers.push_back(BufferText(dlg));
    // Exported directly before OK with no edit in between, so both outputs come from the same
    // state and can be compared byte for byte with cmp.
    wxTEST_DIALOG(dlg.OnExport(),
                  brd_test::ExpectFileDialog(exported.string(), wxID_OK, &proposed));
    dlg.OnOK();
  }));
  // The first import gives 30000, the 50000 file is not taken, No refuses 40000, and Yes brings it
  // in.
  EXPECT_EQ(buffers, (std::vector<std::string>{"30000", "30000", "30000", "40000"}));
  EXPECT_EQ(question_caption, "Syslog Collector Configuration");
  // rfind with start position 0 can match at the beginning only, so a result of 0 means that the
  // text starts with this sentence.
  EXPECT_EQ(question.rfind("This configuration was exported from a previous version", 0), 0u)
      << question;
  EXPECT_EQ(review.rfind("Please review the imported settings.", 0), 0u) << review;
  EXPECT_EQ(proposed, "collector.config.json");
  EXPECT_EQ(brd_test::RunTool({"cmp", exported.string(), ConfigFile().string()}).exit_code, 0);
  // The older file holds the text "6" under core. After the import it has to be the number 6 under
  // collector, which jq prints without quotes.
  EXPECT_EQ(Jq(".collector.max_severity_level", ConfigFile()), "6");
  // None of the imported files has this member, so it has to come from the document that was
  // loaded when the dialog opened.
  EXPECT_EQ(Jq(".zz_newer", ConfigFile()), R"({"kept":true})");
}

TEST_F(CollectorConfigDlgTest, ObserverOpensReadOnly) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  std::string title, buffer;
  bool ok_enabled = true, quiet = false;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    title = dlg.GetTitle().ToStdString(wxConvUTF8);
    ok_enabled = dlg.OkButton()->IsEnabled();
    buffer = BufferText(dlg);
    // The grid accepts the edit even for the observer. The quiet cancel below therefore shows that
    // a read-only dialog does not ask, not merely that nothing was changed.
    ASSERT_TRUE(SetBuffer(dlg, 9000));
    brd_test::GtestModalHook no_box;
    dlg.OnCancel();
    quiet = !dlg.IsModal();
  }));
  EXPECT_EQ(title, "Syslog Collector Configuration (Read Only)");
  EXPECT_FALSE(ok_enabled);
  EXPECT_EQ(buffer, "5000");
  EXPECT_TRUE(quiet);
}

TEST_F(CollectorConfigDlgTest, AdministratorSavesRemotely) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    ASSERT_TRUE(SetBuffer(dlg, 7000));
    dlg.OnOK();
  }));
  // The dialog saved through the connected server, while this reads the file on disk directly, so
  // the edit must have arrived there.
  EXPECT_EQ(Jq(".queue.max_size", ConfigFile()), "7000");
  EXPECT_EQ(Jq(".zz_newer.kept", ConfigFile()), "true");
}

// Every password row of the three pages (a TLS listener's key password; found by walking the
// grids) gets a password typed with real key presses; after OK it is a secret and the file
// holds its reference, and no file of the data folder or the console's folder holds it.
void TypedListenerKeyPasswordGoesToASecret(const std::function<void()>& connect,
                                           const std::function<bool(std::function<void(
                                               CCollectorConfigDlg&)>)>& run_dialog) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  // Stored under the name "srv", which the listener in the document below refers to as its
  // certificate.
  ASSERT_TRUE(core::ImportCertificateWithKey(core::GetCertificatesDir(true), "srv",
                                             brd_test::ReadText(pki.server_cert),
                                             brd_test::ReadText(pki.server_key)));
  brd_test::WriteText(
      brd_test::TwoPrograms::CollectorConfigFile(),
      R"({"version":"7","collector":{},"network":[{"type":"tls","addr":"127.0.0.1",)"
      R"("port":6514,"tls":{"certificate":"srv"}}]})");
  // Runs after the certificate and the document are in place, so the session starts with both.
  // This order is why the connection is passed in as a function.
  connect();
  std::vector<std::pair<std::string, std::string>> typed;  // text, value after
  int by_keys = 0;
  EXPECT_TRUE(run_dialog([&](CCollectorConfigDlg& dlg) {
    std::vector<CPGIWithSecrets*> rows;
    for (int i = 0; i < 3; ++i) {
      dlg.ShowPage(i);
      // Real key presses go to the window that has the focus, so the page has to be on screen
      // before any row is typed into.
      brd_test::RunLoopUntil([&] { return dlg.Page(i).IsShownOnScreen(); });
      CPGGrid& grid = *dlg.Page(i).Grid();
      for (CPGIWithSecrets* row : PasswordRows(grid)) {
          // The number counts the rows over all pages, which gives each row a text of its own: the
          // first is listener-0-pw.
          const std::string text = "listener-" + std::to_string(rows.size()) + "-pw";
          grid.EnsureVisible(row);
          const brd_test::TypedPassword keys = brd_test::TypePassword(grid, *row, text);
          // When the keys did not arrive, the value is set directly so that the checks on the
          // secret can still run. by_keys then stays behind and its own check fails.
          if (keys.opened && keys.value == ToWx(text))
            ++by_keys;
          else
            grid.ChangePropertyValue(row, ToWx(text));
          typed.emplace_back(text, "");
          rows.push_back(row);
        }
    }
    dlg.OnOK();
    EXPECT_FALSE(dlg.IsModal());
    // The rows belong to the dialog's grids, so their values are read here, after OK has replaced
    // the passwords and before the dialog goes away.
    for (std::size_t i = 0; i < rows.size(); ++i)
      typed[i].second = FromWx(rows[i]->GetValue().GetString());
  }));
  // One TLS listener gives one password row. The assertion also keeps the loops below from passing
  // over an empty list.
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(by_keys, 1);
  const std::string file = brd_test::ReadText(brd_test::TwoPrograms::CollectorConfigFile());
  for (const auto& [text, after] : typed) {
    ASSERT_TRUE(after.starts_with("%PWD_TLS_") && after.ends_with("%")) << after;
    EXPECT_EQ(core::ReadSecret(after), text);
    // Looks for the literal text, so it relies on the file being written without a space after the
    // colon.
    EXPECT_NE(file.find("\"private_key_pwd\":\"" + after + "\""), std::string::npos) << file;
  }
  for (const fs::path& root : {brd_test::DataDir(), brd_test::AppDataDir()}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Files over 4 MiB (4194304 bytes) are left out of the search, because each file is read
      // into memory whole.
      if (!it->is_regular_file() || it->file_size() > 4 * 1024 * 1024) continue;
      const std::string text = brd_test::ReadText(it->path());
      for (const auto& t : typed)
        EXPECT_EQ(text.find(t.first), std::string::npos) << t.first << " in " << it->path();
    }
  }
}

TEST_F(CollectorConfigDlgTest, LocallyTypedKeyPasswordGoesToASecret) {
  TypedListenerKeyPasswordGoesToASecret(
      [this] {
        StartLocal();
        ASSERT_FALSE(HasFatalFailure());
      },
      [this](std::function<void(CCollectorConfigDlg&)> drive) { return RunDialog(drive); });
}

TEST_F(CollectorConfigDlgTest, RemotelyTypedKeyPasswordGoesToASecret) {
  TypedListenerKeyPasswordGoesToASecret(
      [this] {
        Start();
        ConnectAs("admin");
        ASSERT_FALSE(HasFatalFailure());
      },
      [this](std::function<void(CCollectorConfigDlg&)> drive) { return RunDialog(drive); });
}

TEST_F(CollectorConfigDlgTest, FailedLoadShowsItsErrorInsteadOfTheDialog) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // Removed once the session is up, so that it is the dialog's own load that fails and not the
  // start of the session.
  fs::remove(ConfigFile());
  EXPECT_FALSE(RunDialog([](CCollectorConfigDlg&) {}));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].keyword, "BRD_ERR_LOAD_COLLECTOR_CONFIG");
}

// Members no page writes travel with every save, so an edit can take the text past the
// collector's 65536 bytes: refused before anything is written, with the advice to export.
TEST_F(CollectorConfigDlgTest, TooLargeDocumentIsRefusedWithTheAdviceToExport) {
  json::object document = json::parse(kCollectorDoc).as_object();
  // 64000 characters plus the rest of the document stay below 65536, so the file still loads. The
  // 3000 characters added to the blocked words take the text to more than 67000.
  document["zz_newer"] = json::object{{"notes", std::string(64000, 'n')}};
  const std::string text = json::serialize(document);
  brd_test::WriteText(ConfigFile(), text);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  bool open_after = false;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    wxPGProperty* words = dlg.Page(1).ItemByKey(sets::kRowBlockedWords);
    ASSERT_NE(words, nullptr);
    ASSERT_TRUE(dlg.Page(1).Grid()->OfferChange(*words, wxVariant(wxString(3000, 'w'))));
    dlg.OnOK();
    open_after = dlg.IsModal();
  }));
  // The dialog has to stay open, since the advice to export is of use only while the edits are
  // still there.
  EXPECT_TRUE(open_after);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].keyword, "BRD_ERR_SAVE_COLLECTOR_CONFIG");
  EXPECT_EQ(errors_[0].recommendations,
            std::vector<std::string>{"Export your changes to a file so you do not lose them. "
                                     "You can import them later."});
  EXPECT_EQ(brd_test::ReadText(ConfigFile()), text);
}

TEST_F(CollectorConfigDlgTest, LostSessionClosesItWithoutAQuestion) {
  brd_test::WriteText(ConfigFile(), kCollectorDoc);
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  bool registered = false, open_after = true;
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    registered = IsOpenDialog(dlg);
    // The unsaved edit is what would normally bring up the discard question. Without it the test
    // could not tell a suppressed question from one that was not due.
    ASSERT_TRUE(SetBuffer(dlg, 8000));
    brd_test::GtestModalHook no_box;
    CancelOpenDialogs();
    open_after = dlg.IsModal();
  }));
  EXPECT_TRUE(registered);
  EXPECT_FALSE(open_after);
  EXPECT_EQ(Jq(".queue.max_size", ConfigFile()), "5000");
}

// A TLS listener's fingerprint row opens the allow-list of the address and port on screen; after
// Apply the row counts the allowed entries again.
TEST_F(CollectorConfigDlgTest, ListenerRowOpensItsAllowListAndCountsAgain) {
  brd_test::WriteText(ConfigFile(), R"({"version":"7","network":[{"type":"tls",)"
                                    R"("addr":"127.0.0.1","port":6520,)"
                                    R"("tls":{"client_auth":2,"allow_self_signed":true}}]})");
  // The folder depends on the address and port, so both must equal those of the listener in the
  // document, or the dialog would look at another list.
  auto folder = core::GetTlsClientDir("127.0.0.1", 6520, true);
  ASSERT_TRUE(folder);
  // Builds a fingerprint of 32 bytes, the length of a SHA-256 digest: one "01" and then 31 times
  // ":01".
  std::string line = "127.0.0.1 sha256:01";
  for (int i = 1; i < 32; ++i) line += ":01";
  // The entry is known but not yet allowed, which is why the list's title counts 0 of 1 and the
  // row starts with "0 allowed".
  brd_test::WriteText(*folder / "fingerprints-known.txt", line + "\n");
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::string list_title, before, after;
  // Set before RunDialog, whose answerer hands the list dialog to it. Inverting the single
  // selected row turns it from not allowed to allowed, and OnApply writes that out.
  on_allow_list = [&](CSelectTlsListDlg& list) {
    list_title = list.GetTitle().ToStdString(wxConvUTF8);
    list.SelectRows({0});
    list.InvertSelected();
    list.OnApply();
  };
  EXPECT_TRUE(RunDialog([&](CCollectorConfigDlg& dlg) {
    CTlsInterface* tls = nullptr;
    for (CInterface* listener : static_cast<CSetsNetwork&>(dlg.Page(0)).Interfaces())
      if (auto* t = dynamic_cast<CTlsInterface*>(listener)) tls = t;
    ASSERT_NE(tls, nullptr);
    before = tls->FingerprintsRow()->GetValue().GetString().ToStdString(wxConvUTF8);
    // The allow-list is a modal dialog inside the settings dialog and goes through the same
    // answerer. The call returns after it has closed, so the row can be read again on the next
    // line.
    tls->FingerprintsRow()->OnInplaceButtonDown(CPGITlsFingerprints::kBrowseButton);
    after = tls->FingerprintsRow()->GetValue().GetString().ToStdString(wxConvUTF8);
  }));
  EXPECT_EQ(list_title, "Certificate fingerprints [0 / 1]");
  EXPECT_EQ(before, "0 allowed");
  EXPECT_EQ(after, "1 allowed");
  EXPECT_EQ(brd_test::ReadText(*folder / "fingerprints-allowed.txt"), line + "\n");
}

}  // namespace
