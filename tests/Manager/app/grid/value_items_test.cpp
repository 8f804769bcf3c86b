// The common value rows in a real grid under Xvfb, against the real local server (run by the
// service manager) and the remote one: typed numbers clamped without a refusal, the address
// list of each mode, secret references and certificate choices from the server's stores, the
// password reference a chosen certificate brings, a certificate deleted in the certificates
// window, a failed listing that keeps the choice, the multi-line editor, the keyword box, the
// option row's keys, clicks and refusals, the month calendar's day, Today and Escape, and one
// grid with every row as the user sees it.

#include "Manager/app/grid/value_items.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/popupwin.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_multiline_dlg.h"
#include "Manager/app/grid/month_cal.h"
#include "Manager/app/grid/option_item.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/console_files.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::App;
using brd_test::Manager;

std::string RowText(const wxString& s) { return FromWx(s); }

// Gives the drop-down labels in list order. A row without choices yields an empty vector, which
// the tests below read as "offers no list".
std::vector<std::string> Labels(const wxPGProperty& row) {
  std::vector<std::string> labels;
  const wxPGChoices& choices = row.GetChoices();
  for (unsigned i = 0; i < choices.GetCount(); ++i) labels.push_back(RowText(choices.GetLabel(i)));
  return labels;
}

// A parent row that records what its children tell it, as a listener category does.
class RecordingParentRow final : public wxStringProperty, public CPGItemHooks {
 public:
  // The parent starts with a value of its own, "kept", so a test can tell whether a child's change
  // overwrote it and whether a child passed this text or an empty one.
  RecordingParentRow() : wxStringProperty("Listener", "listener", "kept") {}
  // Stores empty texts as well, so the size of told is the number of notifications and an empty
  // vector means that no child reported a change.
  void OnValueChanged(const wxString& text) override { told.push_back(RowText(text)); }
  std::vector<std::string> told;
};

