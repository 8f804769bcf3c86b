// The TLS client allow-list dialogs under Xvfb: rows from the listener's lists, the row
// commands, the discard question, Apply, read-only as an observer, a failed remote read, and a
// checked fingerprint admitted by the real Brd7Collector while the other client stays refused.

#include "Manager/app/collector/select_tls_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using brd_test::App;
using brd_test::Manager;
using console::TlsListKind;
using namespace std::chrono_literals;

// Joins 32 copies of one hex pair with colons, the printed form of a 32-byte SHA-256 digest: "AB"
// gives "AB:AB:...:AB", 95 characters. The letter case of the pair is kept, which the tests use to
// write one fingerprint in two spellings.
std::string TlsHex(const std::string& pair) {
  std::string text = pair;
  for (int i = 1; i < 32; ++i) text += ":" + pair;
  return text;
}

// Gives the path of one list file in the listener's own folder. On an error the test is marked
// failed and an empty path comes back, so the caller runs on; the error text is read only then,
// because gtest evaluates a streamed message just for a failing check.
fs::path ListenerFile(std::uint16_t port, const char* name) {
  auto folder = core::GetTlsClientDir("127.0.0.1", port, true);
  EXPECT_TRUE(folder) << folder.error().message();
  return folder ? *folder / name : fs::path();
}

// Keeps what the last call of Open saw in its fields, so that a test can check it after the dialog
// and its answerer are gone.
class TlsAllowListDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Opens the dialog through the opener the listener rows use; `drive` gets it once on screen
  // and should end it (it is cancelled after `drive` otherwise). The opener's answer.
  bool Open(TlsListKind kind, const std::string& address, std::uint16_t port,
            std::function<void(CSelectTlsListDlg&)> drive) {
    // A test may call Open several times. Without this reset the message and count of an earlier
    // call would leak into the next, and the check for exactly one dialog per list would fail on
    // the second.
    error_message_.clear();
    dialogs_shown_ = 0;
    // Decides for every dialog the opener brings up. An error box is noted and closed with OK, and
    // an unexpected dialog is cancelled so that it cannot hang the test. The list dialog gets
    // wxID_NONE, which leaves it open for the callback below to work on.
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      if (auto* error = dynamic_cast<CErrMessageDlg*>(&dialog)) {
        error_message_ = error->Message;
        return static_cast<int>(wxID_OK);
      }
      auto* dlg = dynamic_cast<CSelectTlsListDlg*>(&dialog);
      if (dlg == nullptr) return static_cast<int>(wxID_CANCEL);
      ++dialogs_shown_;
      // The callback runs after this handler has returned, so the dialog pointer and the driver
      // are captured by value; a reference to the local pointer would dangle by then.
      brd_test::WhenShown(*dlg, [dlg, drive] {
        drive(*dlg);
        // The driver may already have ended the dialog through OnCancel or OnApply, and wxWidgets
        // asserts when EndModal is called on a dialog that is not modal.
        if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
      });
      return static_cast<int>(wxID_NONE);
    });
    DialogOpeners& openers = App().Openers();
    const bool confirmed = kind == TlsListKind::kFingerprints
                               ? openers.select_tls_fingerprints(App().MainFrame(), address, port)
                               : openers.select_tls_names(App().MainFrame(), address, port);
    // Taken before the answerer goes out of scope at the end of this method.
    shown_ = answers.ShownDialogs();
    return confirmed;
  }

  std::vector<brd_test::DialogAnswerer::Shown> shown_;
  std::string error_message_;
  // Counts the list dialogs alone, while shown_ holds the error boxes too. After a failed read the
  // count is 0 although shown_ has one entry.
  int dialogs_shown_ = 0;
};

std::string TlsTitle(const wxDialog& dlg) { return dlg.GetTitle().ToStdString(wxConvUTF8); }

// Copies the check marks in row order. The tests compare them after Open returns, when the dialog
// itself can no longer be asked.
std::vector<bool> TlsChecks(const CSelectTlsListDlg& dlg) {
  std::vector<bool> checks;
  for (const auto& row : dlg.Rows()) checks.push_back(row.checked);
  return checks;
}

