// The collector's Network Interfaces page under Xvfb, in a settings host as the collector
// settings dialog has it: listener order on load and save, values without rows carried through,
// the empty hint, captions that follow the address and port, deleting, the TLS rows that follow
// the client-certificate settings, the duplicate warning and the once-per-save certificate offer
// through a stand-in creation dialog, the kind of a listener kept whatever its address text
// says, and the page as the user sees it.

#include "Manager/app/collector/sets_network.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/propgrid/editors.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/settings_host.h"
#include "Manager/app/grid/value_items.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// The page alone in a host dialog, shown.
class NetworkPageDlg final : public wxDialog {
 public:
  // The host receives the page's address in its constructor and builds the page inside a plain
  // panel. The dialog is shown without a modal loop, so the test goes on and can drive the page
  // directly.
  NetworkPageDlg()
      : wxDialog(nullptr, wxID_ANY, "Collector Configuration", wxDefaultPosition,
                 wxSize(760, 620), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        host(*this, {&page}) {
    auto* placeholder = new wxPanel(this);
    host.CreatePages(*placeholder, {&page});
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(placeholder, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(sizer);
    Layout();
    Show();
    host.ShowPage(page);
  }

  // Declared before the host, which keeps to the order of use: members are built from the top down
  // and destroyed from the bottom up, so the page exists before the host and outlives it.
  CSetsNetwork page;
  SettingsHost host;
};

// Closes the dialog at the end of a test.
struct NetworkPageWindow {
  NetworkPageWindow() : dlg(new NetworkPageDlg) {}
  // wxWidgets deletes a top-level window once its pending events are done, so the dialog lives on
  // the heap and is given to Destroy rather than deleted or held by value.
  ~NetworkPageWindow() { dlg->Destroy(); }
  NetworkPageDlg* dlg;
};

// Lists the captions in the page's own order, which is what the load test compares.
std::vector<std::string> NetworkCaptions(const CSetsNetwork& page) {
  std::vector<std::string> out;
  for (CInterface* listener : page.Interfaces()) out.push_back(FromWx(listener->GetLabel()));
  return out;
}

// Saves into an empty document and returns what the page wrote. If the page wrote no "network"
// key, at() throws and the test fails. With validate true the page may ask and warn; with false it
// must stay silent.
json::value SavedNetwork(CSetsNetwork& page, bool validate) {
  json::value document = json::object();
  page.Save(document, validate);
  return document.at("network");
}

// A creation dialog of certificates standing in for the real one, put back after the test.
class StandInCertificateCreation {
 public:
  // The old opener is copied in the initializer, before the body replaces it. The replacement
  // captures this object to count its runs, so the object must stay in place for as long as the
  // opener table holds it.
  explicit StandInCertificateCreation(std::optional<std::string> result)
      : saved_(GetConsoleApp()->Openers().create_certificate) {
    GetConsoleApp()->Openers().create_certificate = [this, result](wxWindow*) {
      ++runs;
      return result;
    };
  }
  ~StandInCertificateCreation() { GetConsoleApp()->Openers().create_certificate = saved_; }
  int runs = 0;

 private:
  std::function<std::optional<std::string>(wxWindow*)> saved_;
};

// The console's opener table as it was before the test.
struct NetworkOpenersRestore {
  // Copies the whole table, so a test may replace any opener afterwards. It has to be created
  // before the first replacement, or it would put the test's own opener back.
  NetworkOpenersRestore() : saved(GetConsoleApp()->Openers()) {}
  ~NetworkOpenersRestore() { GetConsoleApp()->Openers() = saved; }
  DialogOpeners saved;
};

// Adds nothing to the session fixture; it gives these tests a suite name of their own.
class NetworkPageTest : public brd_test::ConsoleSessionTest {};

TEST_F(NetworkPageTest, LoadsInKindOrderAndSavesWhatHasNoRow) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  // The document lists TLS, UDP and TCP in that order while the page shows and saves UDP, TCP and
  // TLS. The checks after the save therefore look for the UDP entry at index 0, though it was
  // loaded from index 1.
  const json::value document = json::parse(R"({"version":"7","network":[
    {"type":"tls","addr":"0.0.0.0","port":6514,"tls":{"min_protocol":0,
     "default_workarounds":false,"refresh_interval":60,"timeout":5000,"certificate":"srv",
     "private_key_pwd":"p\u00e4ss w\u00f6rd \u2713","client_auth":2,"ca_certificate":"root",
     "match_client_name":true}},
    {"type":"udp","addr":"127.0.0.1","port":1514,"max_session_history":50},
    {"type":"tcp","addr":"::0","port":514,"disconnect_inactive_sec":30}]})");
  window.dlg->host.Load(document);
  EXPECT_FALSE(page.EmptyHintShown());
  EXPECT_EQ(NetworkCaptions(page),
            (std::vector<std::string>{"Interface: UDP/127.0.0.1/1514", "Interface: TCP/::0/514",
                                      "Interface: TLS/0.0.0.0/6514"}));

  // In place before the save, so that a box would be recorded instead of stopping the test.
  brd_test::DialogAnswerer answerer;
  const json::value saved = SavedNetwork(page, true);
  EXPECT_TRUE(answerer.ShownDialogs().empty()) << "a certificate and distinct pairs: no box";
  const json::array& list = saved.as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("type"), "udp");
  EXPECT_EQ(list[0].at("max_session_history"), 50);
  EXPECT_EQ(list[1].at("type"), "tcp");
  EXPECT_EQ(list[1].at("disconnect_inactive_sec"), 30);
  EXPECT_EQ(list[2].at("type"), "tls");
  const json::value& tls = list[2].at("tls");
  EXPECT_EQ(tls.at("min_protocol"), 0);
  EXPECT_EQ(tls.at("default_workarounds"), false);
  EXPECT_EQ(tls.at("refresh_interval"), 60);
  EXPECT_EQ(tls.at("timeout"), 5000);
  // The check mark lies outside Latin-1, so a conversion of the password through a narrow one-byte
  // encoding on load or save would show up here.
  EXPECT_EQ(tls.at("private_key_pwd"), "p\u00e4ss w\u00f6rd \u2713");
  EXPECT_EQ(tls.at("certificate"), "srv");
  EXPECT_EQ(tls.at("ca_certificate"), "root");
  EXPECT_EQ(tls.at("client_auth"), 2);
  EXPECT_EQ(tls.at("match_client_name"), true);
}

