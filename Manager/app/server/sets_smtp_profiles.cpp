/*
 * Shows the server's e-mail accounts as one grid category each and turns the rows back into the
 * "email_accounts" array. Load makes an entry from each array element, BuildItems gives an entry
 * its rows, and Save collects the accounts from the entries through StoreTo. Each entry keeps its
 * own SmtpProfile, which stands in for the rows until they exist and supplies the keys that no row
 * shows. A test goes through the same StoreTo, with the checks on, before the console's opener is
 * called.
 */
#include "Manager/app/server/sets_smtp_profiles.h"

#include <vector>

#include <boost/json.hpp>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/account_list_pages.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "email/smtp_profile_json.h"

namespace {

namespace json = boost::json;

constexpr int kSmtpGridId = 4550;
constexpr char kSmtpPageText[] = "Email accounts used to send email messages.";

// Hands the row back so that the call can be nested inside AppendIn.
wxPGProperty* SmtpRowHelp(wxPGProperty* row, const char* help) {
  row->SetHelpString(ToWx(help));
  return row;
}

}  // namespace

// ---- CSmtpProfile ----

CSmtpProfile::CSmtpProfile(const wxString& row_name, const SmtpProfile& account)
    : CListEntryCategory(row_name, "Email Account", "Test Account"), m_account(account) {
  // Testing depends on the console having a test_email opener; RunTest looks for it again before
  // calling it.
  m_testOpener = [](const DialogOpeners& openers) { return static_cast<bool>(openers.test_email); };
  SetHelpString(kSmtpPageText);
}

// The category must be in a grid already, because the rows are appended through GetGrid(). The
// name pointer doubles as the "already built" mark, so a second call adds no duplicate rows.
void CSmtpProfile::BuildItems(bool can_test) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || name != nullptr) return;
  SetCanTest(can_test);
  name = grid->AppendIn(this, SmtpRowHelp(new CPGIWithNotif<wxStringProperty>(
                                              "Name", "name", ToWx(m_account.name)),
                                          "User-friendly name of the SMTP profile."));
  server = grid->AppendIn(
      this, SmtpRowHelp(new wxStringProperty("Server", "server", ToWx(m_account.server)),
                        "SMTP server IP address or hostname, e.g. 192.168.0.1 or "
                        "smtp.example.com."));
  // Kept in a CPGINumber pointer before it is appended: SetRange and AddConstraints are needed
  // here and GetNumber in StoreTo.
  port = new CPGINumber("Port", "port", m_account.port);
  port->SetRange(1, 65535);
  port->AddConstraints({25, 465, 587});
  grid->AppendIn(this, SmtpRowHelp(port, "Commonly used SMTP server port numbers are 587 for "
                                         "STARTTLS and 465 for SMTPS."));
  wxPGChoices types;
  types.Add("SMTP (non-secure)", sets::kSmtpPlain);
  types.Add("SMTPS", sets::kSmtps);
  types.Add("STARTTLS", sets::kSmtpStartTls);
  connection = grid->AppendIn(
      this, SmtpRowHelp(new wxEnumProperty("Connection type", "connection", types,
                                           sets::SmtpConnectionOf(m_account)),
                        "Type of SMTP connection."));
  username = grid->AppendIn(
      this, SmtpRowHelp(new wxStringProperty("Username", "login", ToWx(m_account.login)),
                        "SMTP username for authentication. This is usually an email address "
                        "or account name."));
  password = new CPGIWithSecrets("Password", "password", ToWx(m_account.password));
  password->OfferSecrets(GetConsoleInterface<IServer>());
  password->MaskTypedPassword();
  // The name is read each time the owner is asked for, not when the row is built, so an account
  // renamed to "Alerts" in the grid gives "For email account Alerts".
  password->SetSecretOwner([this] {
    const std::string shown = NameText();
    return CPGIWithSecrets::SecretOwner{"SMTP_", shown, "For email account " + shown};
  });
  grid->AppendIn(this, SmtpRowHelp(password, "Password for SMTP authentication. Use a secret "
                                             "string (%EXAMPLE%) instead of a real password "
                                             "here."));
  from = grid->AppendIn(
      this, SmtpRowHelp(new wxStringProperty("'From' email address", "from", ToWx(m_account.from)),
                        "The address from which alert emails will be sent. Make sure your SMTP "
                        "server accepts this address as a valid 'From' address."));
}