TEST_F(TlsAllowListDlgTest, RowsCommandsDiscardQuestionAndApplyLocally) {
  // The right to write the collector's configuration decides whether the lists may be edited.
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(), R"({"version":"7"})");
  StartLocal();
  // A fatal assertion in a helper returns from that helper alone, so the test has to look for it
  // and stop here itself.
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = 6514;
  const std::string ab = "sha256:" + TlsHex("AB"), cd = "sha256:" + TlsHex("CD");
  const std::string typed = "192.0.2.9 sha256:" + TlsHex("ef");
  brd_test::WriteText(ListenerFile(port, "fingerprints-known.txt"),
                      "10.0.0.5 " + ab + "\r\n10.0.0.6 " + cd + "\r\n");
  brd_test::WriteText(ListenerFile(port, "fingerprints-allowed.txt"),
                      "# edited by hand\n10.0.0.5 sha256:" + TlsHex("ab") + "\n" + typed +
                          "  # lab printer\n");

  // Toggled and toggled back: nothing to discard, no question.
  std::string title, screenshot;
  std::vector<bool> initial, inverted;
  bool closed_quietly = false;
  EXPECT_FALSE(Open(TlsListKind::kFingerprints, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
    title = TlsTitle(dlg);
    initial = TlsChecks(dlg);
    screenshot = brd_test::SaveScreenshot(dlg, "select_tls_fingerprints_dlg").string();
    // Inverting rows 1 and 2 turns {true, false, true} into {true, true, false}. The number of
    // checked rows stays at 2, so the marks themselves are compared and not just the title. The
    // second inversion restores the loaded state.
    dlg.SelectRows({1, 2});
    dlg.InvertSelected();
    inverted = TlsChecks(dlg);
    dlg.InvertSelected();
    {
      brd_test::GtestModalHook no_box;
      dlg.OnCancel();
    }
    // Read inside the driver, since Open ends a dialog that is still modal afterwards; a later
    // look could not tell whether OnCancel had closed it.
    closed_quietly = !dlg.IsModal();
  }));
  EXPECT_EQ(title, "Certificate fingerprints [2 / 3]");
  EXPECT_EQ(initial, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(inverted, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(closed_quietly);
  EXPECT_FALSE(screenshot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));

  // A change asks; Cancel keeps the dialog. The menu clears the line typed in by hand, Apply
  // writes the checked lines in row order.
  std::string caption, text, after_menu;
  // A new dialog loads the files again and starts from {true, false, true}, whatever was toggled
  // in the cancelled one.
  const bool applied = Open(TlsListKind::kFingerprints, "127.0.0.1", port,
                            [&](CSelectTlsListDlg& dlg) {
    dlg.SelectRows({1});
    dlg.OnRowsCommand(CSelectTlsListDlg::kIdSetChecks);
    wxTEST_DIALOG(dlg.OnCancel(), brd_test::ExpectMessageBox(wxID_CANCEL, &caption, &text));
    // A failed assertion leaves just this lambda. Open then cancels the dialog and returns false,
    // so the check of the result below fails as well.
    ASSERT_TRUE(dlg.IsModal());
    // The caller owns the menu. The pointer is null when the lists are read-only, as the observer
    // test shows.
    std::unique_ptr<wxMenu> menu = dlg.MakeContextMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->GetMenuItemCount(), 3u);
    // SelectRows replaces the earlier selection. Had row 1 stayed selected, the clear command
    // would have unchecked both rows and the title would read "[1 / 3]".
    dlg.SelectRows({2});
    dlg.OnRowsCommand(CSelectTlsListDlg::kIdClearChecks);
    after_menu = TlsTitle(dlg);
    // Sorted by address, highest first: Apply still writes the lines in the lists' order.
    dlg.List()->GetColumn(1)->SetSortOrder(false);
    dlg.List()->GetModel()->Resort();
    dlg.OnApply();
  });
  EXPECT_TRUE(applied);
  EXPECT_EQ(caption, "Changes Not Applied");
  EXPECT_EQ(text, "The changes you have made will be discarded.");
  EXPECT_EQ(after_menu, "Certificate fingerprints [2 / 3]");
  // Row 0 is written in the spelling of the known list, with "AB" in upper case, and not as it was
  // typed in the allowed file. The hand-written comment line and the unchecked printer line are
  // gone, and lines end in a bare "\n".
  EXPECT_EQ(brd_test::ReadText(ListenerFile(port, "fingerprints-allowed.txt")),
            "10.0.0.5 " + ab + "\n10.0.0.6 " + cd + "\n");

  // The names dialog: DNS names ignore case, common names do not.
  brd_test::WriteText(ListenerFile(port, "names-known.txt"), "* dns Host.Example\n* cn Box\n");
  brd_test::WriteText(ListenerFile(port, "names-allowed.txt"), "* DNS host.example\n* cn box\n");
  // "DNS host.example" matches the known "dns Host.Example", so row 0 is checked. "cn box" does
  // not match "cn Box": the known name stays unchecked as row 1 and the allowed one is added as
  // row 2, giving three rows with two checked.
  std::vector<bool> names;
  std::string names_title, names_screenshot;
  EXPECT_FALSE(Open(TlsListKind::kNames, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
    names = TlsChecks(dlg);
    names_title = TlsTitle(dlg);
    names_screenshot = brd_test::SaveScreenshot(dlg, "select_tls_names_dlg").string();
  }));
  EXPECT_EQ(names, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(names_title, "Client names [2 / 3]");
  EXPECT_FALSE(names_screenshot.empty());
}