TEST_F(NetworkPageTest, EmptyHintAddAndDelete) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  // A missing key, a value of the wrong type and an empty array must all behave the same: the hint
  // appears, and the save writes an empty array instead of repeating what was loaded.
  for (const char* text : {R"({"version":"7"})", R"({"network":{}})", R"({"network":[]})"}) {
    SCOPED_TRACE(text);
    window.dlg->host.Load(json::parse(text));
    EXPECT_TRUE(page.EmptyHintShown());
    // The hint is a row of the grid under a fixed name. It is looked up again after each load, and
    // once a listener is added the lookup must find nothing, so the row has to be removed and not
    // merely hidden.
    wxPGProperty* hint = page.Grid()->GetPropertyByName("no_interfaces");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(FromWx(hint->GetLabel()), "No Network Interfaces");
    EXPECT_EQ(hint->GetCell(0).GetFgCol(), *wxRED);
    EXPECT_EQ(SavedNetwork(page, true), json::array());
  }

  // The verb adds the listener with its default address and port, opens it and selects it, and
  // returns the new row.
  CInterface* tcp = page.OnVerb(CSetsNetwork::kAddTcp);
  ASSERT_NE(tcp, nullptr);
  EXPECT_FALSE(page.EmptyHintShown());
  EXPECT_EQ(page.Grid()->GetPropertyByName("no_interfaces"), nullptr);
  EXPECT_EQ(FromWx(tcp->GetLabel()), "Interface: TCP/0.0.0.0/514");
  EXPECT_TRUE(tcp->IsExpanded());
  EXPECT_EQ(page.Grid()->GetSelection(), tcp);
  // Rows inside a listener are reached by the listener's own name plus a dotted path; nested
  // groups such as "advanced" are part of that path.
  wxPGProperty* timeout =
      page.Grid()->GetPropertyByName(tcp->GetName() + ".advanced.inactive_timeout");
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(FromWx(timeout->GetDisplayedString()), "Disabled");
  for (const auto& [seconds, text] : std::vector<std::pair<long, std::string>>{
           {1, "1 second"}, {30, "30 seconds"}, {0, "Disabled"}}) {
    timeout->SetValue(seconds);
    // The cell shows words but the editor gets the bare number: 30 reads "30 seconds" in the grid
    // and "30" when edited, while 0 reads "Disabled" and is still edited as "0".
    EXPECT_EQ(FromWx(timeout->GetDisplayedString()), text);
    EXPECT_EQ(FromWx(timeout->GetValueAsString(wxPG_EDITABLE_VALUE)), std::to_string(seconds));
  }

  // The caption follows a port typed by the user.
  wxPGProperty* port = page.Grid()->GetPropertyByName(tcp->GetName() + ".port");
  ASSERT_NE(port, nullptr);
  // OfferChange takes the path of a user's edit, so the page reacts to it and renews the caption.
  // A plain SetValue on the row would not go through that path.
  ASSERT_TRUE(page.Grid()->OfferChange(*port, wxVariant(1514L)));
  EXPECT_EQ(FromWx(tcp->GetLabel()), "Interface: TCP/0.0.0.0/1514");

  // No keeps it; Yes removes it once the button's event is over, and the hint comes back.
  std::string caption, text;
  wxTEST_DIALOG(tcp->OnInplaceButtonDown(CInterface::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete it?");
  // The removal is put off until the button's event is over. The pending events have to run first,
  // otherwise the listener would still be there even if No had been taken for Yes.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(page.Interfaces().size(), 1u);
  wxTEST_DIALOG(tcp->OnInplaceButtonDown(CInterface::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  // The listener goes away from the event loop and not inside the call, hence the wait. Its
  // pointer must not be used from here on, so just the page is asked.
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return page.Interfaces().empty(); }));
  EXPECT_TRUE(page.EmptyHintShown());
}

