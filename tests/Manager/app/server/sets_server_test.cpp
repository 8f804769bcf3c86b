// The server page under Xvfb: what a document shows and what the page writes back (the keys it
// does not show included), the checks of a confirmed save in order, the account chooser, the
// rows it hides and its verbs; turning the connection to Secure without a certificate, locally
// and against a remote server, with the certificate it makes served by the real Brd7Server; and
// the page on screen.

#include "Manager/app/server/sets_server.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/server_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/users_dlg.h"
#include "core/secret_refs.h"
#include "server/server_cfg_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/sets_page_host.h"
#include "tests/support/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"
#include "web_ui/server_config.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using ServerPageDlg = brd_test::PageHostDlg<CSetsServer>;

// The tests build a page in a host dialog, feed it JSON through Load, change rows through the
// property grid as a user would, and read back either the error of a confirmed save or the saved
// JSON. The static helpers here serve the certificate tests: CheckSecureWithoutCertificate calls
// SwitchToSecure to make the page generate a certificate, then CheckGenerated to inspect what the
// server stored. They reach the server through App(), so a test must start or connect a session
// before it calls them.
class SetsServerTest : public brd_test::ConsoleSessionTest {
 protected:
  // Turns "Connection" to Secure on a page loaded with a plain connection and no certificate:
  // the information box first, then (when `failure` is given) the error box with its text.
  static void SwitchToSecure(ServerPageDlg& dlg, const char* failure = nullptr) {
    // Loading a document without tls_config also clears a certificate left by an earlier call on
    // the same dialog. Without that reset a repeated switch would find a certificate already
    // chosen and generate nothing.
    dlg.page.Load(json::parse(R"({"ui":{"active":true,"https":false}})"));
    ASSERT_TRUE(dlg.page.CertificateName().empty());
    std::string caption;
    std::string text;
    if (failure == nullptr) {
      // wxTEST_DIALOG runs the change and expects exactly the listed boxes in that order, so a
      // missing box fails the test just as an extra one does.
      wxTEST_DIALOG(dlg.page.Grid()->ChangePropertyValue(dlg.page.connection, 1L),
                    brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
      // Finding the text at position 0 is a prefix test, so the wording after this first sentence
      // may change freely.
      EXPECT_EQ(text.rfind("A certificate and private key for an encrypted connection will be "
                           "automatically generated.",
                           0),
                0u)
          << text;
    } else {
      // Only the second box fills caption and text. The caption check below therefore looks at the
      // error box here and at the information box in the other branch.
      wxTEST_DIALOG(dlg.page.Grid()->ChangePropertyValue(dlg.page.connection, 1L),
                    brd_test::ExpectMessageBox(wxID_OK),
                    brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
      EXPECT_EQ(text, failure);
    }
    EXPECT_EQ(caption, "Certificate for Encrypted Connection");
  }

  // The generated certificate: issued to the server's host for ten years (this computer's name
  // locally, the connection's host name remotely, in the common name and the alternative
  // name), its key (locally) opened by the password in its secret; its PEM text.
  static std::string CheckGenerated(IServer& server, bool local) {
    return CheckGenerated(server, local, local ? sets::ComputerName() : "127.0.0.1");
  }
  // Failures are recorded without stopping, because a gtest ASSERT needs a void function. When the
  // server has no certificate the result is an empty string, which callers must not mistake for a
  // PEM.
  static std::string CheckGenerated(IServer& server, bool local, const std::string& host) {
    const auto pem = server.GetPublicCertificatePem("remote_access");
    if (!pem) {
      ADD_FAILURE() << pem.error().message();
      return {};
    }
    // The PEM goes to openssl on its standard input, so this works the same for a remote server
    // whose files are not read here.
    const brd_test::ToolResult shown = brd_test::RunTool(
        {"openssl", "x509", "-noout", "-subject", "-enddate", "-ext", "subjectAltName"}, 20s,
        *pem);
    // The text before the name and the line end after it make this an exact match: the common name
    // is the whole subject, and a longer host name would not pass. It relies on openssl printing
    // spaces around the equals sign.
    EXPECT_NE(shown.out.find("subject=CN = " + host + "\n"), std::string::npos) << shown.out;
    const bool address = host.find_first_not_of("0123456789.") == std::string::npos;
    EXPECT_NE(shown.out.find((address ? "IP Address:" : "DNS:") + host + "\n"), std::string::npos)
        << shown.out;
    // The system clock gives the year in UTC, which matches the GMT end date openssl prints. In
    // 2030, for example, the output has to contain "2040 GMT".
    const auto year = std::chrono::year_month_day(
                          std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
                          .year();
    EXPECT_NE(shown.out.find(std::to_string(static_cast<int>(year) + 10) + " GMT"),
              std::string::npos)
        << shown.out;
    // The key file and its password are looked up in this process's own data directory and
    // secrets, so they are checked only in local mode.
    if (local) {
      const std::string password = core::ReadSecret("%PWD_remote_access%");
      // Getting the reference back unchanged is taken to mean that no such secret was found.
      EXPECT_NE(password, "%PWD_remote_access%") << "the password secret exists";
      const fs::path key = brd_test::DataDir() / "certificates" / "remote_access.pem";
      const brd_test::ToolResult opened = brd_test::RunTool(
          {"openssl", "pkey", "-in", key.string(), "-passin", "pass:" + password, "-noout"});
      EXPECT_EQ(opened.exit_code, 0) << "the key opens with the secret's password";
    }
    return *pem;
  }

  static int RemoteAccessSecrets(IServer& server) {
    // A failed listing gives -1, a value no count can have, so the callers' comparison with 1
    // fails instead of passing by accident.
    auto secrets = server.EnumSecrets(false);
    if (!secrets) return -1;
    int count = 0;
    // The comparison adds 0 or 1. Matching the prefix rather than the whole name also counts a
    // secret stored under the same name with a suffix, which is how a leftover duplicate would
    // show.
    for (const auto& entry : *secrets) count += entry.first.rfind("PWD_remote_access", 0) == 0;
    return count;
  }

  // Made, made again over the first, and kept when a generation fails.
  static void CheckSecureWithoutCertificate(bool local) {
    // One dialog is used for all three rounds, in this order: the second needs the first
    // certificate to replace, and the third needs the second to prove that a failure leaves it
    // alone.
    IServer& server = brd_test::App().GetInterface<IServer>();
    ServerPageDlg dlg;
    SwitchToSecure(dlg);
    EXPECT_EQ(dlg.page.CertificateName(), "remote_access");
    EXPECT_EQ(dlg.page.certificate->GetCurrentName(), "remote_access");
    EXPECT_EQ(FromWx(dlg.page.key_password->GetValueAsString()), "%PWD_remote_access%");
    EXPECT_FALSE(dlg.SaveError());
    // This PEM is kept only to show that the next round really makes a new certificate and does
    // not hand back the stored one.
    const std::string first = CheckGenerated(server, local);

    SwitchToSecure(dlg);
    const std::string second = CheckGenerated(server, local);
    EXPECT_FALSE(second.empty());
    EXPECT_NE(first, second);
    // Two generations leave one password secret, so the second replaced the first secret and did
    // not add another beside it.
    EXPECT_EQ(RemoteAccessSecrets(server), 1);

    // The replacement generator stays with this page for the rest of the function. The lambda
    // spells out its return type because a body that only throws would otherwise be deduced as
    // returning void and would not fit the callback.
    dlg.page.SetCertificateGenerator(
        [](const core::SelfSignedCertParams&) -> core::GeneratedCertificate {
          throw std::runtime_error("No key for this test.");
        });
    // The exception's text must reach the user unchanged as the whole text of the error box.
    SwitchToSecure(dlg, "No key for this test.");
    EXPECT_TRUE(dlg.page.CertificateName().empty());
    EXPECT_EQ(FromWx(dlg.page.key_password->GetValueAsString()), "");
    // A failed generation does not switch the connection back to plain. The page is left secure
    // without a certificate, and it is the confirmed save that has to refuse this state and point
    // at the certificate row.
    EXPECT_TRUE(dlg.page.connection->IsYes());
    const std::optional<CSetsError> error = dlg.SaveError();
    ASSERT_TRUE(error);
    EXPECT_EQ(dlg.page.ItemByKey(error->item), dlg.page.certificate);
    // The failed attempt emptied the page's rows only: the server still holds the second
    // certificate and its one secret.
    const auto kept = server.GetPublicCertificatePem("remote_access");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, second);
    EXPECT_EQ(RemoteAccessSecrets(server), 1);
  }
};

// The two names differ in their capitals so that tests can ask for them in another case and see
// which spelling the page keeps.
std::vector<std::string> AlertsAndBackup() { return {"Alerts", "backup"}; }

TEST_F(SetsServerTest, ShowsTheSectionsAndKeepsWhatItDoesNotShow) {
  // The names function supplies the accounts, so this test starts no session for them.
  ServerPageDlg dlg(AlertsAndBackup);
  CSetsServer& page = dlg.page;
  const json::value doc = json::parse(R"({
    "ui":{"active":true,"port":8443,"https":true,"local_ip":"127.0.0.1","thread_number":8,
          "timeout":7000,"agent_name":"edge",
          "tls_config":{"version":13,"certificate":"web","private_key_pwd":"%PWD_web%",
                        "timeout":9000}},
    "server":{"max_config_backups":7,"timezone":"Europe/Oslo","reports_dir":"/srv/reports",
              "send_errors":true,"send_errors_account":"ALERTS",
              "send_errors_to":"ops@example.org","send_reports":true,
              "send_reports_account":"backup","send_reports_to":"boss@example.org",
              "send_reports_at":5,"dir_watch_poll_interval":9}})");
  page.Load(doc);
  EXPECT_TRUE(page.remote_access->IsYes());
  EXPECT_EQ(page.port->GetNumber(), 8443);
  EXPECT_TRUE(page.connection->IsYes());
  EXPECT_TRUE(page.certificate->IsVisible());
  EXPECT_EQ(page.CertificateName(), "web");
  EXPECT_EQ(page.certificate->GetCurrentName(), "web");
  EXPECT_EQ(FromWx(page.key_password->GetValueAsString()), "%PWD_web%");
  EXPECT_EQ(FromWx(page.local_ip->GetValue().GetString()), "127.0.0.1");
  EXPECT_TRUE(page.send_errors->IsYes());
  EXPECT_EQ(FromWx(page.recipients->GetValueAsString()), "ops@example.org");
  // Matched ignoring case; the entry's own text is shown and saved.
  EXPECT_EQ(page.account->ValueText(), "Alerts");
  EXPECT_EQ(FromWx(page.account->GetValueAsString()), "Alerts");

  // The expected values go through the same conversions as the saved ones, so keys the document
  // omits get equal defaults on both sides. Only the account differs from the input: "ALERTS"
  // becomes "Alerts", the spelling in the list.
  ui::ServerConfig expected_ui = json::value_to<ui::ServerConfig>(doc.at("ui"));
  core::ServerCfg expected_server = json::value_to<core::ServerCfg>(doc.at("server"));
  expected_server.send_errors_account = "Alerts";
  // Saving twice shows that a save changes neither the page nor the document it keeps for the keys
  // it does not show.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const json::value saved = dlg.Saved(true);
    // Passing through the struct and back to text makes the comparison independent of key order
    // and of defaults left out of the saved JSON.
    EXPECT_EQ(json::serialize(json::value_from(json::value_to<ui::ServerConfig>(saved.at("ui")))),
              json::serialize(json::value_from(expected_ui)));
    EXPECT_EQ(json::value_to<core::ServerCfg>(saved.at("server")), expected_server);
    // These lines read the saved JSON itself. A key the page dropped makes at_pointer throw here,
    // even where the conversion above would have filled in an equal default.
    EXPECT_EQ(saved.at_pointer("/ui/thread_number").to_number<int>(), 8);
    EXPECT_EQ(saved.at_pointer("/ui/tls_config/version").to_number<int>(), 13);
    EXPECT_EQ(saved.at_pointer("/server/max_config_backups").to_number<int>(), 7);
    EXPECT_EQ(saved.at_pointer("/server/send_reports_to").as_string(), "boss@example.org");
  }

