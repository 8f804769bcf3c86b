// The certificate dialogs with the real server, locally (the Brd7Server the console started)
// and remotely (the in-process server's API): the store opened by its command, certificates
// made, imported from files and the clipboard, exported and deleted, each dialog driven once on
// screen with its boxes, file choosers and error dialogs answered and recorded. A made
// certificate then serves the real collector's TLS listener.

#include "Manager/app/certificates/certificates_dlg.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/certificates/cert_create_dlg.h"
#include "Manager/app/certificates/cert_import_dlg.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/cert_candidates.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/cert_passwords.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_cells.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;
using namespace std::chrono_literals;

// The store and the dialogs it opens, driven in place of a person. Each dialog of ours runs
// modally and gets the next action of its kind once on screen, then is closed when still
// open; message boxes get the next answer (OK when none is queued); file choosers the next
// path (cancelled when none is queued); error dialogs are recorded.
class CertDialogsScript {
 public:
  // Unlike the queues below, this action is not used up: a store opened a second time would run it
  // again.
  std::function<void(CCertificatesDlg&)> on_store;
  // One action per dialog, taken in the order the dialogs open. With the queue empty the dialog
  // still opens and is counted, and is then simply closed.
  std::deque<std::function<void(CCertificateCreateDlg&)>> on_create;
  std::deque<std::function<void(CCertificateImportDlg&)>> on_import;
  // Open and save choosers draw from this one queue, so paths must be pushed in the order the
  // choosers will appear.
  std::deque<std::string> files;
  // Each answer is returned as the box's result unchanged. An answer left over from an earlier
  // step would go to the next box, so push one only when that box is due.
  std::deque<int> box_answers;
  std::vector<std::string> failures;  // "title|message"
  std::vector<std::string> proposed;  // the file names the choosers proposed
  int creates_shown = 0;
  int imports_shown = 0;
  int files_shown = 0;

  // The callback keeps this object's address, so a script has to stay where it was made while it
  // is in use.
  CertDialogsScript() : answers_([this](wxDialog& dialog) { return Answer(dialog); }) {}

  // The texts of the message boxes shown, in order.
  std::vector<std::string> Boxes() const {
    // Dialogs recorded without a message are left out, so an index into the result counts texts
    // only and not choosers or our own dialogs.
    std::vector<std::string> boxes;
    for (const auto& shown : answers_.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown.message);
    return boxes;
  }
  // The whole text must match, not a part of it. Order and repeats are ignored; tests that care
  // about those compare Boxes() itself.
  bool Saw(const std::string& text) const {
    for (const std::string& box : Boxes())
      if (box == text) return true;
    return false;
  }

 private:
  // The action is copied into the callback because the caller's one may be a temporary from Next,
  // while the dialog is held by reference. An action that pressed OK successfully has already
  // ended the modal loop, so the Cancel is sent only when the dialog is still modal; otherwise it
  // would come on top of the real result.
  template <class D>
  static void RunWhenShown(D& dialog, std::function<void(D&)> action) {
    brd_test::WhenShown(dialog, [action, &dialog] {
      if (action) action(dialog);
      if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
    });
  }
  // Gives back an empty function when nothing is queued, which RunWhenShown tests for before
  // calling. The front is moved out before the pop, which destroys the queue's element.
  template <class D>
  static std::function<void(D&)> Next(std::deque<std::function<void(D&)>>& queue) {
    std::function<void(D&)> action;
    if (!queue.empty()) {
      action = std::move(queue.front());
      queue.pop_front();
    }
    return action;
  }

  // Our own dialogs get their action scheduled and wxID_NONE in return, while the others are
  // settled at once with a final id. A dialog of a kind not listed here is cancelled, so an
  // unexpected one does not hold up the test.
  int Answer(wxDialog& dialog) {
    if (auto* store = dynamic_cast<CCertificatesDlg*>(&dialog)) {
      RunWhenShown<CCertificatesDlg>(*store, on_store);
      return wxID_NONE;
    }
    if (auto* create = dynamic_cast<CCertificateCreateDlg*>(&dialog)) {
      // Counted before the queue is looked at, so a dialog no test planned for still shows up in
      // the number.
      ++creates_shown;
      RunWhenShown<CCertificateCreateDlg>(*create, Next(on_create));
      return wxID_NONE;
    }
    if (auto* import = dynamic_cast<CCertificateImportDlg*>(&dialog)) {
      ++imports_shown;
      RunWhenShown<CCertificateImportDlg>(*import, Next(on_import));
      return wxID_NONE;
    }
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      failures.push_back(FromWx(failure->GetTitle()) + "|" + failure->Message);
      return wxID_OK;
    }
    if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
      ++files_shown;
      // The proposed name is read before SetFileDialogPath puts another in its place, and it is
      // recorded for a cancelled chooser too.
      proposed.push_back(FromWx(chooser->GetFilename()));
      if (files.empty()) return wxID_CANCEL;
      brd_test::SetFileDialogPath(*chooser, files.front());
      files.pop_front();
      return wxID_OK;
    }
    if (dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr) {
      if (box_answers.empty()) return wxID_OK;
      const int answer = box_answers.front();
      box_answers.pop_front();
      return answer;
    }
    return wxID_CANCEL;
  }

  // Declared last on purpose of order: members are destroyed in reverse, so the answerer goes
  // before the queues and records its callback uses.
  brd_test::DialogAnswerer answers_;
};