TEST_F(TlsAllowListDlgTest, DoubleClickAndSpaceInvertTheSelectedRows) {
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(), R"({"version":"7"})");
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = 6517;
  // There is no allowed file for this listener, so all three rows start unchecked.
  brd_test::WriteText(ListenerFile(port, "names-known.txt"), "* cn a\n* cn b\n* cn c\n");
  std::vector<bool> clicked, spaced;
  std::string title;
  EXPECT_FALSE(Open(TlsListKind::kNames, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
    dlg.SelectRows({0, 2});
    wxDataViewItemArray selected;
    dlg.List()->GetSelections(selected);
    ASSERT_EQ(selected.size(), 2u);
    // The event names just the first selected item, yet rows 0 and 2 must both change: the handler
    // works on the selection and not on the activated row.
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, dlg.List(), selected[0]);
    dlg.List()->ProcessWindowEvent(activated);
    clicked = TlsChecks(dlg);
    title = TlsTitle(dlg);
    dlg.List()->SetFocus();
    // The key event is built by hand and sent to the dialog with the list as its object, like a
    // key that was pressed in the list and passed up. wxKeyEvent has no setter for the key code,
    // hence the public field.
    wxKeyEvent space(wxEVT_CHAR_HOOK);
    space.m_keyCode = WXK_SPACE;
    space.SetEventObject(dlg.List());
    dlg.ProcessWindowEvent(space);
    spaced = TlsChecks(dlg);
    // Back where it started: nothing to ask about.
    brd_test::GtestModalHook no_box;
    dlg.OnCancel();
  }));
  EXPECT_EQ(clicked, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(title, "Client names [2 / 3]");
  EXPECT_EQ(spaced, (std::vector<bool>{false, false, false}));
}

TEST_F(TlsAllowListDlgTest, ObserverSeesTheListsReadOnly) {
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = 6515;
  brd_test::WriteText(ListenerFile(port, "fingerprints-known.txt"),
                      "* sha256:" + TlsHex("01") + "\n");
  std::string title;
  // The flags start at the opposite of what is expected, so the test fails if the driver never
  // ran.
  bool apply_enabled = true, has_menu = true, closed_quietly = false;
  std::vector<bool> after;
  EXPECT_FALSE(Open(TlsListKind::kFingerprints, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
    title = TlsTitle(dlg);
    apply_enabled = dlg.ApplyButton()->IsEnabled();
    has_menu = dlg.MakeContextMenu() != nullptr;
    // These calls go past the missing menu straight to the commands, so the commands themselves
    // have to refuse to change a read-only list.
    dlg.SelectRows({0});
    dlg.InvertSelected();
    dlg.OnRowsCommand(CSelectTlsListDlg::kIdSetChecks);
    after = TlsChecks(dlg);
    {
      brd_test::GtestModalHook no_box;
      dlg.OnCancel();
    }
    closed_quietly = !dlg.IsModal();
  }));
  EXPECT_EQ(title, "Certificate fingerprints [0 / 1] (Read Only)");
  EXPECT_FALSE(apply_enabled);
  EXPECT_FALSE(has_menu);
  EXPECT_EQ(after, std::vector<bool>{false});
  EXPECT_TRUE(closed_quietly);
}

