/*
 * Edits two sections of the settings document on one page: "/ui" for remote access and "/server"
 * for emailing diagnostic records, held in m_ui and m_server between Load and Save. The
 * certificate's name is shared through m_certificateName: Load fills it, the certificate row is
 * bound to it, and Save writes it out. Switching the connection to Secure while that name is empty
 * creates a certificate on the spot. The account row reloads its list on every activation and
 * keeps its choice by name. Create must run before Load and Save, which use its rows.
 */
#include "Manager/app/server/sets_server.h"

#include <exception>
#include <stdexcept>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/server_page.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/sets_entry_list.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/interfaces.h"
#include "server/server_cfg_json.h"

namespace {

namespace json = boost::json;

constexpr int kServerGridId = 4951;
constexpr char kServerPageText[] =
    "Allows remote Brindle Manager connections to modify configuration and view messages.";
constexpr char kServerCertCaption[] = "Certificate for Encrypted Connection";

wxPGProperty* ServerRowHelp(wxPGProperty* row, const char* help) {
  row->SetHelpString(ToWx(help));
  return row;
}

// Dialogs and the page selection event are addressed to the top-level window; the page itself
// stands in when there is none.
wxWindow* ServerPageOwner(wxWindow* page) {
  wxWindow* top = wxGetTopLevelParent(page);
  return top != nullptr ? top : page;
}

}  // namespace

// ---- CPGIEmailAccount ----

CPGIEmailAccount::CPGIEmailAccount(const wxString& label, const wxString& name,
                                   AccountNamesFn names)
    : wxEnumProperty(label, name), m_names(std::move(names)) {
  // -1 matches no choice and so means "nothing chosen". It is set before the refresh because
  // RefreshAccounts starts by reading the current value.
  SetValue(-1L);
  RefreshAccounts();
}