// Keeps the order of Rows(), which the sorting checks rely on.
std::vector<std::string> CertRowNames(const CCertificatesDlg& store) {
  std::vector<std::string> names;
  for (const CCertificateRecord& row : store.Rows()) names.push_back(row.name);
  return names;
}
std::string CertRowType(const CCertificatesDlg& store, const std::string& name) {
  for (const CCertificateRecord& row : store.Rows())
    if (row.name == name) return row.texts[1];
  return "<none>";
}
std::string CertSelected(const CCertificatesDlg& store) {
  return store.GetSelectedName().value_or("");
}
// A button that does not exist counts as disabled.
bool CertButtonEnabled(wxWindow& dlg, int id) {
  wxWindow* button = dlg.FindWindow(id);
  return button != nullptr && button->IsEnabled();
}
// Returns the property's internal name, such as "confirm", not its label. With nothing selected
// the result is empty.
std::string CertGridSelection(CPGGridManager* grid) {
  wxPGProperty* p = grid->GetGrid()->GetSelection();
  return p != nullptr ? FromWx(p->GetName()) : std::string();
}
// SetPropertyValue writes the value directly, without the validation and the change event of
// wxPropertyGrid that an edit in the cell goes through.
void CertSetItem(CPGGridManager* grid, const char* name, const std::string& value) {
  grid->GetGrid()->SetPropertyValue(name, ToWx(value));
}
// The SAN list emptied, then one row per entry.
void CertSetSan(CCertificateCreateDlg& dlg, const std::vector<core::SanEntry>& entries) {
  // Rows move up as one is deleted, so the loop keeps deleting the first until none is left. The
  // typed item is fetched from the dialog because AddEntry belongs to it and not to the generic
  // grid property.
  CPGISanNames* san = dlg.SanItem();
  while (san->GetChildCount() > 0) dlg.Grid()->GetGrid()->DeleteProperty(san->Item(0));
  for (const core::SanEntry& entry : entries) san->AddEntry(entry.kind, ToWx(entry.value), false);
}
// An empty text leaves the clipboard cleared with no data on it, which is the state the empty
// clipboard cases need. The clipboard takes ownership of the data object, and the locker closes
// the clipboard on return. A failed ASSERT leaves this function only, not the calling test.
void CertSetClipboard(const std::string& text) {
  wxClipboardLocker lock;
  ASSERT_TRUE(wxTheClipboard->IsOpened());
  wxTheClipboard->Clear();
  if (!text.empty()) { ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject(ToWx(text)))); }
}
// openssl x509 reads the certificate and passes over a key in the same file, so a stored pair and
// an exported certificate can be compared. The result is the tool's whole output line, meant to be
// compared with another result of this function.
std::string CertFingerprint(const fs::path& file) {
  const brd_test::ToolResult r =
      brd_test::RunTool({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                         file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}
// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
std::size_t CertCount(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    ++count;
  return count;
}

// SetUp starts the server side but opens no console session: each test then calls StartLocal or
// ConnectAs, and may put files into the store's folder before doing so. Server() and the dialogs
// work with the session chosen that way.
class CertificatesDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    Start();
    pki_ = &brd_test::GetTestPki();
    ASSERT_TRUE(pki_->Ok());
    // Input files are kept apart from the server's data folder, under a name with a blank so that
    // paths with blanks are exercised too.
    pem_dir_ = brd_test::TestRoot() / "pem files";
    fs::create_directories(pem_dir_);
  }
  // Asked of the application at each call instead of being kept, because SetUp runs before the
  // test has chosen its session.
  IServer& Server() { return App().GetInterface<IServer>(); }
  // Goes through the console's own server interface, so it covers local and remote sessions alike.
  // A failed listing fails the test but still returns, with an empty list.
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    auto listed = Server().EnumCertificates();
    EXPECT_TRUE(listed.has_value());
    if (listed)
      for (const core::CertificateInfo& info : *listed) names.push_back(info.name);
    return names;
  }
  // A failed listing gives an empty list here without an error of its own. Only the names are
  // kept, never the descriptions.
  std::vector<std::string> SecretNames() {
    std::vector<std::string> names;
    auto listed = Server().EnumSecrets(false);
    if (listed)
      for (const auto& [name, description] : *listed) names.push_back(name);
    return names;
  }
  // The certificate names the server's API lists to an administrator.
  std::vector<std::string> ApiCertificateNames() {
    // Signs in with a cookie jar of its own, so the answer does not depend on the console's
    // session or on anything the console remembers.
    std::vector<std::string> names;
    brd_test::CookieJar jar(Port(), (brd_test::TestRoot() / "cert-dlg.jar").string());
    EXPECT_EQ(jar.Login("admin", Password("admin")), 200);
    const brd_test::HttpResult listed = jar.Call("GET", "/api/certificates");
    EXPECT_EQ(listed.status, 200) << listed.body;
    boost::system::error_code ec;
    // With an error code passed, a body that is not JSON gives a null value instead of an
    // exception; the array test below then fails and the list stays empty.
    const json::value parsed = json::parse(listed.body, ec);
    if (const json::array* items = parsed.if_array()) {
      // Plain strings and objects with a "name" string are both accepted; items of another shape
      // are passed over.
      for (const json::value& item : *items) {
        if (item.is_string()) names.emplace_back(item.get_string());
        if (const json::object* o = item.if_object())
          if (const json::value* name = o->if_contains("name"); name && name->is_string())
            names.emplace_back(name->get_string());
      }
    }
    return names;
  }
  // A PEM file of the given texts joined.
  std::string PemFile(const std::string& name, const std::string& text) {
    const fs::path file = pem_dir_ / name;
    brd_test::WriteText(file, text);
    return file.string();
  }
  std::string Text(const fs::path& file) { return brd_test::ReadText(file); }
  // The body shared by the local and the remote import test. With remote set, the names are also
  // checked through the server's HTTP API.
  void CheckImports(bool remote);

  // Points to the shared test certificates, which this class does not own. It is set in SetUp.
  const brd_test::TestPki* pki_ = nullptr;
  fs::path pem_dir_;
};