TEST_F(NetworkPageTest, KindComesFromTheListenerAndBadValuesKeepThePrevious) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(R"({"network":[{"type":"tcp","addr":"10.0.0.1","port":514,
      "max_msg_len":2048,"max_concurrent_sessions":20}]})"));
  CInterface* tcp = page.Interfaces().at(0);
  CPGGrid& grid = *page.Grid();
  const wxString name = tcp->GetName();
  // The typed address contains the names of two other kinds. The caption still starts with TCP,
  // and the saved type is still "tcp", because the kind belongs to the listener and is not read
  // back from its text.
  ASSERT_TRUE(grid.OfferChange(*grid.GetPropertyByName(name + ".addr"), wxVariant("UDP TLS")));
  EXPECT_EQ(FromWx(tcp->GetLabel()), "Interface: TCP/UDP TLS/514");
  // SetValue places the numbers without the checks of a user's edit, so the save meets values it
  // does not accept: 65516 falls back to the loaded 2048, and 60000 sessions to the loaded 20.
  grid.GetPropertyByName(name + ".advanced.max_msg_len")->SetValue(65516L);
  grid.GetPropertyByName(name + ".max_concurrent_sessions")->SetValue(60000L);
  const json::value saved = SavedNetwork(page, false);
  ASSERT_EQ(saved.as_array().size(), 1u);
  const json::value& entry = saved.as_array()[0];
  EXPECT_EQ(entry.at("type"), "tcp");
  // "UDP TLS" is no usable address, so the loaded one is written although the caption shows the
  // typed text. This fallback works without validation as well.
  EXPECT_EQ(entry.at("addr"), "10.0.0.1");
  EXPECT_EQ(entry.at("max_msg_len"), 2048);
  EXPECT_EQ(entry.at("max_concurrent_sessions"), 20);
}