  // A document without the sections leaves the page as it was.
  page.Load(json::object{{"ui", "not an object"}});
  // The loaded value has a "ui" that is a string and no "server" at all. Both are ignored, so the
  // port and the hidden keys of the earlier document survive.
  EXPECT_EQ(page.port->GetNumber(), 8443);
  EXPECT_EQ(json::value_to<ui::ServerConfig>(dlg.Saved().at("ui")), expected_ui);
}

// Each case gets a fresh dialog, so no state passes from one to the next. A case either names the
// row and message of the first error, or leaves the row empty and must save.
TEST_F(SetsServerTest, ConfirmedSaveChecksInOrder) {
  struct Case {
    const char* name;
    const char* doc;
    std::vector<std::string> accounts;
    const char* row;  // the row the error names; "" when the save passes
    const char* message;
    const char* account_text;  // what "Use email account" shows
  };
  // The first case breaks several rules at once: it is secure without a certificate, and it
  // e-mails errors with neither a recipient nor an account. Only the certificate may be reported,
  // which fixes that check as the first.
  const Case cases[] = {
      {"secure without a certificate comes first",
       R"({"ui":{"active":true,"https":true},"server":{"send_errors":true}})",
       {"Alerts"},
       "certificate",
       "Please provide a certificate and key for a secure connection.",
       "<select account>"},
      {"e-mailing without recipients",
       R"({"server":{"send_errors":true,"send_errors_account":"alerts"}})",
       {"Alerts"},
       "recipients",
       "Please provide the email address of the target recipient.",
       "Alerts"},
      {"an account that no longer exists",
       R"({"server":{"send_errors":true,"send_errors_to":"ops@example.org",
                     "send_errors_account":"gone"}})",
       {"Alerts", "backup"},
       "account",
       "Please choose an existing email account or create a new one.",
       "<select account>"},
      {"no accounts at all",
       R"({"server":{"send_errors":true,"send_errors_to":"ops@example.org",
                     "send_errors_account":"gone"}})",
       {},
       "account",
       "Please choose an existing email account or create a new one.",
       "No email accounts"},
      {"e-mailing off stores empty values",
       R"({"server":{"send_errors":false,"send_errors_account":"gone"}})",
       {"Alerts"},
       "",
       "",
       "<select account>"},
      {"secure with a certificate, e-mailing complete",
       R"({"ui":{"https":true,"tls_config":{"certificate":"web"}},
           "server":{"send_errors":true,"send_errors_to":"ops@example.org",
                     "send_errors_account":"BACKUP"}})",
       {"Alerts", "backup"},
       "",
       "",
       "backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda captures its own copy of the list, so the names function does not depend on the
    // table entry.
    const std::vector<std::string> accounts = c.accounts;
    ServerPageDlg dlg([accounts] { return accounts; });
    CSetsServer& page = dlg.page;
    page.Load(json::parse(c.doc));
    EXPECT_EQ(FromWx(page.account->GetValueAsString()), c.account_text);
    // The account cell is red exactly when there are no accounts to choose from. An unknown
    // account such as "gone" with a filled list shows the placeholder but not in red. IsOk comes
    // first because a cell without its own colour can return an invalid one.
    const wxColour colour = page.account->GetCell(1).GetFgCol();
    EXPECT_EQ(colour.IsOk() && colour == *wxRED, accounts.empty());
    const std::optional<CSetsError> error = dlg.SaveError();
    const std::string expected_row = c.row;
    if (expected_row.empty()) {
      // The message is read only if the expectation fails, that is, when the optional holds an
      // error; on success the streamed part is not evaluated.
      EXPECT_FALSE(error) << error->message;
      // The saved account is compared with ValueText and not with the displayed text, since the
      // display may be a placeholder such as "<select account>" that must not reach the document.
      const json::value saved = dlg.Saved(true);
      EXPECT_EQ(saved.at_pointer("/server/send_errors_account").as_string(),
                page.account->ValueText());
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
    // The table can only name rows, because the row objects belong to the dialog of the current
    // case. The two arrays run in parallel, and a case that uses another row needs an entry in
    // both, or its row goes unchecked.
    const wxPGProperty* rows[] = {page.certificate, page.recipients, page.account};
    const char* names[] = {"certificate", "recipients", "account"};
    for (int i = 0; i < 3; ++i) {
      if (expected_row == names[i]) {
        EXPECT_EQ(page.ItemByKey(error->item), rows[i]);
      }
    }
    // Without the confirmation the same page saves.
    EXPECT_NO_THROW(dlg.Saved(false));
  }
  // E-mailing switched off by the user: empty recipients and no account pass.
  ServerPageDlg dlg(AlertsAndBackup);
  dlg.page.Load(json::parse(R"({"server":{"send_errors":true}})"));
  // The page must first fail, so that the later success is owed to the switch and not to the
  // document.
  ASSERT_TRUE(dlg.SaveError());
  // The change goes through the grid so that the page reacts as it does to a user, hiding the
  // recipients row as well as changing the value.
  dlg.page.Grid()->ChangePropertyValue(dlg.page.send_errors, 0L);
  EXPECT_FALSE(dlg.page.recipients->IsVisible());
  const json::value saved = dlg.Saved(true);
  EXPECT_FALSE(saved.at_pointer("/server/send_errors").as_bool());
  EXPECT_EQ(saved.at_pointer("/server/send_errors_to").as_string(), "");
  EXPECT_EQ(saved.at_pointer("/server/send_errors_account").as_string(), "");
}