bool CertContains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- Creation ----

TEST_F(CertificatesDlgTest, CreatedPairServesTheCollectorsTlsListener) {
  StartLocal();
  // An ASSERT that fails inside the helper returns from the helper only, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFatalFailure());
  CertDialogsScript d;
  std::vector<std::string> rows_after;
  std::string selected_after, title;
  d.on_store = [&](CCertificatesDlg& store) {
    title = FromWx(store.GetTitle());
    EXPECT_TRUE(CertRowNames(store).empty());
    brd_test::ExpectListScreenshot(store, "certificates_dlg_empty");
    // Runs the create dialog as a nested modal loop and returns when that has ended, so the next
    // two lines already see the new row and the selection.
    store.OnGenerate();
    rows_after = CertRowNames(store);
    selected_after = CertSelected(store);
  };
  // Queued before the command runs, because the command returns only after the store has closed
  // and the actions must be in place by then.
  d.on_create.push_back([&](CCertificateCreateDlg& dlg) {
    EXPECT_EQ(FromWx(dlg.GetTitle()), "Generate Self-signed Certificate");
    EXPECT_EQ(FromWx(dlg.FindWindow(CCertificateCreateDlg::kIdOk)->GetLabel()),
              "\xE2\x9C\x94 Generate");
    EXPECT_EQ(FromWx(dlg.Item("name")->GetValueAsString()), "Certificate1");
    // The blanks around the name are trimmed on creation: " web " is stored as "web" and its
    // secret is PWD_web. The import dialog takes its name as typed instead.
    CertSetItem(dlg.Grid(), "name", " web ");
    CertSetItem(dlg.Grid(), "cn", "web.example.test");
    CertSetItem(dlg.Grid(), "o", "Brindle Tests");
    CertSetSan(dlg, {{core::kSanDns, "alt.example.test"}, {core::kSanIp, "127.0.0.1"}});
    // The password is what makes the stored key encrypted and creates the secret that the listener
    // below refers to.
    CertSetItem(dlg.Grid(), "key_password", "Listener pw 7");
    CertSetItem(dlg.Grid(), "confirm", "Listener pw 7");
    brd_test::ExpectListScreenshot(dlg, "cert_create_dlg");
    dlg.OnOK();
    EXPECT_FALSE(dlg.IsModal()) << "stored and ended";
    EXPECT_EQ(dlg.ResultName(), "web");
  });
  App().Commands().Run(kCmdCertificates);
  EXPECT_EQ(d.creates_shown, 1);
  EXPECT_EQ(title, "TLS Certificates");
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(d.failures.empty()) << d.failures.front();
  EXPECT_TRUE(d.Saw("The encryption password was saved to Secret Strings as PWD_web."));
  EXPECT_EQ(rows_after, std::vector<std::string>{"web"});
  EXPECT_EQ(selected_after, "web");
  EXPECT_TRUE(CertContains(SecretNames(), "PWD_web"));
  // Read from the server's folder on disk, to show that the key was written encrypted and not
  // merely reported so.
  EXPECT_TRUE(console::SplitPemText(Text(brd_test::DataDir() / "certificates" / "web.pem"))
                  .encrypted);

  // The collector opens the pair with the password from the secret.
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  // The configuration names the secret between percent signs and does not hold the password, so
  // the listener can open the key only if the secret was stored with the right value.
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"tls":{"certificate":"web","private_key_pwd":"%PWD_web%"}})"));
  // The handshake has to wait for the listener, or the connection would be refused while the
  // collector is still starting.
  programs.WaitListener("TLS/127.0.0.1/" + std::to_string(port));
  ASSERT_FALSE(HasFatalFailure()) << (programs.collector ? programs.collector->Output() : "");
  // The empty input lets s_client end after the handshake instead of waiting for something to
  // send. Its output includes the server's certificate in PEM form, which the next command reads.
  const brd_test::ToolResult shaken = brd_test::RunTool(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)}, 20s, "", true);
  EXPECT_NE(shaken.out.find("CN = web.example.test"), std::string::npos) << shaken.out;
  // x509 skips the handshake text ahead of the PEM block, so the whole output of s_client can be
  // passed on as it is.
  const brd_test::ToolResult san = brd_test::RunTool(
      {"openssl", "x509", "-noout", "-ext", "subjectAltName"}, 10s, shaken.out, true);
  EXPECT_NE(san.out.find("DNS:alt.example.test"), std::string::npos) << san.out;
  EXPECT_NE(san.out.find("IP Address:127.0.0.1"), std::string::npos) << san.out;
  // The collector is dropped while the rest of programs and the fixture still exist.
  programs.collector.reset();
}