TEST_F(NetworkPageTest, TlsRowsFollowTheClientCertificateSettings) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(R"({"network":[]})"));
  auto* tls = dynamic_cast<CTlsInterface*>(page.OnVerb(CSetsNetwork::kAddTls));
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(FromWx(tls->GetLabel()), "Interface: TLS/0.0.0.0/6514");
  EXPECT_EQ(FromWx(tls->MinProtocolRow()->GetDisplayedString()), "TLS 1.2");
  EXPECT_EQ(FromWx(tls->ClientAuthRow()->GetDisplayedString()), "Do not request");
  // IsVisible is also false for a row inside a collapsed parent, so these checks rely on the new
  // listener being expanded.
  auto shown = [](wxPGProperty* row) { return row->IsVisible(); };
  EXPECT_FALSE(shown(tls->SelfSignedRow()));
  EXPECT_FALSE(shown(tls->CaRow()));

  CPGGrid& grid = *page.Grid();
  // The value 2 brings the self-signed and CA rows alone. The fingerprints row waits for
  // self-signed certificates to be allowed, and the by-IP and by-name rows wait for a CA.
  ASSERT_TRUE(grid.OfferChange(*tls->ClientAuthRow(), wxVariant(2L)));
  EXPECT_TRUE(shown(tls->SelfSignedRow()));
  EXPECT_EQ(FromWx(tls->SelfSignedRow()->GetDisplayedString()), "No");
  EXPECT_TRUE(shown(tls->CaRow()));
  EXPECT_FALSE(shown(tls->FingerprintsRow()));
  EXPECT_FALSE(shown(tls->ByIpRow()));
  EXPECT_FALSE(shown(tls->ByNameRow()));

  ASSERT_TRUE(grid.OfferChange(*tls->SelfSignedRow(), wxVariant(1L)));
  EXPECT_TRUE(shown(tls->FingerprintsRow()));
  // Without a collector list for this listener the count is 0.
  EXPECT_EQ(FromWx(tls->FingerprintsRow()->GetValue().GetString()), "0 allowed");

  // The list dialogs come from the opener table, for the address and port on screen.
  NetworkOpenersRestore restore;
  std::vector<std::string> opened;
  GetConsoleApp()->Openers().select_tls_fingerprints = [&](wxWindow*, const std::string& address,
                                                           std::uint16_t port) {
    opened.push_back("fingerprints " + address + "/" + std::to_string(port));
    return true;
  };
  GetConsoleApp()->Openers().select_tls_names = [&](wxWindow*, const std::string& address,
                                                    std::uint16_t port) {
    opened.push_back("names " + address + "/" + std::to_string(port));
    return false;
  };
  tls->FingerprintsRow()->OnInplaceButtonDown(CPGITlsFingerprints::kBrowseButton);
  tls->FingerprintsRow()->OnDoubleClick();

  // A CA brings the by-IP and by-name rows; the names list opens only with the count entry.
  ASSERT_TRUE(grid.OfferChange(*tls->CaRow(), wxVariant("root")));
  EXPECT_TRUE(shown(tls->ByIpRow()));
  EXPECT_TRUE(shown(tls->ByNameRow()));
  std::vector<std::string> entries;
  for (unsigned i = 0; i < tls->ByNameRow()->GetChoices().GetCount(); ++i)
    entries.push_back(FromWx(tls->ByNameRow()->GetChoices().GetLabel(i)));
  EXPECT_EQ(entries, (std::vector<std::string>{"Allow any name (no check)", "0 allowed"}));
  EXPECT_TRUE(tls->ByNameRow()->GetRowButtons().empty());
  // The row still stands on "Allow any name", so this double click must open nothing. After the
  // change to entry 1 the row has its button, and the next double click adds the single "names"
  // entry to the record.
  tls->ByNameRow()->OnDoubleClick();
  ASSERT_TRUE(grid.OfferChange(*tls->ByNameRow(), wxVariant(1L)));
  EXPECT_EQ(tls->ByNameRow()->GetRowButtons().size(), 1u);
  tls->ByNameRow()->OnDoubleClick();
  EXPECT_EQ(opened, (std::vector<std::string>{"fingerprints 0.0.0.0/6514",
                                              "fingerprints 0.0.0.0/6514", "names 0.0.0.0/6514"}));
  // Clearing the CA takes both of its rows away again, so their visibility follows the current
  // value and does not stay on once shown.
  ASSERT_TRUE(grid.OfferChange(*tls->CaRow(), wxVariant("")));
  EXPECT_FALSE(shown(tls->ByIpRow()));
  EXPECT_FALSE(shown(tls->ByNameRow()));

  ASSERT_TRUE(grid.OfferChange(*tls->ClientAuthRow(), wxVariant(0L)));
  // Hidden although the self-signed row still holds 1: the client certificate setting outranks the
  // rows that depend on it.
  EXPECT_FALSE(shown(tls->SelfSignedRow()));
  EXPECT_FALSE(shown(tls->CaRow()));
}