// A window with a grid, as the settings pages have it, shown for the test and closed after.
class GridWindow {
 public:
  GridWindow() {
    // Created on the heap without a parent window, as wx expects of a window that ends through
    // Destroy. The grid manager, the button and the rows belong to it and go with it, so nothing
    // here deletes them.
    dialog_ = new wxDialog(nullptr, wxID_ANY, "Value rows", wxDefaultPosition, wxSize(720, 640),
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    manager_ = new CPGGridManager(dialog_, wxID_ANY);
    SetUpPropertyGrid(*manager_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(manager_, 1, wxEXPAND);
    // A focusable control after the grid. The option row test needs one, because Tab at the last
    // option has to move the focus out of the grid to somewhere.
    after_ = new wxButton(dialog_, wxID_OK, "OK");
    sizer->Add(after_, 0, wxALL | wxALIGN_RIGHT, 6);
    dialog_->SetSizer(sizer);
    dialog_->Layout();
    dialog_->Show();
  }
  // Destroy may put off the deletion of a top-level window until the event loop is idle, so the
  // dialog is not necessarily gone when this returns.
  ~GridWindow() { dialog_->Destroy(); }

  wxDialog& Window() { return *dialog_; }
  CPGGrid& Grid() { return *manager_->Grid(); }
  CPGGridManager& Manager() { return *manager_; }

  // Hands the row to the grid, which owns it from then on; the returned pointer is valid as long
  // as the grid keeps the row. A parent must already have been added itself, since AppendIn looks
  // for it in the grid.
  template <class T>
  T* Add(T* row, wxPGProperty* parent = nullptr) {
    if (parent != nullptr) Grid().AppendIn(parent, row);
    else Grid().Append(row);
    return row;
  }

  // Types `text` into the row's editor box as the user does and confirms it.
  void Type(wxPGProperty& row, const wxString& text) {
    // Selecting the row is what creates its editor control, so this has to come before
    // GetEditorControl.
    Grid().SelectProperty(&row, true);
    wxWindow* control = Grid().GetEditorControl();
    // A failed assertion returns from this helper and not from the test that called it; the test
    // goes on and its own expectations then fail too.
    ASSERT_NE(control, nullptr);
    // A plain row edits in a text box and a row with a list in a combo control, so both kinds are
    // tried. Another kind of editor, such as a bare button, fails the test instead of being passed
    // over.
    if (auto* box = wxDynamicCast(control, wxTextCtrl)) box->SetValue(text);
    else if (auto* combo = wxDynamicCast(control, wxComboCtrl)) combo->SetValue(text);
    else FAIL() << "no text in the editor of " << row.GetName();
    // Takes the text through the grid's own commit, with its validation and change events, where a
    // SetValue on the row would skip them.
    Grid().CommitChangesFromEditor();
  }

 private:
  wxDialog* dialog_;
  CPGGridManager* manager_;
  wxButton* after_;
};

// Builds a key press without the keyboard. The result needs a named variable before it goes to
// ProcessWindowEvent, which takes a non-const reference; OnRowKey is given the temporary directly.
wxKeyEvent KeyDown(wxWindow& target, int code, bool shift = false) {
  wxKeyEvent key(wxEVT_KEY_DOWN);
  key.m_keyCode = code;
  key.SetShiftDown(shift);
  key.SetEventObject(&target);
  return key;
}

class ValueItemsTest : public brd_test::ConsoleSessionTest {
 protected:
  // Secrets and certificates as an administrator stores them, then every chooser checked
  // against them. Runs in the mode the test set up.
  void CheckSecretsAndCertificates();
};

TEST_F(ValueItemsTest, NumberClampsWhatIsTypedWithoutRefusingIt) {
  Start();
  GridWindow window;
  auto* port = window.Add(new CPGINumber("Port", "port", 514));
  port->SetRange(1, 65535);
  brd_test::GtestModalHook no_boxes;  // a refused value would show a box
  struct Case {
    const char* typed;
    std::int32_t stored;
  };
  // The cases run in this order on one row, so an old value cannot pass for a clamped one: before
  // "abc" the row holds 65535 and before "-5" it holds 12, yet both end at the lower bound 1. A
  // leading blank is skipped, and "6514 tls" keeps the digits it starts with.
  const Case cases[] = {{"0", 1}, {"70000", 65535}, {"abc", 1}, {" 12", 12}, {"-5", 1},
                        {"6514 tls", 6514}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    window.Type(*port, c.typed);
    EXPECT_EQ(port->GetNumber(), c.stored);
  }
  // A value from code is clamped too.
  port->SetValue(wxVariant(long{0}));
  // The last case left 6514 in the row, so a 1 here comes from clamping the 0 and not from a value
  // that was ignored.
  EXPECT_EQ(port->GetNumber(), 1);

  // Suggestions bring a list beside the edit box, and typing still works there.
  auto* size = window.Add(new CPGINumber("Size", "size", 100));
  // The suggestions do not restrict the value: 250, typed below, is none of the three and is still
  // stored.
  size->AddConstraints({100, 1000, 10000});
  EXPECT_EQ(Labels(*size), (std::vector<std::string>{"100", "1000", "10000"}));
  window.Grid().SelectProperty(size, true);
  // With a list the editor is a combo control, so the Type call that follows takes its second
  // branch.
  EXPECT_NE(wxDynamicCast(window.Grid().GetEditorControl(), wxComboCtrl), nullptr);
  window.Type(*size, "250");
  EXPECT_EQ(size->GetNumber(), 250);
}

TEST_F(ValueItemsTest, AddressListLocallyOffersThisMachinesAddresses) {
  StartLocal();
  // A fatal assertion inside a fixture helper ends that helper alone. Without this check the test
  // would run on without its server.
  ASSERT_FALSE(HasFatalFailure());
  GridWindow window;
  auto* parent = window.Add(new RecordingParentRow);
  auto* address = window.Add(new CPropertyGridItemAddress("Address", "address", "0.0.0.0"), parent);
  // The two wildcards come first, then this machine's addresses in the order the enumeration gives
  // them. They are asked for again here, so the test holds on machines with different interfaces.
  std::vector<std::string> expected{"0.0.0.0", "::0"};
  for (const std::string& a : core::EnumLocalAddresses()) expected.push_back(a);
  EXPECT_EQ(Labels(*address), expected);

  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {{"0.0.0.0", "All local IPv4 addresses (0.0.0.0)"},
                        {" 0.0.0.0", " 0.0.0.0"},
                        {"::0", "All local IPv6 addresses (::0)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    address->SetValue(c.value);
    EXPECT_EQ(RowText(address->GetDisplayedString()), c.shown);
    // The editable text stays the bare address. If the description were handed to the editor,
    // confirming the row unchanged would store the description as the value.
    EXPECT_EQ(RowText(address->GetValueAsString(wxPG_EDITABLE_VALUE)), c.value);
  }
  EXPECT_TRUE(parent->told.empty()) << "values from code tell nobody";
  window.Type(*address, "127.0.0.1");
  EXPECT_EQ(RowText(address->GetValue().GetString()), "127.0.0.1");
  // One notification with an empty text: this row reports that something changed but does not pass
  // its address on. The multi-line row below passes the parent's value instead.
  EXPECT_EQ(parent->told, std::vector<std::string>{""});
  EXPECT_EQ(RowText(parent->GetValue().GetString()), "kept");
}

TEST_F(ValueItemsTest, AddressListRemotelyHasTheWildcardsOnly) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  GridWindow window;
  auto* address = window.Add(new CPropertyGridItemAddress("Address", "address", "::0"));
  // The comparison is exact, so one address of the console's machine in the list would fail it.
  // Those addresses say nothing about the machine the remote server runs on.
  EXPECT_EQ(Labels(*address), (std::vector<std::string>{"0.0.0.0", "::0"}));
}

void ValueItemsTest::CheckSecretsAndCertificates() {
  IServer& server = App().GetInterface<IServer>();
  // Added out of order on purpose. The list below is expected in plain character order, where "1"
  // comes before "3" and capitals before small letters: PWD_web_12, PWD_web_3, Zulu, alpha. It is
  // compared as a whole, so the store must hold no other secrets at this point.
  for (const char* name : {"PWD_web_12", "Zulu", "PWD_web_3", "alpha"})
    ASSERT_TRUE(server.AddSecret(name, "", std::string("value of ") + name)) << name;
  const fs::path pki = brd_test::TestRoot() / "value items pki";
  fs::create_directories(pki);
  // The key of "web" is the one written with a password; "api" and "root" use the default
  // settings.
  brd_test::SelfSignedSpec encrypted;
  encrypted.password = "web key pw";
  encrypted.subject = "/CN=web";
  const brd_test::SelfSignedFiles web = brd_test::MakeSelfSigned(pki, "web", encrypted);
  const brd_test::SelfSignedFiles api = brd_test::MakeSelfSigned(pki, "api", {});
  const brd_test::SelfSignedFiles root = brd_test::MakeSelfSigned(pki, "root", {});
  ASSERT_FALSE(web.cert.empty() || api.cert.empty() || root.cert.empty());
  ASSERT_TRUE(server.AddCertificateWithKey("web", brd_test::ReadText(web.cert),
                                           brd_test::ReadText(web.key)));
  ASSERT_TRUE(server.AddCertificateWithKey("api", brd_test::ReadText(api.cert),
                                           brd_test::ReadText(api.key)));
  // Stored without a key. The CA chooser is later expected to offer this certificate and the other
  // two choosers to leave it out.
  ASSERT_TRUE(server.AddCertificate("root", brd_test::ReadText(root.cert)));
  auto listed = server.EnumCertificates();
  ASSERT_TRUE(listed);
  std::vector<std::string> own;
  // The server's own listing supplies the names and their order, so the expectations on the
  // choosers do not assume how the server sorts certificates.
  for (const core::CertificateInfo& info : *listed)
    if (!info.ca) own.push_back(info.name);
  // Exactly "web" and "api". A certificate left in the store from elsewhere would upset the later
  // steps, which delete these two and expect an empty list.
  ASSERT_EQ(own.size(), 2u);

  GridWindow window;
  auto* offered = window.Add(new CPGIWithSecrets("Password", "password", "%alpha%"));
  // The row is made with its value first and given the list afterwards, so this also shows that
  // filling the list does not reset the value to the first entry.
  offered->OfferSecrets(&server);
  EXPECT_EQ(RowText(offered->GetValue().GetString()), "%alpha%") << "a new list keeps the value";
  EXPECT_EQ(Labels(*offered), (std::vector<std::string>{"%PWD_web_12%", "%PWD_web_3%", "%Zulu%",
                                                        "%alpha%"}));
  // A secret row that was never given a server has no list and works as a plain text row.
  auto* plain = window.Add(new CPGIWithSecrets("Token", "token"));
  EXPECT_TRUE(Labels(*plain).empty());

  // The first flag makes a choice required: with false, an empty entry leads the list so that the
  // user can choose nothing. The second flag switches from certificates with ca unset to those
  // with it set.
  auto* required = window.Add(new CPGIWithCertificates("Certificate", "cert", &server, true, false));
  auto* key_password = window.Add(new CPGIWithSecrets("Key password", "key_password"));
  // Starts with a text that is no certificate name, so the later checks for "web" and for an empty
  // string both need a real write through the bound pointer.
  std::string bound = "before";
  required->LinkKeyPassword(key_password);
  required->BindName(&bound);
  auto* optional = window.Add(new CPGIWithCertificates("Client", "client", &server, false, false));
  auto* ca = window.Add(new CPGIWithCertificates("CA", "ca", &server, true, true));
  EXPECT_EQ(required->Entries(), own);
  std::vector<std::string> with_empty{""};
  with_empty.insert(with_empty.end(), own.begin(), own.end());
  EXPECT_EQ(optional->Entries(), with_empty);
  EXPECT_EQ(ca->Entries(), std::vector<std::string>{"root"});
  // With nothing chosen, a required row asks for a certificate, while an optional one stays blank
  // because no certificate is a valid answer there.
  EXPECT_EQ(RowText(required->GetDisplayedString()), "<select certificate>");
  EXPECT_EQ(RowText(optional->GetDisplayedString()), "");

  // The user chooses "web": its password secrets are the numbered ones, 3 and 12.
  ASSERT_TRUE(window.Grid().ChangePropertyValue(required, "web"));
  EXPECT_EQ(required->GetCurrentName(), "web");
  EXPECT_EQ(bound, "web");
  // The lowest number wins, not the first in the list: character order puts PWD_web_12 ahead of
  // PWD_web_3, but 3 is less than 12. The password row has no list of its own here, so the
  // reference comes from the link alone.
  EXPECT_EQ(RowText(key_password->GetValue().GetString()), "%PWD_web_3%");
  required->RefreshList();
  EXPECT_EQ(RowText(required->GetValue().GetString()), "web") << "a new list keeps the choice";

  // The certificates window (a stand-in of its command) deletes the chosen certificate.
  App().Commands().Add(kCmdCertificates, [&server](int) {
    EXPECT_TRUE(server.DeleteCertificate("web"));
  });
  ASSERT_TRUE(required->GetRowButtons().front().enabled);
  // Pressed on the row as the user does: its list, then the row's editor, are made again.
  window.Grid().SelectProperty(required, true);
  // Fetched after the row is selected, because the grid creates the button control together with
  // the row's editor.
  auto* buttons = dynamic_cast<wxPGMultiButton*>(window.Grid().GetEditorControlSecondary());
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->GetCount(), 1u);
  // The event carries the id and the object of the real button, which is how the handler can tell
  // which button of the row was pressed.
  wxCommandEvent press(wxEVT_BUTTON, buttons->GetButton(0)->GetId());
  press.SetEventObject(buttons->GetButton(0));
  buttons->GetButton(0)->ProcessWindowEvent(press);
  // Anything the press has queued must run before the selection and the editor are checked. The
  // buttons pointer is not used past this point, since the control it refers to is made again.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(window.Grid().GetSelection(), required) << "the row stays selected";
  EXPECT_NE(window.Grid().GetEditorControl(), nullptr);
  // Once the chosen certificate is gone, the name, the bound string and the linked password
  // reference are cleared together. A reference left behind would belong to a certificate that no
  // longer exists.
  EXPECT_EQ(required->GetCurrentName(), "");
  EXPECT_EQ(bound, "");
  EXPECT_EQ(RowText(key_password->GetValue().GetString()), "");
  EXPECT_EQ(required->Entries(), std::vector<std::string>{"api"});

  // Without certificates of its kind a required chooser says so, in red, without a list.
  App().Commands().Add(kCmdCertificates, [&server](int) {
    // This handler has to take the place of the first one under the same command, because "api" is
    // the certificate that must go now.
    EXPECT_TRUE(server.DeleteCertificate("api"));
  });
  ASSERT_TRUE(window.Grid().ChangePropertyValue(required, "api"));
  // Calls the row directly instead of going through a button event; the path from a real press was
  // covered above.
  required->OnInplaceButtonDown(1);
  EXPECT_TRUE(required->Entries().empty());
  EXPECT_FALSE(required->HasDropDown());
  EXPECT_EQ(RowText(required->GetDisplayedString()), "No certificates");
  EXPECT_EQ(required->GetCell(1).GetFgCol(), *wxRED);
  // The optional row still offers "web" and "api" although both are deleted. Each chooser keeps
  // its own copy of the list, and the button of one row does not refresh another.
  EXPECT_EQ(optional->Entries(), with_empty) << "listed when it was made";
  App().Commands().Remove(kCmdCertificates);

  // A listing that fails (here: no session any more) keeps what was chosen.
  ASSERT_TRUE(window.Grid().ChangePropertyValue(ca, "root"));
  App().Session().Detach();
  // Reselect has to tell a failed listing from an empty one. When the listing succeeded without
  // the chosen name, the choice was cleared above; when it fails nothing is known about the
  // certificate, so the choice stays.
  ca->Reselect();
  EXPECT_EQ(ca->GetCurrentName(), "root");
  EXPECT_EQ(RowText(ca->GetValue().GetString()), "root");
  // Secrets follow another rule than certificates: the four entries listed before are dropped when
  // the server cannot be asked.
  offered->RefreshSecrets();
  EXPECT_TRUE(Labels(*offered).empty()) << "a failed listing is an empty list";
}

TEST_F(ValueItemsTest, SecretsAndCertificatesOfTheLocalServer) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // The same steps run against both kinds of server, so the choosers must not depend on how the
  // IServer behind them is reached.
  CheckSecretsAndCertificates();
}