// A listener that has seen no client yet: each list says in its place that it has no items,
// in the picture of the dialog too.
TEST_F(TlsAllowListDlgTest, AnEmptyListSaysSo) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = 6517;
  struct Case {
    const char* name;
    TlsListKind kind;
  };
  for (const Case& c : {Case{"fingerprints", TlsListKind::kFingerprints},
                        Case{"names", TlsListKind::kNames}}) {
    SCOPED_TRACE(c.name);
    std::size_t rows = 1;
    bool list_shown = true;
    std::vector<std::string> shown_texts;
    std::string screenshot;
    Open(c.kind, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
      rows = dlg.Rows().size();
      list_shown = dlg.List()->IsShownOnScreen();
      // Walks the whole window tree with an explicit stack and collects the static texts that are
      // really on screen, hidden parents taken into account. Exactly one is expected, so a second
      // visible label would fail the test too.
      std::vector<wxWindow*> pending{&dlg};
      while (!pending.empty()) {
        wxWindow* w = pending.back();
        pending.pop_back();
        if (auto* text = wxDynamicCast(w, wxStaticText); text != nullptr && text->IsShownOnScreen())
          shown_texts.push_back(text->GetLabel().ToStdString(wxConvUTF8));
        for (wxWindow* child : w->GetChildren()) pending.push_back(child);
      }
      screenshot =
          brd_test::SaveScreenshot(dlg, std::string("select_tls_empty_") + c.name).string();
    });
    EXPECT_EQ(dialogs_shown_, 1);
    EXPECT_EQ(rows, 0u);
    EXPECT_FALSE(list_shown) << "an empty grid stands where the list's text should";
    EXPECT_EQ(shown_texts, std::vector<std::string>{"There are no items in the list."});
    EXPECT_FALSE(screenshot.empty());
  }
}

// A list the server cannot read is a 500 with the session intact: its message is shown and
// the dialog never opens.
TEST_F(TlsAllowListDlgTest, FailedRemoteReadShowsTheError) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = 6516;
  fs::create_directories(ListenerFile(port, "fingerprints-known.txt"));  // not a file
  EXPECT_FALSE(Open(TlsListKind::kFingerprints, "127.0.0.1", port, [](CSelectTlsListDlg&) {}));
  EXPECT_EQ(dialogs_shown_, 0);
  // The error box is the sole dialog seen. The check of the session below tells this failure from
  // one that drops the connection.
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Certificate fingerprints");
  EXPECT_FALSE(error_message_.empty());
  EXPECT_TRUE(Manager().IsRemote());
}