// A key password typed into its row as the X server delivers the keys shows as "*" in the
// cell and is edited again in a masked box; a secret reference shows as it is. The page saves
// what was typed.
TEST_F(NetworkPageTest, TypedKeyPasswordIsMaskedAndAReferenceIsShown) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(R"({"network":[]})"));
  auto* tls = dynamic_cast<CTlsInterface*>(page.OnVerb(CSetsNetwork::kAddTls));
  ASSERT_NE(tls, nullptr);
  CPGGrid& grid = *page.Grid();
  wxPGProperty& row = *tls->KeyPasswordRow();
  // The simulated keys and clicks go to what is on the screen, so the test first waits until the
  // dialog has really been shown.
  bool drawn = false;
  brd_test::WhenShown(*window.dlg, [&] { drawn = true; });
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));

  ASSERT_TRUE(brd_test::UserOpensEditor(grid, row));
  for (const char key : std::string("s3cret")) brd_test::UserKey(key);
  // Return commits the text; until then the row's value would still be the old one.
  brd_test::UserKey(WXK_RETURN);
  EXPECT_EQ(FromWx(row.GetValue().GetString()), "s3cret");
  // The row holds the password itself and masks just its display, with one star for each of the
  // six characters.
  EXPECT_EQ(FromWx(row.GetDisplayedString()), "******") << "the typed password shows in clear";
  // Edited again: a masked text box holding the password.
  grid.SelectProperty(tls->ClientAuthRow());
  ASSERT_TRUE(brd_test::UserOpensEditor(grid, row));
  // The cell's stars are no proof for the editor, which is a control of its own. It must have the
  // password style and hold the real text, since committing a row of stars would overwrite the
  // password.
  auto* box = wxDynamicCast(grid.GetEditorControl(), wxTextCtrl);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(FromWx(box->GetValue()), "s3cret");
  // Moving to another row closes the editor, so the save reads the row and not a value that is
  // still being edited.
  grid.SelectProperty(tls->ClientAuthRow());
  EXPECT_EQ(SavedNetwork(page, false).at(0).at("tls").at("private_key_pwd"), "s3cret");

  // A reference between percent signs names a secret and does not contain one, so masking it would
  // just hide which one is used. The empty value below must show as empty, not as stars.
  ASSERT_TRUE(grid.OfferChange(row, wxVariant("%tlskey%")));
  EXPECT_EQ(FromWx(row.GetDisplayedString()), "%tlskey%");
  ASSERT_TRUE(grid.OfferChange(row, wxVariant("")));
  EXPECT_EQ(FromWx(row.GetDisplayedString()), "");
}

TEST_F(NetworkPageTest, FailedCertificateGenerationIsShownAndAskedOnce) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(R"({"network":[{"type":"tls","port":6514},
                                                   {"type":"tls","port":7514}]})"));
  NetworkOpenersRestore restore;
  // The opener fails by throwing, so the page has to catch the exception within the save; the text
  // "no key" must reach the user in the error box.
  GetConsoleApp()->Openers().create_certificate =
      [](wxWindow*) -> std::optional<std::string> { throw std::runtime_error("no key"); };
  // The question gets Yes and any other box OK, so the creation is really started and the error
  // box that follows is closed.
  brd_test::DialogAnswerer answerer([](wxDialog& dlg) {
    return dlg.GetTitle() == "TLS Interface Options" ? static_cast<int>(wxID_YES)
                                                     : static_cast<int>(wxID_OK);
  });
  const json::value saved = SavedNetwork(page, true);
  // One question and one error box for two listeners without a certificate: after the failure the
  // second listener must not bring up the question again.
  ASSERT_EQ(answerer.ShownDialogs().size(), 2u);
  EXPECT_EQ(answerer.ShownDialogs()[1].title, "Generate TLS Certificate");
  EXPECT_EQ(answerer.ShownDialogs()[1].message, "Failed to generate key/certificate.\n\nno key");
  EXPECT_NE(answerer.ShownDialogs()[1].style & wxICON_ERROR, 0);
  // The listeners are still saved after the failure, both with an empty certificate.
  for (const json::value& entry : saved.as_array())
    EXPECT_EQ(entry.at("tls").at("certificate"), "");
}