TEST_F(SetsServerTest, RowsFollowTheirSwitchesAndVerbsAskTheDialog) {
  ServerPageDlg dlg(AlertsAndBackup);
  CSetsServer& page = dlg.page;
  // An empty document leaves remote access and e-mailing off, so the rows that depend on them
  // start hidden.
  page.Load(json::object{});
  EXPECT_FALSE(page.port->IsVisible());
  EXPECT_FALSE(page.recipients->IsVisible());
  page.Grid()->ChangePropertyValue(page.remote_access, 1L);
  EXPECT_TRUE(page.port->IsVisible());
  EXPECT_TRUE(page.local_ip->IsVisible());
  // The certificate row depends on two switches. Turning on remote access shows the port and
  // address, but the connection is still plain.
  EXPECT_FALSE(page.certificate->IsVisible());
  EXPECT_EQ(FromWx(page.connection->GetValueAsString()), "Plain (unencrypted)");

  // Typed ports are moved into 1 to 65535; text without digits is 1.
  for (const auto& [typed, port] : {std::pair<const char*, int>{"70000", 65535}, {"abc", 1},
                                    {"8006", 8006}}) {
    SCOPED_TRACE(typed);
    wxVariant value;
    // Typed text is first parsed and then offered to the grid, unlike the other changes here,
    // which hand over a ready value. Only the saved port is checked, so 70000 must come out as
    // 65535 wherever it is limited.
    ASSERT_TRUE(page.port->StringToValue(value, typed));
    ASSERT_TRUE(page.Grid()->OfferChange(*page.port, value));
    EXPECT_EQ(dlg.Saved().at_pointer("/ui/port").to_number<int>(), port);
  }

  // Secure with a certificate already chosen only shows the certificate rows: no box.
  page.Load(json::parse(R"({"ui":{"active":true,"tls_config":{"certificate":"web"}}})"));
  {
    // The block limits the hook to this one change. The test creates no certificate called "web";
    // a name in the document is enough to keep the page from generating one.
    brd_test::GtestModalHook no_boxes;
    page.Grid()->ChangePropertyValue(page.connection, 1L);
  }
  EXPECT_TRUE(page.certificate->IsVisible());
  EXPECT_EQ(FromWx(page.connection->GetValueAsString()), "Secure (encrypted)");
  EXPECT_EQ(page.CertificateName(), "web");
  // The typed address leaves the switches above it as they are.
  page.Grid()->ChangePropertyValue(page.local_ip, wxString("::0"));
  EXPECT_TRUE(page.remote_access->IsYes());
  EXPECT_TRUE(page.connection->IsYes());
  EXPECT_EQ(dlg.Saved().at_pointer("/ui/local_ip").as_string(), "::0");

  // The accounts page renamed an account: the page reads the names again when shown.
  std::vector<std::string> names{"Alerts"};
  // The list is captured by reference, so the assignment below reaches the page's names function.
  // It is declared before the dialog and therefore outlives it.
  ServerPageDlg renamed([&names] { return names; });
  renamed.page.Load(json::parse(R"({"server":{"send_errors_account":"alerts"}})"));
  EXPECT_EQ(renamed.page.account->ValueText(), "Alerts");
  names = {"Backup", "Alerts"};
  // "Alerts" moves from the first place to the second. The choice must follow the name, because
  // keeping the old position would now select "Backup".
  renamed.page.OnActivate();
  EXPECT_EQ(renamed.page.account->EntryCount(), 2u);
  EXPECT_EQ(renamed.page.account->ValueText(), "Alerts");

  ASSERT_NE(page.VerbsPanel(), nullptr);
  EXPECT_TRUE(page.VerbsPanel()->IsShown());
  // The start value -1 means no event has arrived yet; the wait below ends once the handler
  // overwrites it.
  int selected = -1;
  int id = 0;
  dlg.Bind(EVT_SETS_SELECT_PAGE, [&](wxCommandEvent& event) {
    selected = event.GetInt();
    id = event.GetId();
  });
  page.OnVerb(CSetsServer::kVerbEmailAccounts);
  // Running the event loop lets the request arrive even if it is queued instead of handled inside
  // OnVerb.
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return selected != -1; }));
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(id, 2730);
}