TEST_F(CertificatesDlgTest, CreationChecksInOrderRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  {
    // One answerer at a time: a second one would watch the same dialogs.
    CertDialogsScript d;
    std::vector<std::string> selections;
    // Records the row the dialog selects after a refusal, so each entry of selections pairs with
    // the box of the same index.
    const auto press_ok = [&](CCertificateCreateDlg& dlg) {
      dlg.OnOK();
      selections.push_back(CertGridSelection(dlg.Grid()));
    };
    d.on_create.push_back([&](CCertificateCreateDlg& dlg) {
      // Everything wrong at once: the confirmation is reported first.
      CertSetItem(dlg.Grid(), "name", "a.b");
      CertSetItem(dlg.Grid(), "key_password", "secret");
      // 300 is above the 255 an IPv4 part can hold, so this address stays wrong until the list is
      // emptied, and its check comes last.
      CertSetSan(dlg, {{core::kSanIp, "10.1.2.300"}});
      press_ok(dlg);
      CertSetItem(dlg.Grid(), "confirm", "secret");
      press_ok(dlg);
      // With the confirmation right, "a.b" was refused for its dot. This name has only permitted
      // letters and is refused for its length alone.
      CertSetItem(dlg.Grid(), "name", std::string(129, 'x'));
      press_ok(dlg);
      // 128 characters is the longest accepted name: the name check now passes and the address is
      // refused next, which proves the limit and the order together.
      CertSetItem(dlg.Grid(), "name", std::string(128, 'x'));
      press_ok(dlg);
      // A generation failure (a country of three letters) is shown; nothing is stored.
      CertSetItem(dlg.Grid(), "name", "bare");
      CertSetItem(dlg.Grid(), "c", "USA");
      // The bad address has to go, or its check would refuse again before anything is generated.
      CertSetSan(dlg, {});
      // Called directly and not through press_ok, so this failure adds no entry to selections.
      dlg.OnOK();
      EXPECT_TRUE(dlg.IsModal());
      CertSetItem(dlg.Grid(), "c", "");
      // No common name and only blank alternative names: asked, and No keeps the dialog.
      CertSetItem(dlg.Grid(), "cn", "  ");
      CertSetSan(dlg, {{core::kSanDns, "   "}});
      press_ok(dlg);
      EXPECT_TRUE(dlg.IsModal());
      CertSetItem(dlg.Grid(), "cn", "bare.example.test");
      // Password and confirmation are cleared together, since one alone would be a mismatch.
      // Without a password no PWD_bare secret is made, which is checked further down.
      CertSetItem(dlg.Grid(), "key_password", "");
      CertSetItem(dlg.Grid(), "confirm", "");
      dlg.OnOK();
      EXPECT_FALSE(dlg.IsModal());
    });
    // One answer per box in order: OK for the four refusals and for the generation failure, then
    // No for the question about the missing names.
    d.box_answers = {wxID_OK, wxID_OK, wxID_OK, wxID_OK, wxID_OK, wxID_NO};
    {
      CCertificateCreateDlg dlg(nullptr);
      EXPECT_EQ(dlg.DoModal(), wxID_OK);
      EXPECT_EQ(dlg.ResultName(), "bare");
    }
    const std::vector<std::string> boxes = d.Boxes();
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0], "The password and confirmation do not match.");
    EXPECT_EQ(boxes[1], "The name may contain only letters, digits, underscore, and hyphen.");
    EXPECT_EQ(boxes[2], boxes[1]) << "129 characters";
    EXPECT_EQ(boxes[3], "Please enter a valid IPv4 or IPv6 address.");
    // rfind with position 0 matches at the start only, so this compares the beginning of the text
    // and leaves the detail after the colon open.
    EXPECT_EQ(boxes[4].rfind("Failed to generate key/certificate.\n\nFailed to add C certificate "
                             "entry:",
                             0),
              0u)
        << boxes[4];
    EXPECT_EQ(boxes[5],
              "The certificate has no Common Name (CN) and no Subject Alternative Names (SAN). "
              "Generate it anyway?");
    ASSERT_GE(selections.size(), 4u);
    EXPECT_EQ(selections[0], "confirm");
    EXPECT_EQ(selections[1], "name");
    EXPECT_EQ(selections[2], "name");
    // The entry's row has a generated name inside the alternative names list, so only the part
    // "value" is checked.
    EXPECT_NE(selections[3].find("value"), std::string::npos) << selections[3];
    // One name in the whole store shows that none of the refused or failed attempts left a
    // certificate behind.
    EXPECT_EQ(ApiCertificateNames(), std::vector<std::string>{"bare"});
    EXPECT_TRUE(SecretNames().empty() || !CertContains(SecretNames(), "PWD_bare"));
  }

  // A taken name is refused on its row; Escape after a change asks first.
  CertDialogsScript again;
  std::string selected;
  bool open_after_escape = false;
  again.on_create.push_back([&](CCertificateCreateDlg& dlg) {
    // The proposal is Certificate1 again, because the store holds only "bare" and that name is
    // still free.
    EXPECT_EQ(FromWx(dlg.Item("name")->GetValueAsString()), "Certificate1");
    CertSetItem(dlg.Grid(), "name", "bare");
    dlg.OnOK();
    selected = CertGridSelection(dlg.Grid());
    brd_test::PressDialogKey(dlg, WXK_ESCAPE);
    // Has to be noted inside the action: the script cancels the dialog right afterwards, so
    // DoModal returns wxID_CANCEL whether Escape closed it or not.
    open_after_escape = dlg.IsModal();
  });
  // OK closes the box about the taken name; Cancel then declines to discard the changes and keeps
  // the dialog open.
  again.box_answers = {wxID_OK, wxID_CANCEL};
  {
    CCertificateCreateDlg dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  }
  const std::vector<std::string> second = again.Boxes();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0],
            "A certificate with this name already exists. Please specify a different name.");
  EXPECT_EQ(second[1], "The changes you have made will be discarded.");
  EXPECT_EQ(selected, "name");
  EXPECT_TRUE(open_after_escape);
}