TEST_F(ValueItemsTest, SecretsAndCertificatesOfTheRemoteServer) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // Reached only with a working session; the check above stops the test otherwise, as the shared
  // steps use the server at once.
  CheckSecretsAndCertificates();
}

TEST_F(ValueItemsTest, MultilineEditorAndKeywordBox) {
  Start();
  GridWindow window;
  auto* parent = window.Add(new RecordingParentRow);
  // The value holds lines with "\r\n", while editors return "\n". Several checks below turn on
  // that conversion.
  auto* headers =
      window.Add(new CPGIMultilineEditor("Headers", "headers", "Accept: */*\r\nX-A: 1"), parent);
  // Reaches the dialog as its m_key, as the callback below checks.
  headers->m_editorHelpId = "ui-http-endpoint-headers";
  // The dialog is modal and would block the test. The macro answers it through a hook: the
  // callback runs in the user's place, reading and changing the dialog's fields, and the dialog
  // then ends with the given button.
  wxTEST_DIALOG(headers->OnInplaceButtonDown(CPGIMultilineEditor::kEditorButton),
                brd_test::ExpectDialog<CEditorMultilineDlg>(wxID_OK, [](CEditorMultilineDlg& dlg) {
                  EXPECT_EQ(dlg.m_caption, "Headers");
                  EXPECT_EQ(dlg.m_key, "ui-http-endpoint-headers");
                  EXPECT_EQ(dlg.m_text, "Accept: */*\r\nX-A: 1");
                  dlg.m_text = "Accept: */*\nX-B: 2";
                }));
  EXPECT_EQ(RowText(headers->GetValue().GetString()), "Accept: */*\r\nX-B: 2");
  // Unlike the address row, this one passes on the text its parent already holds, and not its own
  // new text.
  EXPECT_EQ(parent->told, std::vector<std::string>{"kept"}) << "the parent's own value";
  // Typed on the row: its box shows the lines with "\n" and the value keeps "\r\n".
  window.Type(*headers, "Accept: */*\nX-C: 3");
  EXPECT_EQ(RowText(headers->GetValue().GetString()), "Accept: */*\r\nX-C: 3");
  parent->told.clear();
  // Sets a known value for the cancel check. Being set from code it tells the parent nothing, so
  // told stays empty after the clear above.
  headers->SetValue("Accept: */*\r\nX-B: 2");
  // Cancelled: nothing changes, nobody is told.
  headers->m_editorTitle = "Request headers";
  wxTEST_DIALOG(headers->OpenEditor(),
                brd_test::ExpectDialog<CEditorMultilineDlg>(wxID_CANCEL, [](CEditorMultilineDlg& dlg) {
                  EXPECT_EQ(dlg.m_caption, "Request headers");
                  // Would become the value if the row took the text without looking at how the
                  // dialog ended.
                  dlg.m_text = "lost";
                }));
  EXPECT_EQ(RowText(headers->GetValue().GetString()), "Accept: */*\r\nX-B: 2");
  EXPECT_TRUE(parent->told.empty());
  // A row with a length limit keeps it when the larger editor returns more; a line break
  // counts once, as in the row's own box.
  auto* note = window.Add(new CPGIMultilineEditor("Note", "note", ""), parent);
  note->SetMaxLength(10);
  // In the second case "abcd", the break and "efghi" make 4 + 1 + 5 = 10, so "jk" is cut. The
  // stored text is 11 characters long, because the break takes two there.
  for (const auto& [typed, kept] : std::vector<std::pair<std::string, std::string>>{
           {"0123456789ABC", "0123456789"}, {"abcd\nefghijk", "abcd\r\nefghi"}, {"short", "short"}}) {
    // The callback captures typed under a new name, since C++17 does not allow a lambda to capture
    // a structured binding directly.
    wxTEST_DIALOG(note->OpenEditor(),
                  brd_test::ExpectDialog<CEditorMultilineDlg>(
                      wxID_OK, [&typed = typed](CEditorMultilineDlg& dlg) { dlg.m_text = typed; }));
    EXPECT_EQ(RowText(note->GetValue().GetString()), kept) << typed;
  }
  // The limit also holds in the row's own box: "typed on t" is the first 10 characters, blanks
  // included.
  window.Type(*note, "typed on the row, too long");
  EXPECT_EQ(RowText(note->GetValue().GetString()), "typed on t");
  parent->told.clear();
  // A double-click on the row opens the editor too.
  wxPropertyGridEvent double_click(wxEVT_PG_DOUBLE_CLICK, window.Manager().GetId());
  double_click.SetPropertyGrid(&window.Grid());
  double_click.SetProperty(headers);
  double_click.SetEventObject(&window.Manager());
  // Counts the dialogs. Cancelling leaves the value alone, so the value could not show that the
  // editor had opened.
  int opened = 0;
  wxTEST_DIALOG(window.Manager().ProcessWindowEvent(double_click),
                brd_test::ExpectDialog<CEditorMultilineDlg>(
                    wxID_CANCEL, [&opened](CEditorMultilineDlg&) { ++opened; }));
  EXPECT_EQ(opened, 1);

  auto* keywords = window.Add(
      new CPropertyGridItemKeywordFilter("Blocked words", "blocked", "error\r\nfail"), parent);
  // The lines are joined with "; " for display, and the last step of this test splits typed text
  // at the same mark.
  EXPECT_EQ(RowText(keywords->GetDisplayedString()), "error; fail");
  // Each call opens a new box. After Finish or Escape the old pointer is no longer used, and the
  // Escape step below asks for another box.
  CKeywordLinesBox* box = keywords->OpenLinesEditor();
  ASSERT_NE(box, nullptr);
  wxTextCtrl* lines = box->Lines();
  EXPECT_EQ(RowText(lines->GetValue()), "error\nfail");
  lines->SetValue("denied\nrefused\n");
  box->Finish();
  // The break after the last line is kept and converted like the others, so the text ends with
  // "\r\n".
  EXPECT_EQ(RowText(keywords->GetValue().GetString()), "denied\r\nrefused\r\n");
  // The keyword row reports an empty text, as the address row does, and not the parent's value as
  // the multi-line row does.
  EXPECT_EQ(parent->told.back(), "");

  // Escape keeps the value.
  box = keywords->OpenLinesEditor();
  ASSERT_NE(box, nullptr);
  lines = box->Lines();
  lines->SetValue("other");
  // A character hook event travels from the control with the focus up through its parents, so
  // sending it to the text control lets the box around it react as to a real key.
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(lines);
  lines->ProcessWindowEvent(escape);
  EXPECT_EQ(RowText(keywords->GetValue().GetString()), "denied\r\nrefused\r\n");
  // A line typed on the row itself: "; " separates the keywords.
  window.Type(*keywords, "a; b");
  EXPECT_EQ(RowText(keywords->GetValue().GetString()), "a\r\nb");
}