TEST_F(SetsServerTest, SecureWithoutCertificateLocal) {
  StartLocal();
  // A fatal failure inside a helper only leaves that helper, so the test has to ask for it and
  // stop here itself.
  ASSERT_FALSE(HasFatalFailure());
  CheckSecureWithoutCertificate(true);
  ASSERT_FALSE(HasFatalFailure());

  // The page's "/ui" makes the real server serve https with the generated certificate.
  const std::uint16_t port = brd_test::FreeTcpPort();
  ASSERT_NE(port, 0);
  IServer& server = brd_test::App().GetInterface<IServer>();
  // The saved section is declared outside the block because it is needed after the dialog has been
  // destroyed.
  json::value ui;
  {
    ServerPageDlg dlg;
    SwitchToSecure(dlg);
    // The port is cast to long, the type the grid uses for integer values.
    dlg.page.Grid()->ChangePropertyValue(dlg.page.port, static_cast<long>(port));
    dlg.page.Grid()->ChangePropertyValue(dlg.page.local_ip, wxString("127.0.0.1"));
    ui = dlg.Saved(true).at("ui");
    // With a session the generated certificate is among the listed ones (black, not red).
    EXPECT_EQ(dlg.page.certificate->Entries(), std::vector<std::string>{"remote_access"});
    dlg.Show();
    const fs::path shot = brd_test::DrawnScreenshot(dlg, "sets_server_secure");
    ASSERT_FALSE(shot.empty()) << "every capture was blank";
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
    dlg.Hide();
  }
  EXPECT_EQ(ui.at("port").to_number<int>(), port);
  // The stored configuration is loaded and only two sections are replaced, so everything else in
  // it goes back to the server unchanged. The e-mail account added here is what the last part of
  // the test expects to find.
  auto config = server.LoadServerConfig();
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->is_object());
  config->as_object()["ui"] = ui;
  config->as_object()["email_accounts"] =
      json::array{json::object{{"name", "Alerts"}, {"server", "127.0.0.1"}}};
  const auto saved = server.SaveServerConfig(*config);
  ASSERT_TRUE(saved) << saved.error().message();
  // The output of the latest attempt lives outside the lambda so that a timeout can report what
  // the server last answered.
  std::string last;
  // The server may need time to take up the new settings, so the connection is retried for up to a
  // minute. Seeing the computer's name as the common name shows that the port answers with the
  // generated certificate.
  const bool served = brd_test::WaitUntil(
      [&] {
        last = brd_test::RunTool({"openssl", "s_client", "-connect",
                                  "127.0.0.1:" + std::to_string(port), "-servername", "localhost"},
                                 10s, "", true)
                   .out;
        return last.find("CN = " + sets::ComputerName()) != std::string::npos;
      },
      60s);
  EXPECT_TRUE(served) << last;

  // Without a names function the chooser lists the server's stored accounts.
  ServerPageDlg stored;
  stored.page.Load(json::parse(R"({"server":{"send_errors":true,"send_errors_account":"ALERTS"}})"));
  // One entry is right because the save above replaced the whole account list with a single
  // account.
  EXPECT_EQ(stored.page.account->EntryCount(), 1u);
  EXPECT_EQ(stored.page.account->ValueText(), "Alerts");
}