// Reloads the names and finds the earlier choice again. If "Sales" was at index 1 and now heads
// the list, the kept number 1 would point to another account, while the kept text leads to index
// 0.
void CPGIEmailAccount::RefreshAccounts() {
  // The choice is kept by its text: the new list may hold the names in another order.
  const std::string chosen = ValueText();
  std::vector<std::string> names;
  bool listed = false;
  // A name function given to the constructor takes precedence over the server. With neither, or
  // when the server returns no list, the choices stay empty and the row turns read-only and red.
  if (m_names) {
    names = m_names();
    listed = true;
  } else if (IServer* server = GetConsoleInterface<IServer>()) {
    if (auto profiles = server->EnumSmtpProfiles()) {
      names = std::move(*profiles);
      listed = true;
    }
  }
  wxPGChoices choices;
  if (listed) {
    // Each choice's number is its position, so the index MatchAccount returns can be set as the
    // value directly.
    for (std::size_t i = 0; i < names.size(); ++i)
      choices.Add(ToWx(names[i]), static_cast<int>(i));
  }
  SetChoices(choices);
  // Nothing to choose: the text box shows why and takes no typing.
  ChangeFlag(wxPG_PROP_READONLY, choices.GetCount() == 0);
  wxPGCell cell = GetCell(1);
  wxPropertyGrid* in_grid = GetGrid();
  // Under a category the copied cell carries the category's grey look: a value cell's own
  // colours are put back.
  const wxColour text = in_grid != nullptr ? in_grid->GetCellTextColour() : wxNullColour;
  // During construction the row is in no grid yet, so there are no grid colours to take; a refresh
  // after it has been appended sets them.
  cell.SetFgCol(choices.GetCount() == 0 ? *wxRED : text);
  if (in_grid != nullptr) cell.SetBgCol(in_grid->GetCellBackgroundColour());
  SetCell(1, cell);
  // Has to follow SetChoices, since SelectText searches the choices the row holds at that moment.
  SelectText(chosen);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGIEmailAccount::SelectText(const std::string& text) {
  std::vector<std::string> names;
  names.reserve(m_choices.GetCount());
  for (unsigned i = 0; i < m_choices.GetCount(); ++i) names.push_back(FromWx(m_choices.GetLabel(i)));
  // An empty text skips the matching and gives -1, which ValueToString shows as a placeholder.
  const int index = text.empty() ? -1 : sets::MatchAccount(names, text);
  SetValue(static_cast<long>(index));
}

std::string CPGIEmailAccount::ValueText() const {
  const wxVariant value = GetValue();
  // An unspecified property has a null value, and -1 is found in no list; both come out as an
  // empty string, which is also what Save stores for "no account".
  if (value.IsNull() || !value.IsType(wxPG_VARIANT_TYPE_LONG)) return {};
  const int index = m_choices.Index(static_cast<int>(value.GetLong()));
  return index < 0 ? std::string() : FromWx(m_choices.GetLabel(static_cast<unsigned>(index)));
}

wxString CPGIEmailAccount::ValueToString(wxVariant& value, int flags) const {
  // Only a listed number is shown as a name. For all else NoAccountText gets the number of
  // choices, 0 when there is nothing to choose from.
  if (!value.IsNull() && value.IsType(wxPG_VARIANT_TYPE_LONG) &&
      m_choices.Index(static_cast<int>(value.GetLong())) >= 0)
    return wxEnumProperty::ValueToString(value, flags);
  return ToWx(sets::NoAccountText(m_choices.GetCount()));
}

bool CPGIEmailAccount::StringToValue(wxVariant& variant, const wxString& text, int flags) const {
  // Only a listed name chooses; the placeholder texts choose nothing.
  if (m_choices.GetCount() == 0) return false;
  return wxEnumProperty::StringToValue(variant, text, flags);
}

const wxPGEditor* CPGIEmailAccount::DoGetEditorClass() const {
  // No list to open while there is nothing to choose: the row shows its red text only.
  return m_choices.GetCount() == 0 ? wxPGEditor_TextCtrl : wxPGEditor_Choice;
}

// ---- CSetsServer ----

CSetsServer::CSetsServer(AccountNamesFn account_names)
    : m_accountNames(std::move(account_names)) {}

void CSetsServer::Create(wxWindow* parent) {
  // A wider caption column than the other 0.3 pages: the nested captions ("Private key
  // password", "Email error diagnostic records") would be cut at the dialog's size.
  CreateGrid(parent, kServerGridId, "Server", kServerPageText, 0.4);
  wxPropertyGrid* grid = Grid();
  IServer* server = GetConsoleInterface<IServer>();

  wxPGProperty* remote = grid->Append(new wxPropertyCategory("Remote Access", "remote_access"));
  remote->SetHelpString(kServerPageText);

  // Showing the rows under it shows their own children too: "Connection" hides its rows again.
  remote_access = new CPGIWithCb<CPGIActive>(
      [this] {
        // The test covers a call made before the "Connection" row below has been created.
        if (connection != nullptr) connection->Apply();
      },
      "Allow remote access", false);
  remote_access->SetName("active");
  remote_access->m_hidesChildren = true;
  grid->AppendIn(remote, ServerRowHelp(remote_access,
                                       "Enables remote connections to the Brindle server."));

  port = new CPGINumber("Port", "port", 8005);
  port->SetRange(1, 65535);
  port->AddConstraints({8005});
  grid->AppendIn(remote_access, ServerRowHelp(port, "Port used for remote connections."));

  // The callback is more than display: choosing Secure with no certificate named runs the
  // generation in OnConnectionChanged.
  connection = new CPGIWithCb<CPGIActive>([this] { OnConnectionChanged(); }, "Connection", false);
  connection->SetName("https");
  connection->SetTexts("Secure (encrypted)", "Plain (unencrypted)");
  connection->m_hidesChildren = true;
  grid->AppendIn(remote_access,
                 ServerRowHelp(connection, "Enables an encrypted connection between the Brindle "
                                           "server and Brindle Manager."));

  certificate = new CPGIWithCertificates("Certificate", "certificate", server, true, false);
  // The row gets the address of m_certificateName, and the page reads that member instead of
  // asking the row. The member must therefore be kept in step wherever the row is set by code.
  certificate->BindName(&m_certificateName);
  grid->AppendIn(connection, ServerRowHelp(certificate, "Named certificate and private key "
                                                        "from Manage Certificates."));
  key_password = new CPGIWithSecrets("Private key password", "private_key_pwd");
  key_password->OfferSecrets(server);
  key_password->MaskTypedPassword();
  // Evaluated when asked, so it follows the certificate chosen at that time: the name "web" gives
  // "REMOTE_ACCESS" and "_web", and an empty name adds no underscore.
  key_password->SetSecretOwner([this] {
    return CPGIWithSecrets::SecretOwner{
        "REMOTE_ACCESS", m_certificateName.empty() ? "" : "_" + m_certificateName,
        "For the key of the remote access certificate " + m_certificateName};
  });
  grid->AppendIn(connection,
                 ServerRowHelp(key_password, "Password for decrypting a password-protected "
                                             "private key. Use %SECRET% instead of an actual "
                                             "password."));
  // Linked only now because the password row has to exist. From here on a change of certificate
  // can reach the password, which is why code that merely shows a certificate suppresses updates.
  certificate->LinkKeyPassword(key_password);

  local_ip = grid->AppendIn(
      remote_access,
      ServerRowHelp(new CPropertyGridItemAddress("Local IP address", "local_ip"),
                    "IP address to listen for incoming traffic. 0.0.0.0 = all IPv4 addresses on "
                    "the local machine. ::0 = all IPv6 addresses on the local machine."));

  wxPGProperty* diagnostics = grid->Append(new wxPropertyCategory("Diagnostics", "diagnostics"));
  diagnostics->SetHelpString("Server diagnostic records.");
  send_errors = new CPGIActive("Email error diagnostic records", false);
  send_errors->SetName("send_errors");
  send_errors->m_hidesChildren = true;
  grid->AppendIn(diagnostics, ServerRowHelp(send_errors, "Send all warning and error events "
                                                         "from diagnostic records by email."));
  recipients = grid->AppendIn(
      send_errors, ServerRowHelp(new wxStringProperty("Send emails to", "send_errors_to"),
                                 "Comma-separated list of recipient email addresses."));
  account = new CPGIEmailAccount("Use email account", "send_errors_account", m_accountNames);
  grid->AppendIn(send_errors,
                 ServerRowHelp(account, "Email account used to send email messages."));

  grid->Expand(remote);
  grid->Expand(diagnostics);
  // The outer switch goes first: showing its rows also shows those under "Connection", which the
  // second call then hides again if the connection is plain.
  remote_access->Apply();
  connection->Apply();
  send_errors->Apply();

  AddVerb("Manage Remote Access Users...", [this] { OnVerb(kVerbUsers); });
  AddVerb("Manage Email Accounts...", [this] { OnVerb(kVerbEmailAccounts); });
}

void CSetsServer::OnActivate() {
  // Reloading here picks up accounts changed elsewhere since the page was last shown. The test
  // allows an activation before Create.
  if (account != nullptr) account->RefreshAccounts();
}

void CSetsServer::Load(const json::value& document) {
  // The account list is filled first, since SelectText further down can only choose a name that is
  // listed.
  OnActivate();
  // When a section is absent its member keeps what it held, so the rows then show the defaults or
  // the values loaded earlier.
  if (const json::object* section = FindSection(document, "/server"))
    m_server = json::value_to<core::ServerCfg>(json::value(*section));
  if (const json::object* section = FindSection(document, "/ui"))
    m_ui = json::value_to<ui::ServerConfig>(json::value(*section));

  remote_access->SetYes(m_ui.active);
  port->SetValue(static_cast<long>(m_ui.port));
  connection->SetYes(m_ui.https);
  local_ip->SetValue(ToWx(m_ui.local_ip));
  // Assigned directly because updates from the certificate row are suppressed while the name is
  // shown below.
  m_certificateName = m_ui.tls_config.certificate;
  key_password->SetValue(ToWx(m_ui.tls_config.private_key_pwd));

  // The loaded password stays: the certificate is shown, not chosen.
  certificate->SuppressUpdates(true);
  certificate->RefreshList();
  certificate->SetCurrentName(m_certificateName);
  certificate->SuppressUpdates(false);

  send_errors->SetYes(m_server.send_errors);
  recipients->SetValue(ToWx(m_server.send_errors_to));
  account->SelectText(m_server.send_errors_account);
  Grid()->RefreshGrid();
}

void CSetsServer::Save(json::value& document, bool validate) {
  // Text in an open editor is committed first; otherwise the last edit would be left out of the
  // rows read here.
  Grid()->CommitChangesFromEditor();
  sets::ServerPageRows rows;
  rows.secure = connection->IsYes();
  rows.certificate = m_certificateName;
  rows.send_errors = send_errors->IsYes();
  rows.recipients = ListRowText(recipients);
  rows.account = account->ValueText();
  if (validate) {
    if (auto error = sets::CheckServerPage(rows)) {
      // The check names its row by caption, and any caption other than these two falls to the
      // account row. Renaming a row therefore means changing the check and this choice together.
      const wxPGProperty* row = error->item == "Certificate"      ? certificate
                                : error->item == "Send emails to" ? recipients
                                                                  : account;
      throw CSetsError{FromWx(row->GetName()), error->message};
    }
  }

  // From here on nothing is checked. The loaded records are updated in place, so settings without
  // a row on this page are written back with the values they had.
  m_ui.active = remote_access->IsYes();
  // The row's range ends at 65535, the largest number 16 bits can hold, so the cast loses nothing
  // within it.
  m_ui.port = static_cast<std::uint16_t>(port->GetNumber());
  m_ui.https = rows.secure;
  m_ui.local_ip = ListRowText(local_ip);
  m_ui.tls_config.certificate = m_certificateName;
  m_ui.tls_config.private_key_pwd = ListRowText(key_password);
  StoreSection(document, "/ui", json::value_from(m_ui));

  m_server.send_errors = rows.send_errors;
  m_server.send_errors_to = rows.recipients;
  m_server.send_errors_account = rows.account;
  StoreSection(document, "/server", json::value_from(m_server));
}

void CSetsServer::OnVerb(int index) {
  if (index == kVerbUsers) {
    RunCommandOpener(kCmdUsers);
  } else if (index == kVerbEmailAccounts) {
    wxCommandEvent select(EVT_SETS_SELECT_PAGE, kSetsSelectPageId);
    select.SetInt(kEmailAccountsPage);
    select.SetEventObject(this);
    // The event is queued, not handled at once, so the page changes only after this handler has
    // returned.
    wxPostEvent(ServerPageOwner(this), select);
  }
}

void CSetsServer::OnConnectionChanged() {
  // Nothing to do for a plain connection, or when a certificate is already named: this test keeps
  // a second switch to Secure from generating another one.
  if (!connection->IsYes() || !m_certificateName.empty()) return;
  wxWindow* owner = ServerPageOwner(this);
  try {
    wxMessageDialog told(owner,
                         "A certificate and private key for an encrypted connection will be "
                         "automatically generated. You can replace them with your own later if "
                         "necessary.",
                         kServerCertCaption, wxOK | wxICON_INFORMATION);
    // The message has only an OK button: it announces the generation and offers no way to decline
    // it.
    told.ShowModal();
    const std::string password = sets::NewKeyPassword();
    IServer* server = GetConsoleInterface<IServer>();
    IManager* manager = GetConsoleInterface<IManager>();
    // Thrown so that a lack of either interface ends in the same clean-up and error message as a
    // failed generation.
    if (server == nullptr || manager == nullptr)
      throw std::runtime_error("Server interface is not available.");
    {
      // A new 2048-bit key takes a moment.
      wxBusyCursor busy;
      console::CreateRemoteAccessCertificate(
          *server, password, console::ServerCertificateHost(*manager, sets::ComputerName()),
          nullptr, m_generate);
    }

    // The new certificate has to be in the list before it can be shown as current. Updates are
    // held back meanwhile, because m_certificateName is still empty.
    certificate->SuppressUpdates(true);
    certificate->RefreshList();
    certificate->SetCurrentName(console::kRemoteAccessCertificate);
    certificate->SuppressUpdates(false);
    m_certificateName = console::kRemoteAccessCertificate;
    // Called by hand since the suppressed updates did not do it, and only after the name is set,
    // so that the password belongs to the new certificate.
    certificate->UpdatePassword();
    Grid()->RefreshGrid();
  } catch (const std::exception& e) {
    // "Connection" stays Secure: Apply then names the missing certificate.
    m_certificateName.clear();
    // The row and the password are emptied along with the name. With the name empty, the next
    // switch to Secure passes the test at the top and tries again.
    certificate->SuppressUpdates(true);
    certificate->SetCurrentName({});
    certificate->SuppressUpdates(false);
    key_password->SetValue(wxString());
    Grid()->RefreshGrid();
    // Shown last, so the page behind the dialog is already back in its state without a
    // certificate.
    wxMessageDialog failed(owner, ToWx(e.what()), kServerCertCaption, wxOK | wxICON_ERROR);
    failed.ShowModal();
  }
}