TEST_F(NetworkPageTest, SaveWarnsOfSharedPairsAndOffersOneCertificate) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  // The first two entries share address and port, which brings the warning. Both TLS entries lack
  // a certificate, so one answer has to serve the two of them.
  const json::value document = json::parse(R"({"network":[
    {"type":"tcp","addr":"0.0.0.0","port":6514},
    {"type":"tls","addr":"0.0.0.0","port":6514},
    {"type":"tls","addr":"127.0.0.1","port":7514}]})");

  struct Case {
    const char* what;
    int answer;
    std::optional<std::string> created;
    std::string expected;
  };
  // The No case has a result ready as well. If the creation ran in spite of the answer, "unused"
  // would turn up in the saved entries.
  const Case cases[] = {{"Yes", wxID_YES, std::string("generated"), "generated"},
                        {"No", wxID_NO, std::string("unused"), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded again for each case, because a certificate accepted in the Yes case must not be there
    // for the No case.
    window.dlg->host.Load(document);
    StandInCertificateCreation creation(c.created);
    brd_test::DialogAnswerer answerer([&](wxDialog& dlg) {
      return dlg.GetTitle() == "TLS Interface Options" ? c.answer : static_cast<int>(wxID_OK);
    });
    const json::value saved = SavedNetwork(page, true);
    // The order matters too: the certificate question comes first and the warning second, and
    // neither is repeated for the further listeners.
    ASSERT_EQ(answerer.ShownDialogs().size(), 2u);
    EXPECT_EQ(answerer.ShownDialogs()[0].title, "TLS Interface Options");
    EXPECT_EQ(answerer.CountBoxes("A TLS interface requires a certificate"), 1);
    EXPECT_EQ(answerer.ShownDialogs()[1].title, "Network Interfaces");
    EXPECT_EQ(answerer.CountBoxes("Multiple TCP/TLS interfaces with the same port number."), 1);
    EXPECT_EQ(creation.runs, c.answer == wxID_YES ? 1 : 0);
    const json::array& list = saved.as_array();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].at("tls").at("certificate"), c.expected.c_str());
    EXPECT_EQ(list[2].at("tls").at("certificate"), c.expected.c_str());
  }

  // Export and the unsaved-changes check never ask or warn.
  window.dlg->host.Load(document);
  brd_test::DialogAnswerer answerer;
  // The document has both reasons for a box, a shared pair and missing certificates, so the
  // silence comes from validate being false. The saved value itself does not matter here.
  SavedNetwork(page, false);
  EXPECT_TRUE(answerer.ShownDialogs().empty());
}

TEST_F(NetworkPageTest, PageAsTheUserSeesIt) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(R"({"network":[]})"));
  const auto empty = brd_test::DrawnScreenshot(*window.dlg, "network_page_empty");
  ASSERT_FALSE(empty.empty());
  page.OnVerb(CSetsNetwork::kAddUdp);
  page.OnVerb(CSetsNetwork::kAddTcp);
  auto* tls = dynamic_cast<CTlsInterface*>(page.OnVerb(CSetsNetwork::kAddTls));
  ASSERT_NE(tls, nullptr);
  ASSERT_TRUE(page.Grid()->OfferChange(*tls->ClientAuthRow(), wxVariant(1L)));
  // Taken with a listener of each kind on the page. The picture must exist and must not be blank;
  // its layout is not compared.
  const auto file = brd_test::DrawnScreenshot(*window.dlg, "network_page");
  ASSERT_FALSE(file.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file)));
}

// The counts of the collector's allow-lists for the listener on screen, in the mode the test
// connected.
void CheckAllowedCounts() {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  // An assertion returns from this function alone, so the tests call it as their last step.
  ASSERT_NE(port, 0);
  // The port is known just at run time, so the document is put together from raw string pieces
  // around the number.
  const std::string network = R"({"network":[{"type":"tls","addr":"127.0.0.1","port":)" +
                              std::to_string(port) +
                              R"(,"tls":{"client_auth":2,"allow_self_signed":true,)"
                              R"("ca_certificate":"root","match_client_name":true}}]})";
  ICollector& collector = App().GetInterface<ICollector>();
  // Four lines, one of them empty: the blank line is not counted, so the row must say "3 allowed".
  ASSERT_TRUE(collector.SetAllowedTlsFingerprints(
      "127.0.0.1", port, "sha256:AA\r\nsha256:BB\r\n\r\nsha256:CC\r\n"));
  ASSERT_TRUE(collector.SetAllowedTlsNames("127.0.0.1", port, "alpha\r\nbeta\r\n"));
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(network));
  auto* tls = dynamic_cast<CTlsInterface*>(page.Interfaces().at(0));
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(FromWx(tls->FingerprintsRow()->GetValue().GetString()), "3 allowed");
  EXPECT_EQ(tls->ByNameRow()->AllowedCount(), 2);
  EXPECT_EQ(FromWx(tls->ByNameRow()->GetDisplayedString()), "2 allowed");
  // Another port on screen has no lists: 0, and no message.
  wxPGProperty* port_row = page.Grid()->GetPropertyByName(tls->GetName() + ".port");
  // The lists belong to an address and port pair. Moving the row to the next port must make the
  // page count again for the new pair, and a listener without lists counts as 0 and not as an
  // error.
  ASSERT_TRUE(page.Grid()->OfferChange(*port_row, wxVariant(static_cast<long>(port) + 1)));
  EXPECT_EQ(FromWx(tls->FingerprintsRow()->GetValue().GetString()), "0 allowed");
  EXPECT_EQ(tls->ByNameRow()->AllowedCount(), 0);
}