// Managed remotely, the certificate is made for the server: the dialog the Generate button
// opens proposes the server's host as the connection names it, and none of this computer's
// names and addresses.
TEST_F(CertificatesDlgTest, RemoteCreationProposesTheServersHost) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CertDialogsScript d;
  std::string common_name;
  std::vector<core::SanEntry> proposed;
  bool create_done = false;
  d.on_store = [&](CCertificatesDlg& store) {
    // A click on the button itself instead of a call to OnGenerate, so the button's wiring is
    // covered too. The wait ends once the create dialog's action has run, or after 20000
    // milliseconds.
    brd_test::ClickOnScreen(*store.FindWindow(CCertificatesDlg::kIdGenerate));
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return create_done; }, 20000));
  };
  d.on_create.push_back([&](CCertificateCreateDlg& dlg) {
    common_name = FromWx(dlg.Item("cn")->GetValueAsString());
    proposed = dlg.SanItem()->GetEntries();
    brd_test::ExpectListScreenshot(dlg, "cert_create_dlg_remote");
    create_done = true;
  });
  App().Commands().Run(kCmdCertificates);
  EXPECT_EQ(d.creates_shown, 1);
  EXPECT_EQ(common_name, "127.0.0.1");
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0].kind, core::kSanIp);
  EXPECT_EQ(proposed[0].value, "127.0.0.1");
  for (const std::string& local : core::GetHostNameCandidates())
    EXPECT_NE(common_name, local) << "this computer's name proposed";
}

// The import dialog keeps its own size under its own key: opening it leaves the store at the
// size it has, and its divider is kept with its size.
TEST_F(CertificatesDlgTest, ImportLeavesTheStoreItsSize) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // An import dialog a user once left large.
  ASSERT_TRUE(SaveWindowSizeFile("ui-certificate", {900, 640}, ""));
  CertDialogsScript d;
  d.files.push_back(PemFile("pair.pem", Text(pki_->server_cert) + Text(pki_->server_key)));
  wxSize before, during, after;
  bool import_done = false;
  std::vector<std::string> rows;
  d.on_store = [&](CCertificatesDlg& store) {
    before = store.GetClientSize();
    // "From PEM File..." of the Import menu; the chooser gives the pair's file.
    store.OnImportFromFile();
    // OnImportFromFile returns only after the import dialog has ended, so the flag is final here
    // and the size read next is the one after closing.
    EXPECT_TRUE(import_done);
    after = store.GetClientSize();
    rows = CertRowNames(store);
  };
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    // The import dialog's parent is the store, measured here while the import is still open.
    during = dlg.GetParent()->GetClientSize();
    brd_test::ClickOnScreen(*dlg.FindWindow(CCertificateImportDlg::kIdOk));
    // The click may be handled later, so events are processed until the dialog ends. If it does
    // not end in time the flag stays false and the store's check reports it.
    import_done = brd_test::YieldUntil([&] { return !dlg.IsModal(); });
  });
  App().Commands().Run(kCmdCertificates);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front();
  EXPECT_EQ(d.imports_shown, 1);
  // The file is called pair.pem, yet the row is "localhost": the proposed name is taken from the
  // certificate.
  EXPECT_EQ(rows, std::vector<std::string>{"localhost"});
  EXPECT_EQ(during, before) << "the store while the import dialog is open";
  EXPECT_EQ(after, before) << "the store after the import";
  const StoredWindowSize kept = LoadWindowSizeFile("ui-certificate");
  // The size must come back as the 900 by 640 written at the start, so closing the dialog saved it
  // unchanged.
  ASSERT_TRUE(kept.size.has_value());
  EXPECT_EQ(kept.size->width, 900u);
  EXPECT_EQ(kept.size->height, 640u);
  // The extra text was saved empty at the start, so a value that parses as a divider can only have
  // been written by the dialog.
  EXPECT_TRUE(ParseWindowSplit(kept.extra).has_value()) << "divider kept: '" << kept.extra << "'";
}

// ---- Import ----