std::string CSmtpProfile::NameText() const {
  return name != nullptr ? ListRowText(name) : m_account.name;
}

// Fills a copy that starts from m_account, and replaces m_account only once the checks have
// passed, so a throw leaves the stored account as it was. Before BuildItems has run there are no
// rows to read, and the stored account is returned without a check.
SmtpProfile CSmtpProfile::StoreTo(bool validate) {
  if (name == nullptr) return m_account;
  SmtpProfile shown = m_account;
  shown.name = ListRowText(name);
  shown.server = ListRowText(server);
  const std::int32_t number = port->GetNumber();
  sets::SetSmtpConnection(shown, static_cast<int>(connection->GetValue().GetLong()));
  shown.login = ListRowText(username);
  shown.password = ListRowText(password);
  shown.from = ListRowText(from);
  if (validate) {
    // The check receives the full 32-bit number, since the 16-bit port field could not show an
    // overflow: 70000 would be stored as 4464.
    if (auto error = sets::CheckSmtpAccount(shown, number)) throw ErrorFor(*error);
  }
  shown.port = static_cast<std::uint16_t>(number & 0xFFFF);
  m_account = shown;
  return m_account;
}

// Commits the open editor first, so that the test uses the text still being typed. StoreTo(true)
// also updates m_account; if a check fails, the error is reported and nothing is sent.
void CSmtpProfile::RunTest() {
  if (wxPropertyGrid* grid = GetGrid()) grid->CommitChangesFromEditor();
  SmtpProfile account;
  try {
    account = StoreTo(true);
  } catch (const CSetsError& error) {
    ReportError(error);
    return;
  }
  IConsole* app = GetConsole();
  if (app == nullptr || !app->Openers().test_email) return;
  app->Openers().test_email(wxGetTopLevelParent(GetGrid()), json::value_from(account),
                            "ui-test-smtp-profile");
}

// ---- CSetsSmtpProfiles ----

void CSetsSmtpProfiles::Create(wxWindow* parent) {
  CreateGrid(parent, kSmtpGridId, "Email Accounts", kSmtpPageText, 0.3);
  AddVerb("Add Email Account", [this] { AddAccount(); });
  if (IServer* server = GetConsoleInterface<IServer>()) m_canTest = server->CanSendTestEmail();
}

void CSetsSmtpProfiles::Load(const json::value& document) {
  RemoveEntries();
  std::vector<SmtpProfile> accounts;
  // A document that is no object, or has no "email_accounts" array, leaves the page empty.
  if (const json::value* list = document.is_object() ? document.as_object().if_contains(
                                                           "email_accounts")
                                                     : nullptr;
      list != nullptr && list->is_array()) {
    accounts = json::value_to<std::vector<SmtpProfile>>(*list);
  }
  for (const SmtpProfile& account : accounts)
    AppendEntry(new CSmtpProfile(NewRowName("account"), account));
  ExpandIfSingle();
  Grid()->RefreshGrid();
}

void CSetsSmtpProfiles::Save(json::value& document, bool validate) {
  Grid()->CommitChangesFromEditor();
  json::array list;
  // The cast relies on Load and AddAccount appending nothing but CSmtpProfile entries. A failed
  // check throws out of this loop before the document is touched.
  for (CListEntryCategory* entry : Entries())
    list.push_back(json::value_from(static_cast<CSmtpProfile*>(entry)->StoreTo(validate)));
  if (document.is_object()) document.as_object()["email_accounts"] = std::move(list);
}

void CSetsSmtpProfiles::AddAccount() {
  if (Entries().size() >= sets::kMaxListEntries) return;
  // The new name is worked out from the names now shown, including accounts added or renamed since
  // the last save.
  const std::string name = sets::NextEntryName(AllNames(), LoadResString(11368));
  auto* entry = new CSmtpProfile(NewRowName("account"), sets::NewSmtpAccount(name));
  AppendEntry(entry);
  Grid()->Expand(entry);
  Grid()->EnsureVisible(entry);
}