TEST_F(ValueItemsTest, SeverityFilterIsBlueWhileItFiltersAndTellsItsParent) {
  Start();
  GridWindow window;
  auto* parent = window.Add(new RecordingParentRow);
  wxPGChoices severities;
  // The value of each entry equals its position, so 7, the last one, lets everything through and a
  // lower number filters.
  for (int i = 0; i < 8; ++i) severities.Add(wxString::Format("level %d", i), i);
  auto* severity = window.Add(new CFilterSeverity("Highest severity", "severity", severities, 7),
                              parent);
  const wxColour blue(0, 0, 255);
  EXPECT_NE(severity->GetCell(1).GetFgCol(), blue) << "everything passes: black";
  // Goes the way of a user's change, with the change events; SetValue below does not.
  ASSERT_TRUE(window.Grid().ChangePropertyValue(severity, long{3}));
  EXPECT_EQ(severity->GetCell(1).GetFgCol(), blue);
  EXPECT_EQ(parent->told, std::vector<std::string>{""});
  severity->SetValue(long{7});  // from code: the colour follows, nobody is told
  EXPECT_NE(severity->GetCell(1).GetFgCol(), blue);
  EXPECT_EQ(parent->told.size(), 1u);
}

TEST_F(ValueItemsTest, FileRowTakesTheChosenPathAndKeepsItsValueOnCancel) {
  Start();
  GridWindow window;
  auto* parent = window.Add(new RecordingParentRow);
  const fs::path chosen = brd_test::TestRoot() / "exporter.sh";
  brd_test::WriteText(chosen, "#!/bin/sh\n");
  auto* program = window.Add(new CPropertyGridItemFile("Program", "program", "/bin/true"), parent);
  std::string proposed;
  wxTEST_DIALOG(program->OnInplaceButtonDown(1),
                brd_test::ExpectFileDialog(chosen.string(), wxID_OK, &proposed));
  // Only the file name of "/bin/true" is proposed, without its folder.
  EXPECT_EQ(proposed, "true");
  EXPECT_EQ(RowText(program->GetValue().GetString()), chosen.string());
  // The hook still supplies a path on cancel, so a row that ignored the cancel would end up with
  // "/elsewhere".
  wxTEST_DIALOG(program->OnInplaceButtonDown(1),
                brd_test::ExpectFileDialog("/elsewhere", wxID_CANCEL));
  EXPECT_EQ(RowText(program->GetValue().GetString()), chosen.string());
  EXPECT_TRUE(parent->told.empty()) << "a chosen file tells nobody";
  // Without a button the row offers none.
  auto* plain = window.Add(new CPropertyGridItemFile("Log", "log", "", false, false));
  EXPECT_TRUE(plain->GetRowButtons().empty());
}