void CertificatesDlgTest::CheckImports(bool remote) {
  brd_test::SelfSignedSpec ec_spec;
  // Asks for the key in the older form with the BEGIN EC PRIVATE KEY header. The line after the
  // generation confirms it, as otherwise the clipboard case would not cover that form.
  ec_spec.traditional = true;
  // The blank in the common name is there to see it replaced: it is not permitted in a store name,
  // so "clip_ec" is proposed later.
  ec_spec.subject = "/CN=clip ec";
  const brd_test::SelfSignedFiles ec = brd_test::MakeSelfSigned(pem_dir_, "clip", ec_spec);
  ASSERT_FALSE(ec.cert.empty());
  ASSERT_NE(Text(ec.key).find("BEGIN EC PRIVATE KEY"), std::string::npos);

  CertDialogsScript d;
  std::string chain_category, enc_focus, ca_category, suggested;
  // Each flag starts with the opposite of what is expected, so an action that never ran makes its
  // check fail.
  bool chain_has_password = true, ca_has_password = true, enc_open_after_wrong = false;
  std::vector<std::string> rows;
  // Seven imports are tried here and the first five open the import dialog. The on_import actions
  // below are matched to those five by order alone, so a case added or moved here needs its action
  // in the same place there.
  d.on_store = [&](CCertificatesDlg& store) {
    // Certificate, intermediate and key in one file.
    d.files.push_back(PemFile("chain.pem", Text(pki_->server_cert) + Text(pki_->ca_cert) +
                                               "comment\n" + Text(pki_->server_key)));
    store.OnImportFromFile();
    // The encrypted key alone: the certificate is asked for in a second file.
    d.files.push_back(pki_->server_enc_key.string());
    d.files.push_back(pki_->server_enc_cert.string());
    store.OnImportFromFile();
    // A CA alone.
    d.files.push_back(pki_->ca_cert.string());
    store.OnImportFromFile();
    // A foreign key.
    d.files.push_back(PemFile("foreign.pem", Text(pki_->server_cert) + Text(pki_->client_key)));
    store.OnImportFromFile();
    // The clipboard with a byte-order mark, an EC key in its traditional form.
    CertSetClipboard("\xEF\xBB\xBF" + Text(ec.cert) + Text(ec.key));
    store.OnImportFromClipboard();
    // Nothing to import.
    CertSetClipboard("");
    store.OnImportFromClipboard();
    d.files.push_back(PemFile("notes.txt", "no blocks here\n"));
    store.OnImportFromFile();
    rows = CertRowNames(store);
  };
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    chain_category = FromWx(dlg.Grid()->GetGrid()->GetPropertyByName("certificate")->GetLabel());
    // A password row exists only when the key is encrypted, so none is expected for this plain
    // key.
    chain_has_password = dlg.PasswordItem() != nullptr;
    suggested = FromWx(dlg.NameItem()->GetValueAsString());
    // Taken as typed: a trailing blank is refused, not trimmed.
    CertSetItem(dlg.Grid(), "name", "chain ");
    dlg.OnOK();
    EXPECT_TRUE(dlg.IsModal());
    CertSetItem(dlg.Grid(), "name", "chain");
    dlg.OnOK();
  });
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    // A failed ASSERT leaves only this action; the script then cancels the dialog and the rest of
    // the test goes on.
    ASSERT_NE(dlg.PasswordItem(), nullptr);
    // The password row may be selected only after the dialog is on screen, so the loop runs until
    // it is. A timeout shows in the check of enc_focus at the end.
    brd_test::RunLoopUntil([&] { return CertGridSelection(dlg.Grid()) == "password"; });
    enc_focus = CertGridSelection(dlg.Grid());
    brd_test::ExpectListScreenshot(dlg, "cert_import_dlg");
    CertSetItem(dlg.Grid(), "name", "enc");
    // A wrong password has to leave the dialog open with its fields, so that the same dialog can
    // go on with the right one.
    CertSetItem(dlg.Grid(), "password", "not the password");
    dlg.OnOK();
    enc_open_after_wrong = dlg.IsModal();
    CertSetItem(dlg.Grid(), "password", brd_test::TestPki::kKeyPassword);
    dlg.OnOK();
  });
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    ca_category = FromWx(dlg.Grid()->GetGrid()->GetPropertyByName("certificate")->GetLabel());
    ca_has_password = dlg.PasswordItem() != nullptr;
    CertSetItem(dlg.Grid(), "name", "rootca");
    dlg.OnOK();
  });
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    CertSetItem(dlg.Grid(), "name", "foreign");
    // No answer is queued yet, so the refusal gets the default OK. The Cancel is pushed only after
    // this call, because the refusal box would otherwise take it.
    dlg.OnOK();
    EXPECT_TRUE(dlg.IsModal()) << "a foreign key is refused";
    // The name was changed: Escape asks first, and Cancel keeps the dialog.
    d.box_answers.push_back(wxID_CANCEL);
    brd_test::PressDialogKey(dlg, WXK_ESCAPE);
    // The script cancels the dialog after this, so no "foreign" entry appears in the expected
    // list.
    EXPECT_TRUE(dlg.IsModal());
  });
  d.on_import.push_back([&](CCertificateImportDlg& dlg) {
    EXPECT_EQ(FromWx(dlg.NameItem()->GetValueAsString()), "clip_ec");
    dlg.OnOK();
  });
  App().Commands().Run(kCmdCertificates);

  EXPECT_TRUE(d.failures.empty()) << d.failures.front();
  // The empty clipboard and the text file are refused with a box before an import dialog opens.
  EXPECT_EQ(d.imports_shown, 5);
  EXPECT_EQ(chain_category, "Certificate");
  EXPECT_FALSE(chain_has_password);
  EXPECT_EQ(suggested, "localhost");
  EXPECT_EQ(enc_focus, "password");
  EXPECT_TRUE(enc_open_after_wrong);
  EXPECT_EQ(ca_category, "CA certificate");
  EXPECT_FALSE(ca_has_password);
  EXPECT_TRUE(d.Saw("The selected PEM file contains a private key but no certificate. Now "
                    "select the PEM file that contains the certificate."));
  EXPECT_TRUE(d.Saw("The name may contain only letters, digits, underscore, and hyphen."));
  EXPECT_TRUE(d.Saw("The password does not open the private key."));
  EXPECT_TRUE(d.Saw("The encryption password was saved to Secret Strings as PWD_enc."));
  EXPECT_TRUE(d.Saw("The private key does not belong to the certificate."));
  EXPECT_TRUE(d.Saw("The changes you have made will be discarded."));
  EXPECT_TRUE(d.Saw("The clipboard is empty."));
  EXPECT_TRUE(d.Saw("The selected file is not a PEM certificate or private key."));
  const std::vector<std::string> expected = {"chain", "clip_ec", "enc", "rootca"};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(StoredNames(), expected);
  if (remote) {
    // Sorted before the comparison because the API's order is not what is being tested, whereas
    // the two lists above must already come in order.
    std::vector<std::string> listed = ApiCertificateNames();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
  }
  EXPECT_TRUE(CertContains(SecretNames(), "PWD_enc"));
  const std::string chain = Text(brd_test::DataDir() / "certificates" / "chain.pem");
  // The server's certificate and the one that signed it are both kept, though a line of plain text
  // stood between the blocks in the imported file.
  EXPECT_EQ(CertCount(chain, "-----BEGIN CERTIFICATE-----"), 2u) << chain;
  // A certificate without a key that is a CA goes to the "ca" subfolder and not beside the pairs.
  EXPECT_TRUE(fs::exists(brd_test::DataDir() / "certificates" / "ca" / "rootca.pem"));
}