TEST_F(SetsServerTest, SecureWithoutCertificateRemote) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  CheckSecureWithoutCertificate(false);

  // The users verb opens the remote-access users.
  std::vector<std::string> opened;
  // The answerer must exist before the verb runs, since it cancels the dialog that would otherwise
  // block the call. It notes only the users dialog, so a different one leaves the list empty and
  // fails the comparison.
  brd_test::DialogAnswerer answers([&opened](wxDialog& dialog) {
    if (dynamic_cast<CUsersDlg*>(&dialog) != nullptr) opened.push_back("users");
    return static_cast<int>(wxID_CANCEL);
  });
  ServerPageDlg dlg;
  dlg.page.OnVerb(CSetsServer::kVerbUsers);
  EXPECT_EQ(opened, std::vector<std::string>{"users"});
}

TEST_F(SetsServerTest, PageOnScreen) {
  ServerPageDlg dlg(AlertsAndBackup);
  dlg.page.Load(json::parse(R"({
    "ui":{"active":true,"https":true,"tls_config":{"certificate":"remote_access",
                                                   "private_key_pwd":"%PWD_remote_access%"}},
    "server":{"send_errors":true,"send_errors_to":"ops@example.org",
              "send_errors_account":"alerts"}})"));
  fs::path screenshot;
  // The callback is registered before ShowModal, which does not return until the dialog ends. It
  // ends the dialog itself after storing the file, and an empty path then tells the assertion
  // below that no capture succeeded.
  brd_test::WhenDrawn(dlg, "sets_server", [&](const fs::path& file) {
    screenshot = file;
    dlg.EndModal(wxID_CANCEL);
  });
  dlg.ShowModal();
  ASSERT_FALSE(screenshot.empty()) << "every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

}  // namespace