TEST_F(ValueItemsTest, OptionRowTogglesMovesAndLeavesAtItsEnds) {
  Start();
  GridWindow window;
  window.Add(new wxStringProperty("Before", "before", ""));
  int bound = 5;
  // The item receives both a start value, 0, and a bound integer holding 5; the bound one is
  // taken.
  auto* groups = window.Add(new CPropertyGridItemOption("Groups", "groups", 0, &bound));
  EXPECT_EQ(groups->GetOption(), 5) << "the bound integer wins";
  EXPECT_EQ(RowText(groups->GetDisplayedString()), "<no groups>");
  groups->AddOption("Routers", sets::kUnchecked);
  groups->AddOption("Switches", sets::kMixed);
  // The last argument disables the option. It starts checked, so a click or key that wrongly
  // toggled it would show as 0.
  groups->AddOption("Printers", sets::kChecked, false);
  window.Add(new wxStringProperty("After", "after", ""));
  EXPECT_EQ(RowText(groups->GetDisplayedString()), "");
  std::vector<std::string> changed;
  // Skip passes the event on to other handlers. The name recorded is that of the row in the event,
  // and the check below expects the item "groups" there, not the option row that was clicked.
  window.Manager().Bind(wxEVT_PG_CHANGED, [&](wxPropertyGridEvent& event) {
    event.Skip();
    changed.push_back(RowText(event.GetProperty()->GetName()));
  });

  // Clicks on the values: mixed becomes unchecked, then checked; a disabled one stays.
  CPGGrid& grid = window.Grid();
  struct Click {
    int option;
    int state;
  };
  // Traced from the start states: Switches goes from mixed to 0 and then to 1, Routers from 0 to
  // 1, and the disabled Printers stays at 1.
  for (const Click c : {Click{1, 0}, Click{1, 1}, Click{0, 1}, Click{2, 1}}) {
    SCOPED_TRACE(c.option);
    wxPGProperty* row = groups->Item(static_cast<unsigned>(c.option));
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    const wxRect rect = grid.GetPropertyRect(row, row);
    // The row's rectangle counts from the top of the scrolled content and a mouse event from the
    // visible window, hence the conversion. The point lies 20 pixels right of the splitter, in the
    // value column, at half the row's height.
    press.SetPosition(grid.CalcScrolledPosition(
        wxPoint(grid.GetSplitterPosition() + 20, rect.y + rect.height / 2)));
    press.SetEventObject(&grid);
    grid.ProcessWindowEvent(press);
    EXPECT_EQ(groups->GetOptionState(c.option), c.state);
  }
  // Four clicks but three changes: the one on the disabled option reports nothing.
  EXPECT_EQ(changed, (std::vector<std::string>{"groups", "groups", "groups"}));
  EXPECT_EQ(bound, 5) << "the value stays what it was";

  // Keys: Tab from the item's row enters at the first option, Space toggles, Down stops at the
  // last, Tab there leaves the item to the grid; Shift+Tab from the first leaves it too.
  grid.SelectProperty(groups, true);
  // OnRowKey returns true when the item has used the key and false when the grid is to handle it.
  // The checks on leaving the item rest on that result.
  ASSERT_TRUE(groups->OnRowKey(KeyDown(grid, WXK_TAB)));
  EXPECT_EQ(groups->FocusedOption(), 0);
  wxKeyEvent space = KeyDown(grid, WXK_SPACE);
  grid.ProcessWindowEvent(space);
  EXPECT_EQ(groups->GetOptionState(0), 0);
  // More presses than there are rows to move: from option 0 the focus goes to 1, then 2, and the
  // last two presses leave it there.
  for (int i = 0; i < 4; ++i) {
    wxKeyEvent down = KeyDown(grid, WXK_DOWN);
    grid.ProcessWindowEvent(down);
  }
  EXPECT_EQ(groups->FocusedOption(), 2);
  wxKeyEvent enter = KeyDown(grid, WXK_RETURN);
  grid.ProcessWindowEvent(enter);
  EXPECT_EQ(groups->GetOptionState(2), 1) << "disabled";
  // The focused option is the grid's selected row, so the selection is the row that gets the keys.
  auto* last = dynamic_cast<CPGIRowInput*>(grid.GetSelection());
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->OnRowKey(KeyDown(grid, WXK_TAB))) << "Tab at the last option leaves";
  EXPECT_TRUE(last->OnRowKey(KeyDown(grid, WXK_TAB, true)));
  EXPECT_EQ(groups->FocusedOption(), 1);
  // Still called on the row of the last option although the focus is at 1 by now. The move counts
  // from the item's focused option, not from the row that was called, so it ends at 0.
  EXPECT_TRUE(last->OnRowKey(KeyDown(grid, WXK_TAB, true)));
  EXPECT_EQ(groups->FocusedOption(), 0);
  auto* first = dynamic_cast<CPGIRowInput*>(grid.GetSelection());
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->OnRowKey(KeyDown(grid, WXK_TAB, true))) << "Shift+Tab at the first leaves";
  // The grid, given Tab at the last option, moves the focus on to the next control.
  window.Window().Raise();
  grid.SetFocus();
  grid.SelectProperty(groups->Item(2), false);
  wxKeyEvent tab = KeyDown(grid, WXK_TAB);
  grid.ProcessWindowEvent(tab);
  EXPECT_EQ(grid.GetSelection(), groups->Item(2)) << "the grid did not move inside the item";
  // The move may take effect only when focus events are handled, so the event loop has to run
  // until the focus is elsewhere.
  EXPECT_TRUE(brd_test::RunLoopUntil([&grid] { return wxWindow::FindFocus() != &grid; }, 20000))
      << "the focus stayed in the grid";

  // A change the grid's owner refuses leaves the box flipped and tells nobody.
  changed.clear();
  // Kept in a variable because Unbind finds a bound functor by the same object; a second, equal
  // lambda would not match.
  auto veto = [](wxPropertyGridEvent& event) { event.Veto(); };
  window.Manager().Bind(wxEVT_PG_CHANGING, veto);
  // Switches was left at 1 by the clicks, so the 0 below shows that the box flips in spite of the
  // refusal, while the empty list shows that no change event followed.
  groups->ToggleOption(1);
  EXPECT_EQ(groups->GetOptionState(1), 0);
  EXPECT_TRUE(changed.empty());
  window.Manager().Unbind(wxEVT_PG_CHANGING, veto);

  // A read-only item toggles nothing.
  groups->SetFlagRecursively(wxPG_PROP_READONLY, true);
  groups->ToggleOption(0);
  EXPECT_EQ(groups->GetOptionState(0), 0);
}