// The console works with the local server here, so the API comparison is left out.
TEST_F(CertificatesDlgTest, ImportsLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CheckImports(false);
}

// Repeats the same imports as a signed-in administrator, where the results can also be read back
// over HTTP.
TEST_F(CertificatesDlgTest, ImportsRemotely) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CheckImports(true);
}

// ---- Export, delete, limits, read-only ----

TEST_F(CertificatesDlgTest, ExportAndDeleteLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::string cert = Text(pki_->server_cert);
  const std::string key = Text(pki_->server_key);
  // The same pair is stored three times, and only b2 gets a password, so PWD_b2 is the one secret
  // whose removal can be followed.
  for (const char* name : {"a1", "b2", "c3"})
    ASSERT_TRUE(console::AddCertificateWithPassword(&Server(), name, cert, key,
                                                    std::string(name) == "b2" ? "pw" : ""));
  ASSERT_TRUE(CertContains(SecretNames(), "PWD_b2"));
  const fs::path exported = brd_test::TestRoot() / "exported.crt";

  CertDialogsScript d;
  std::string after_middle, after_last, clipboard;
  bool delete_in_row_menu = false, generate_on_space = false;
  d.on_store = [&](CCertificatesDlg& store) {
    // Nothing is selected when the store opens, so there is nothing to export yet.
    EXPECT_FALSE(CertButtonEnabled(store, CCertificatesDlg::kIdExport));
    // A click on the Name header sorts downwards, a second one upwards again.
    const auto click_name_header = [&store] {
      // The header click is made as an event and handed to the list directly, which handles it
      // before returning, so the rows can be compared straight after.
      wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, store.List(),
                            store.List()->GetColumn(0));
      store.List()->ProcessWindowEvent(click);
    };
    EXPECT_EQ(CertRowNames(store), (std::vector<std::string>{"a1", "b2", "c3"}));
    click_name_header();
    EXPECT_EQ(CertRowNames(store), (std::vector<std::string>{"c3", "b2", "a1"}));
    click_name_header();
    EXPECT_EQ(CertRowNames(store), (std::vector<std::string>{"a1", "b2", "c3"}));
    store.SelectName("a1");
    EXPECT_TRUE(CertButtonEnabled(store, CCertificatesDlg::kIdExport));
    EXPECT_TRUE(CertButtonEnabled(store, CCertificatesDlg::kIdDelete));
    d.files.push_back(exported.string());
    store.OnExportToFile();
    store.OnExportToClipboard();
    clipboard = ReadClipboardText();
    // True asks for the menu over a row and false for the one over blank space, which offers
    // commands that need no row.
    auto row_menu = store.MakeContextMenu(true);
    delete_in_row_menu = row_menu && row_menu->FindItem(CCertificatesDlg::kIdDelete) != nullptr;
    auto space_menu = store.MakeContextMenu(false);
    generate_on_space =
        space_menu && space_menu->FindItem(CCertificatesDlg::kIdGenerate) != nullptr;
    brd_test::ExpectListScreenshot(store, "certificates_dlg");
    // Cancelled: nothing goes.
    store.SelectName("b2");
    // Applies to the first OnDelete only. The second finds the queue empty, gets OK and removes
    // b2.
    d.box_answers.push_back(wxID_CANCEL);
    store.OnDelete();
    EXPECT_EQ(CertRowNames(store).size(), 3u);
    store.OnDelete();
    // Deleting a row in the middle selects the one that moves into its place, c3. Deleting the
    // last row falls back to the one above, which by then is a1.
    after_middle = CertSelected(store);
    store.SelectName("c3");
    store.OnDelete();
    after_last = CertSelected(store);
  };
  App().Commands().Run(kCmdCertificates);

  EXPECT_TRUE(d.failures.empty()) << d.failures.front();
  ASSERT_FALSE(d.proposed.empty());
  EXPECT_EQ(d.proposed[0], "a1.crt");
  const std::string file = Text(exported);
  EXPECT_EQ(file.find("PRIVATE KEY"), std::string::npos);
  // a1.pem also holds the private key, so the files differ as text and their certificates are
  // compared by fingerprint.
  EXPECT_EQ(CertFingerprint(exported),
            CertFingerprint(brd_test::DataDir() / "certificates" / "a1.pem"));
  auto server_pem = Server().GetPublicCertificatePem("a1");
  ASSERT_TRUE(server_pem.has_value());
  // File and clipboard must both equal the server's public PEM character for character, so neither
  // export alters line ends or adds text.
  EXPECT_EQ(file, *server_pem);
  EXPECT_EQ(clipboard, *server_pem);
  EXPECT_TRUE(delete_in_row_menu);
  EXPECT_TRUE(generate_on_space);
  EXPECT_TRUE(d.Saw("Are you sure you want to delete the items listed below?\n\nCertificate "
                    "name: b2"));
  EXPECT_EQ(after_middle, "c3");
  EXPECT_EQ(after_last, "a1");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"a1"});
  // Deleting the certificate also removes the secret with its password, which was there before the
  // dialog opened.
  EXPECT_FALSE(CertContains(SecretNames(), "PWD_b2"));
}