// The allow-list rows are counts: a click on either opens no text box, only its "..." button
// (the by-name row keeps its list of the two modes), and a click on that button opens the
// list; the cell shows the count throughout.
TEST_F(NetworkPageTest, AllowListCountRowsOpenOnlyTheirButton) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ICollector& collector = App().GetInterface<ICollector>();
  // Two fingerprints against three names: with unequal counts, a row that showed the other list's
  // number would be noticed.
  ASSERT_TRUE(collector.SetAllowedTlsFingerprints("127.0.0.1", port, "sha256:AA\r\nsha256:BB\r\n"));
  ASSERT_TRUE(collector.SetAllowedTlsNames("127.0.0.1", port, "alpha\r\nbeta\r\ngamma\r\n"));
  NetworkOpenersRestore restore;
  // The replaced openers just count their calls, so the test sees which list a button opens
  // without running a real dialog.
  int fingerprint_lists = 0, name_lists = 0;
  GetConsoleApp()->Openers().select_tls_fingerprints = [&](wxWindow*, const std::string&,
                                                           std::uint16_t) {
    ++fingerprint_lists;
    return false;
  };
  GetConsoleApp()->Openers().select_tls_names = [&](wxWindow*, const std::string&,
                                                    std::uint16_t) {
    ++name_lists;
    return false;
  };
  NetworkPageWindow window;
  CSetsNetwork& page = window.dlg->page;
  window.dlg->host.Load(json::parse(
      R"({"network":[{"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"tls":{"client_auth":2,"allow_self_signed":true,"ca_certificate":"root",)"
      R"("match_client_name":true}}]})"));
  auto* tls = dynamic_cast<CTlsInterface*>(page.Interfaces().at(0));
  ASSERT_NE(tls, nullptr);
  CPGGrid& grid = *page.Grid();
  bool drawn = false;
  brd_test::WhenShown(*window.dlg, [&] { drawn = true; });
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));

  // Each case points at the counter of its own list, so a button that opened the wrong one would
  // leave the expected counter at 0 and fail.
  struct Case {
    const char* what;
    wxPGProperty* row;
    int* lists;
    const char* shown;
  };
  const Case cases[] = {{"fingerprints", tls->FingerprintsRow(), &fingerprint_lists, "2 allowed"},
                        {"by name", tls->ByNameRow(), &name_lists, "3 allowed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A real click on the value cell, not a call into the grid, because the question is which
    // editor a user's click brings up.
    brd_test::UserClickValue(grid, *c.row);
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return grid.GetSelection() == c.row; }, 20000));
    // The row's editor: its button on the screen before anything is asked of it.
    brd_test::RunLoopUntil(
        [&] {
          // Asked afresh on every round, because the grid has no secondary control until the
          // editor is made. The result of the wait is not used: the assertions below report a
          // missing button in their own words.
          auto* shown = dynamic_cast<wxPGMultiButton*>(grid.GetEditorControlSecondary());
          return shown != nullptr && shown->GetCount() >= 1 &&
                 shown->GetButton(shown->GetCount() - 1)->IsShownOnScreen();
        },
        20000);
    EXPECT_EQ(FromWx(c.row->GetDisplayedString()), c.shown);
    wxWindow* editor = grid.GetEditorControl();
    // The by-name row may have its choice control here and the fingerprints row none at all;
    // wxDynamicCast gives null for both, so the check forbids a text box and nothing else.
    EXPECT_EQ(wxDynamicCast(editor, wxTextCtrl), nullptr) << "the count opened as a text box";
    auto* buttons = dynamic_cast<wxPGMultiButton*>(grid.GetEditorControlSecondary());
    ASSERT_NE(buttons, nullptr) << "no button";
    ASSERT_GE(buttons->GetCount(), 1u);
    // The browse button is the last one of the set, which is why the wait above watches that same
    // button.
    wxWindow* browse = buttons->GetButton(buttons->GetCount() - 1);
    EXPECT_EQ(FromWx(browse->GetLabel()), "...");
    brd_test::UserClick(*browse);
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return *c.lists == 1; }, 20000))
        << "the button opened no list";
  }
  const auto file = brd_test::DrawnScreenshot(*window.dlg, "network_page_allow_lists");
  EXPECT_FALSE(file.empty());
}

TEST_F(NetworkPageTest, AllowedCountsLocally) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  CheckAllowedCounts();
}

TEST_F(NetworkPageTest, AllowedCountsRemotely) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CheckAllowedCounts();
}