// A date-time row as the view request dialog has one: its value, its text, and what the
// calendar gave it.
class DateRow final : public CPGIDateTimeHost {
 public:
  wxDateTime value;
  // Counting the calls shows that one key or click sets or cancels exactly once, which the value
  // alone could not.
  int set = 0, cancelled = 0;
  wxDateTime GetCalendarValue() const override { return value; }
  wxString FormatCalendarValue(const wxDateTime& date) const override {
    return date.IsValid() ? date.Format("%Y-%m-%d %H:%M:%S") : wxString("invalid");
  }
  bool OnCalendarAfterEdit(wxString&) override { return true; }
  void SetCalendarValue(const wxDateTime& date) override {
    value = date;
    ++set;
  }
  // None of the steps below edits the text, so any call here is an error and fails the test at
  // once.
  void OnCalendarTextChanged(const wxString&) override { ADD_FAILURE() << "text unchanged"; }
  void OnCalendarCancel() override { ++cancelled; }
};

TEST_F(ValueItemsTest, MonthCalendarKeepsTheTimeOfDayAndTodayIsTheServersMinute) {
  // The server's zone is far from any machine's: its date is often not the console's.
  StartApiServer("", R"(,"timezone":"Pacific/Kiritimati")");
  ASSERT_FALSE(HasFatalFailure());
  // The API server was started just above with a time zone of its own, so it is marked as started
  // before Start runs.
  api_started_ = true;
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(Manager().GetTimeZone(), nullptr);
  ASSERT_EQ(std::string(Manager().GetTimeZone()->name()), "Pacific/Kiritimati");

  GridWindow window;
  // In screen coordinates, the place of a row's value cell inside the window. The calendar is
  // opened from this rectangle, without a real grid row.
  const wxRect area(window.Window().GetScreenPosition() + wxPoint(40, 60), wxSize(200, 22));
  DateRow row;
  row.value = wxDateTime(14, wxDateTime::Mar, 2026, 13, 45, 0);

  // A picked day keeps 13:45.
  CPGInplaceMonthCal* calendar = CPGInplaceMonthCal::Open(&window.Window(), row, area);
  EXPECT_EQ(calendar->Calendar()->GetDate().GetDay(), 14);
  // This date has no time of day, so the 13:45 expected below must come from the row's old value.
  // Setting it from code does not pick it yet; Enter does.
  calendar->Calendar()->SetDate(wxDateTime(2, wxDateTime::Apr, 2026));
  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(calendar->Calendar());
  calendar->Calendar()->ProcessWindowEvent(enter);
  EXPECT_EQ(row.set, 1);
  EXPECT_EQ(RowText(row.value.Format("%Y-%m-%d %H:%M:%S")), "2026-04-02 13:45:00");

  // Today on a fixed clock: 2026-12-15 10:45:59 UTC is 00:45 of the 16th in Kiritimati.
  const auto fixed = date::sys_days{date::year{2026} / 12 / 15} + 10h + 45min + 59s;
  // The clock is passed in as a function, so Today does not depend on when the test runs. It
  // captures the time by value and can be called later without relying on this scope.
  calendar = CPGInplaceMonthCal::Open(&window.Window(), row, area, [fixed] { return fixed; });
  wxCommandEvent press(wxEVT_BUTTON, calendar->TodayButton()->GetId());
  press.SetEventObject(calendar->TodayButton());
  calendar->TodayButton()->ProcessWindowEvent(press);
  EXPECT_EQ(row.set, 2);
  EXPECT_EQ(RowText(row.value.Format("%Y-%m-%d %H:%M:%S")), "2026-12-16 00:45:00");

  // Escape leaves the value.
  calendar = CPGInplaceMonthCal::Open(&window.Window(), row, area);
  // Moves the calendar to another date first, so that Escape has something to discard.
  calendar->Calendar()->SetDate(wxDateTime(1, wxDateTime::Jan, 2020));
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(calendar->Calendar());
  calendar->Calendar()->ProcessWindowEvent(escape);
  EXPECT_EQ(row.cancelled, 1);
  EXPECT_EQ(row.set, 2);
  EXPECT_EQ(RowText(row.value.Format("%Y-%m-%d %H:%M:%S")), "2026-12-16 00:45:00");
  // The closed calendars destroy themselves from the event queue.
  wxTheApp->ProcessPendingEvents();
}