TEST_F(CertificatesDlgTest, FullStoreRefusesNewEntries) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path folder = brd_test::DataDir() / "certificates";
  fs::create_directories(folder);
  const std::string pair = brd_test::JoinPemFiles(pki_->server_cert, pki_->server_key);
  // The files are written straight into the store's folder, which is far quicker than a hundred
  // imports. Counting from 1000 gives names of equal length, full1000 to full1099.
  for (int i = 0; i < 100; ++i)
    brd_test::WriteText(folder / ("full" + std::to_string(1000 + i) + ".pem"), pair);
  CertDialogsScript d;
  std::size_t rows = 0;
  d.on_store = [&](CCertificatesDlg& store) {
    rows = store.Rows().size();
    // A valid pair is put on the clipboard so that the refusal can come only from the full store
    // and not from an empty clipboard.
    CertSetClipboard(Text(pki_->server_cert) + Text(pki_->server_key));
    store.OnGenerate();
    store.OnImportFromFile();
    store.OnImportFromClipboard();
  };
  App().Commands().Run(kCmdCertificates);
  EXPECT_EQ(rows, 100u);
  // The limit is checked before a file chooser or dialog opens, so nobody fills in a form that
  // cannot be stored.
  EXPECT_EQ(d.creates_shown + d.imports_shown + d.files_shown, 0);
  EXPECT_EQ(d.Boxes(), std::vector<std::string>(3, "Maximum number of items reached."));
}

// At the size the store opens with, every certificate's name shows whole: short ones and
// long ones that imports give (a file's name).
TEST_F(CertificatesDlgTest, NamesShowWholeAtTheOpeningSize) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path folder = brd_test::DataDir() / "certificates";
  fs::create_directories(folder);
  const std::string pair = brd_test::JoinPemFiles(pki_->server_cert, pki_->server_key);
  // Written to the folder directly, so the names are exactly these and do not depend on what an
  // import would propose.
  for (const char* name : {"ca", "imported_example_com_wildcard_2026", "remote_access"})
    brd_test::WriteText(folder / (std::string(name) + ".pem"), pair);
  CertDialogsScript d;
  std::vector<std::string> cut;
  std::size_t rows = 0;
  d.on_store = [&](CCertificatesDlg& store) {
    // The count is checked as well, because an empty list would also have no cut names.
    rows = store.Rows().size();
    brd_test::ExpectListScreenshot(store, "certificates_dlg_names");
    cut = brd_test::CutCells(*store.List(), 0);
  };
  App().Commands().Run(kCmdCertificates);
  EXPECT_EQ(rows, 3u);
  EXPECT_TRUE(cut.empty()) << "cut: " << testing::PrintToString(cut);
}

TEST_F(CertificatesDlgTest, ObserverSeesAReadOnlyStoreAndExports) {
  // The certificate has to be in place beforehand, since an observer cannot make one through the
  // dialog.
  const fs::path folder = brd_test::DataDir() / "certificates";
  fs::create_directories(folder);
  brd_test::WriteText(folder / "view.pem",
                      brd_test::JoinPemFiles(pki_->server_cert, pki_->server_key));
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path exported = brd_test::TestRoot() / "observer.crt";
  CertDialogsScript d;
  std::string title;
  // Both start as true, the opposite of what is expected, so the checks fail if the store's action
  // does not run.
  bool row_menu_delete = true, space_menu = true;
  d.on_store = [&](CCertificatesDlg& store) {
    title = FromWx(store.GetTitle());
    EXPECT_TRUE(store.ReadOnly());
    EXPECT_FALSE(CertButtonEnabled(store, CCertificatesDlg::kIdGenerate));
    EXPECT_FALSE(CertButtonEnabled(store, CCertificatesDlg::kIdImport));
    // Selected first, so that the disabled Delete button is due to the read-only store and not to
    // a missing selection.
    store.SelectName("view");
    EXPECT_EQ(CertRowType(store, "view"), "Certificate + Key");
    EXPECT_FALSE(CertButtonEnabled(store, CCertificatesDlg::kIdDelete));
    EXPECT_TRUE(CertButtonEnabled(store, CCertificatesDlg::kIdExport));
    auto row_menu = store.MakeContextMenu(true);
    // A missing row menu counts as a failure too, because the observer still needs it for
    // exporting.
    row_menu_delete = !row_menu || row_menu->FindItem(CCertificatesDlg::kIdDelete) != nullptr;
    space_menu = store.MakeContextMenu(false) != nullptr;
    // The handlers are called past their disabled buttons: each must do nothing by itself, with no
    // question, no create dialog and the file still on disk at the end.
    store.OnDelete();
    store.OnGenerate();
    brd_test::ExpectListScreenshot(store, "certificates_dlg_read_only");
    d.files.push_back(exported.string());
    // Export reads only the public certificate, so it stays available to an observer.
    store.OnExportToFile();
  };
  App().Commands().Run(kCmdCertificates);
  EXPECT_EQ(title, "TLS Certificates (Read Only)");
  EXPECT_FALSE(row_menu_delete);
  EXPECT_FALSE(space_menu);
  EXPECT_TRUE(d.Boxes().empty()) << d.Boxes().front();
  EXPECT_EQ(d.creates_shown, 0);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front();
  EXPECT_EQ(CertFingerprint(exported), CertFingerprint(pki_->server_cert));
  EXPECT_TRUE(fs::exists(folder / "view.pem"));
}

}  // namespace