// What the page saves is what the collector opens: a TCP listener stores what logger sends, and
// the TLS listener presents the certificate chosen on the page.
TEST_F(NetworkPageTest, SavedListenersOpenInTheCollector) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t tcp_port = brd_test::FreeLoopbackPort();
  const std::uint16_t tls_port = brd_test::FreeLoopbackPort();
  // The two ports are asked for separately, so they could come out equal. Both listeners use TCP
  // sockets and could not share one.
  ASSERT_TRUE(tcp_port != 0 && tls_port != 0 && tcp_port != tls_port);
  const fs::path pki = brd_test::TestRoot() / "network page pki";
  fs::create_directories(pki);
  brd_test::SelfSignedSpec request;
  request.subject = "/CN=network page listener";
  const brd_test::SelfSignedFiles cert = brd_test::MakeSelfSigned(pki, "listener", request);
  ASSERT_FALSE(cert.cert.empty());
  fs::create_directories(brd_test::DataDir() / "certificates");
  // The stem of this file name is what the page is given as the certificate, and the file holds
  // the certificate with its key.
  brd_test::WriteText(brd_test::DataDir() / "certificates" / "page-cert.pem",
                      brd_test::JoinPemFiles(cert.cert, cert.key));

  // Kept outside the block so that it outlives the page: the window is closed before the programs
  // start, and nothing but the saved JSON reaches the collector.
  json::value network;
  {
    NetworkPageWindow window;
    CSetsNetwork& page = window.dlg->page;
    window.dlg->host.Load(json::parse(R"({"network":[]})"));
    CPGGrid& grid = *page.Grid();
    CInterface* tcp = page.OnVerb(CSetsNetwork::kAddTcp);
    auto* tls = dynamic_cast<CTlsInterface*>(page.OnVerb(CSetsNetwork::kAddTls));
    ASSERT_NE(tls, nullptr);
    for (const auto& [listener, port] :
         std::vector<std::pair<CInterface*, std::uint16_t>>{{tcp, tcp_port}, {tls, tls_port}}) {
      ASSERT_TRUE(grid.OfferChange(*grid.GetPropertyByName(listener->GetName() + ".addr"),
                                   wxVariant("127.0.0.1")));
      ASSERT_TRUE(grid.OfferChange(*grid.GetPropertyByName(listener->GetName() + ".port"),
                                   wxVariant(static_cast<long>(port))));
    }
    // Set before the validating save. No dialog answerer is in place here, so the save must have
    // nothing to ask: the certificate prevents the offer and the different ports prevent the
    // warning.
    tls->SetCertificate("page-cert");
    network = SavedNetwork(page, true);
  }
  ASSERT_EQ(network.as_array().size(), 2u);
  // Joins the entries with commas and without the array's brackets, as "{...},{...}", the form in
  // which the collector's configuration helper takes its listeners.
  std::string entries;
  for (const json::value& entry : network.as_array())
    entries += (entries.empty() ? "" : ",") + json::serialize(entry);

  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  programs.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(entries));
  programs.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp_port));
  programs.WaitListener("TLS/127.0.0.1/" + std::to_string(tls_port));
  ASSERT_FALSE(HasFatalFailure());
  // Asks the system for its listening TCP sockets, so the test does not rest on the collector's
  // own report that the listeners are open.
  const std::string listening = brd_test::RunTool({"ss", "-ltnH"}).out;
  for (const std::uint16_t port : {tcp_port, tls_port}) {
    EXPECT_NE(listening.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << listening;
  }

  // logger sends over TCP with -T to the port chosen on the page. Its exit code says just that the
  // message was sent; the wait for the text below shows that it was stored.
  const brd_test::ToolResult sent =
      brd_test::RunTool({"logger", "-T", "-n", "127.0.0.1", "-P", std::to_string(tcp_port),
                         "network page marker 8121"});
  EXPECT_EQ(sent.exit_code, 0);
  EXPECT_TRUE(brd_test::TwoPrograms::WaitText("network page marker 8121").has_value())
      << programs.collector->Output();

  const brd_test::ToolResult shaken = brd_test::RunTool(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tls_port)}, 20s, "",
      true);
  // s_client prints the subject of the certificate the listener presents, so the name given to the
  // generated certificate proves that the one chosen on the page is in use.
  EXPECT_NE(shaken.out.find("CN = network page listener"), std::string::npos) << shaken.out;
  // Stopped in the reverse of the order in which they were started.
  programs.collector.reset();
  programs.server.reset();
}

}  // namespace