TEST_F(ValueItemsTest, EveryRowAsTheUserSeesIt) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  IServer& server = App().GetInterface<IServer>();
  GridWindow window;
  window.Window().SetTitle("Every value row");
  CPGGrid& grid = window.Grid();
  grid.Append(new wxPropertyCategory("Listener", "cat_listener"));
  auto* address = new CPropertyGridItemAddress("Local address", "address", "0.0.0.0");
  grid.Append(address);
  auto* port = new CPGINumber("Port", "port", 514);
  port->SetRange(1, 65535);
  port->AddConstraints({514, 601, 6514});
  grid.Append(port);
  auto* certificate = new CPGIWithCertificates("Certificate", "cert", &server, true, false);
  grid.Append(certificate);
  // Nothing in this test stores such a secret. The reference must survive all the same, as a value
  // missing from the list is not cleared.
  auto* secret = new CPGIWithSecrets("Key password", "key_password", "%PWD_web%");
  secret->OfferSecrets(&server);
  grid.Append(secret);
  grid.Append(new wxPropertyCategory("Files", "cat_files"));
  grid.Append(new CPropertyGridItemFile("Program", "program", "/usr/bin/logger"));
  grid.Append(new CPropertyGridItemFolder("Reports folder", "folder", "/var/lib/reports"));
  auto* headers = new CPGIMultilineEditor("Headers", "headers", "Accept: */*\r\nX-A: 1");
  grid.Append(headers);
  grid.Append(new CFormatField("Date format", "format", ""));
  wxPGChoices severities;
  for (const char* s : {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice",
                        "Informational", "Debug"})
    severities.Add(s);
  // These choices have no explicit values, so they count from 0: the 4 is "Warning", below the
  // last entry 7, and the row is therefore blue.
  grid.Append(new CFilterSeverity("Highest severity", "severity", severities, 4));
  grid.Append(new CPropertyGridItemKeywordFilter("Blocked words", "blocked", "error\r\nfail"));
  grid.Append(new CPGIConnString("Connection", "conn", "DSN=logs"));
  auto* groups = new CPropertyGridItemOption("Groups", "groups");
  grid.Append(groups);
  groups->AddOption("Routers", sets::kChecked);
  groups->AddOption("Switches", sets::kMixed);
  groups->AddOption("Printers", sets::kUnchecked, false);
  // Selects without taking the focus, so the picture shows one row with its editor open.
  grid.SelectProperty(headers, false);

  EXPECT_EQ(RowText(certificate->GetDisplayedString()), "No certificates");
  EXPECT_EQ(RowText(address->GetDisplayedString()), "All local IPv4 addresses (0.0.0.0)");
  EXPECT_EQ(port->GetNumber(), 514);
  EXPECT_EQ(RowText(secret->GetValue().GetString()), "%PWD_web%");
  // The displayed text has "\n" where the value holds "\r\n".
  EXPECT_EQ(RowText(headers->GetDisplayedString()), "Accept: */*\nX-A: 1");
  EXPECT_EQ(grid.GetPropertyByName("severity")->GetCell(1).GetFgCol(), wxColour(0, 0, 255));
  // An empty path means that no usable picture was made, which fails the test. What the picture
  // shows is not compared with anything here.
  const fs::path file = brd_test::DrawnScreenshot(window.Window(), "value_items_grid");
  EXPECT_FALSE(file.empty()) << "every capture was blank";
}

}  // namespace