// Two self-signed clients refused by the real collector; the fingerprint of one is checked and
// applied: after the collector reloads its list, that client's messages are stored and the
// other's are not.
TEST_F(TlsAllowListDlgTest, CheckedFingerprintIsAdmittedByTheCollector) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  // The file name without its extension is what the listener's "certificate" setting names, and
  // the file holds the certificate together with its key.
  brd_test::WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
                      brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  const fs::path certs = brd_test::ProgramDataDir() / "clients";
  fs::create_directories(certs);
  const brd_test::SelfSignedFiles a =
      brd_test::MakeSelfSigned(certs, "client-a", {.subject = "/CN=client a"});
  const brd_test::SelfSignedFiles b =
      brd_test::MakeSelfSigned(certs, "client-b", {.subject = "/CN=client b"});
  ASSERT_FALSE(a.cert.empty());
  ASSERT_FALSE(b.cert.empty());
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"tls":{"certificate":"collector","client_auth":2,"allow_self_signed":true,)"
      R"("refresh_interval":1}})"));
  programs.WaitListener("TLS/127.0.0.1/" + std::to_string(port));
  ASSERT_FALSE(HasFatalFailure());

  // Opens a new TLS connection for each message. "<13>" is the syslog priority of facility 1 and
  // severity 5 (1 * 8 + 5). The tool's result is dropped, because a refused client is an expected
  // outcome here.
  auto send = [port](const brd_test::SelfSignedFiles& client, const std::string& text) {
    brd_test::RunTool({"openssl", "s_client", "-connect",
                       "127.0.0.1:" + std::to_string(port), "-cert", client.cert.string(),
                       "-key", client.key.string()},
                      20s, "<13>" + text + "\n");
  };
  ICollector& collector = App().GetInterface<ICollector>();
  // A failed read gives -1, which can never equal the awaited count, so the polling just goes on.
  auto known = [&] {
    auto n = collector.GetTlsFingerprints(false, "127.0.0.1", port, true);
    return n ? n->to_number<std::int64_t>() : -1;
  };
  send(a, "tls-a-refused");
  send(b, "tls-b-refused");
  // Both clients must be on the collector's list before the dialog opens, since the test expects
  // two rows and picks one of them.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return known() == 2; }, 20000))
      << programs.collector->Output();

  const std::string printed = brd_test::RunTool({"openssl", "x509", "-noout", "-fingerprint",
                                                 "-sha256", "-in", a.cert.string()})
                                  .out;
  const std::size_t eq = printed.find('=');
  ASSERT_NE(eq, std::string::npos) << printed;
  // openssl prints a label, "=" and the hex, then a line end. The length is the index of the last
  // character that is no line end, minus that of "=": for "F=AB\n" it is 3 - 1 = 2, which leaves
  // "AB".
  const std::string fingerprint_a = printed.substr(eq + 1, printed.find_last_not_of("\r\n") - eq);

  std::vector<bool> loaded;
  EXPECT_TRUE(Open(TlsListKind::kFingerprints, "127.0.0.1", port, [&](CSelectTlsListDlg& dlg) {
    loaded = TlsChecks(dlg);
    // A row's value is the bare hex, without the "sha256:" prefix used in the list files, so it
    // can be compared with openssl's output directly.
    for (std::size_t i = 0; i < dlg.Rows().size(); ++i)
      if (dlg.Rows()[i].value == fingerprint_a) dlg.SelectRows({i});
    dlg.InvertSelected();
    dlg.OnApply();
  }));
  EXPECT_EQ(loaded, (std::vector<bool>{false, false}));

  // The collector re-reads the allowed list within its refresh interval.
  int attempt = 0;
  std::optional<strg::Message> admitted;
  auto find_admitted = [&admitted] {
    for (const strg::Message& m : brd_test::TwoPrograms::ReadAll())
      if (m.text.find("tls-a-admitted-") != std::string::npos) admitted = m;
    return admitted.has_value();
  };
  // A connection made before the collector has re-read the list is refused and its message lost,
  // so waiting longer would not help: each round connects again and polls the store for up to a
  // second. The number in the text tells the rounds apart.
  while (!admitted && attempt < 15) {
    send(a, "tls-a-admitted-" + std::to_string(attempt++));
    brd_test::RunLoopUntil(find_admitted, 1000);
  }
  ASSERT_TRUE(admitted) << programs.collector->Output();
  // The refused client sends first. Once the later message of the admitted client is stored, the
  // earlier one has had its chance, so its absence can be checked without a fixed delay.
  send(b, "tls-b-late");
  send(a, "tls-a-final");
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText("tls-a-final"));
  for (const strg::Message& m : brd_test::TwoPrograms::ReadAll()) {
    // The prefix covers both messages of the second client, the one sent before the list was
    // applied and the late one.
    EXPECT_EQ(m.text.find("tls-b-"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("tls-a-refused"), std::string::npos) << m.text;
  }
  programs.collector.reset();
}

}  // namespace
