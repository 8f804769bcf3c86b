/*
 * Runs a modal property-grid form that generates a self-signed certificate and adds it to the
 * server's store. The constructor fills the rows and remembers the proposed names, which MayCancel
 * later compares with the current ones. OnOK commits the open editor and calls Generate, which
 * reads the rows by name and throws a CSetsError naming the row at fault; ShowCertificateItemError
 * then leads the user to that row. Once the certificate is stored, the chosen name is kept and the
 * modal run ends with wxID_OK.
 */
#include "Manager/app/certificates/cert_create_dlg.h"

#include <exception>
#include <string>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/cert_candidates.h"
#include "Manager/local/self_signed_cert.h"
#include "Manager/shell/cert_passwords.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/remote_access_cert.h"
#include "core/core_certificates.h"

namespace {

constexpr char kCreateTitle[] = "Generate Self-signed Certificate";
constexpr char kNameHelp[] =
    "Name of the certificate in the store. Letters, digits, underscore, and hyphen only. "
    "Maximum 128 characters.";

// Trim cuts one end per call: true means the right, false the left. Spaces inside the text stay.
wxString TrimmedBothEnds(wxString text) {
  text.Trim(true);
  text.Trim(false);
  return text;
}

}  // namespace

// Finds the row by the name the error carries. With no such row the message is still shown, but
// selection and focus stay as they were.
void ShowCertificateItemError(wxDialog& dialog, CPGGridManager& manager,
                              const CSetsError& error) {
  wxPropertyGrid* grid = manager.GetGrid();
  wxPGProperty* item = grid->GetPropertyByName(ToWx(error.item));
  if (item != nullptr) {
    grid->EnsureVisible(item);
    // Selected without focus first, so the row and its help are already visible behind the message
    // box.
    grid->SelectProperty(item, false);
    manager.SetDescription(item->GetLabel(), item->GetHelpString());
  }
  wxMessageDialog box(&dialog, ToWxLines(error.message), dialog.GetTitle(),
                      wxOK | wxICON_WARNING);
  box.ShowModal();
  // The message box runs its own event loop, in which a lost session can end this dialog; focus is
  // moved only while the dialog is still running modally.
  if (item == nullptr || !dialog.IsModal()) return;
  grid->SetFocus();
  grid->SelectProperty(item, true);
  // A text editor gets its whole content selected, so that typing replaces the rejected value;
  // other editors only take the focus.
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = grid->GetEditorControl()) {
    editor->SetFocus();
  }
}

CCertificateCreateDlg::CCertificateCreateDlg(wxWindow* parent)
    : ResizableDialog(parent, kCreateTitle, "ui-certificate", wxSize(360, 262)),
      m_server(GetConsoleInterface<IServer>()) {
  // In dialog units the layout keeps a margin of 7: 7 + 346 + 7 gives the width of 360, the grid
  // ends at 7 + 225 = 232, and the buttons run from 239 to 255, 7 above the bottom edge at 262.
  m_grid = new CPGGridManager(this, kIdGrid, DluPoint(7, 7), DluSize(346, 225),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  AddHelpButton(7, 239);
  auto* ok =
      new wxButton(this, kIdOk, ToWx("\u2714 Generate"), DluPoint(211, 239), DluSize(68, 16));
  auto* cancel =
      new wxButton(this, kIdCancel, ToWx("\u2716 Cancel"), DluPoint(285, 239), DluSize(68, 16));
  ok->SetDefault();
  // An anchor records the control's present place, so each control must already be placed here. If
  // the dialog grows by 40 by 30 pixels, the grid grows by as much, while the two buttons move by
  // 40 and 30 and keep their size.
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdOk, 100, 100, 0, 0);
  SetResizePercent(Anchors(), kIdCancel, 100, 100, 0, 0);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  // Ends the run directly; the base class asks MayCancel only for Escape and the close box.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });

  // The certificate is for the server: managed remotely, the names proposed are the server's
  // host as the connection names it, not this computer's names and addresses.
  IManager* manager = GetConsoleInterface<IManager>();
  // Without a manager the server counts as local, and this computer's names are proposed.
  const bool remote = manager != nullptr && manager->IsRemote();
  const std::string server_host =
      remote ? console::ServerCertificateHost(*manager, std::string()) : std::string();
  const wxString name = ToWx(console::MakeDefaultCertificateName(m_server));
  const wxString common_name = ToWx(remote ? server_host : core::DefaultCommonName());
  // Kept exactly as the rows first show them, since MayCancel compares text with text.
  m_initialName = name;
  m_initialCommonName = common_name;

  CPGGrid* grid = m_grid->Grid();
  wxPGProperty* cert = grid->Append(new wxPropertyCategory("Certificate", "certificate"));
  cert->SetHelpString("Certificate properties.");
  grid->Append(new wxStringProperty("Name", "name", name))->SetHelpString(kNameHelp);
  grid->Append(new wxIntProperty("Expiration (days)", "days", 3650))
      ->SetHelpString("Sets the certificate to expire after the specified number of days.");
  grid->Append(new CPGIHostName("Common Name (CN)", "cn", common_name))
      ->SetHelpString("For example, a fully qualified hostname or IP address.");
  wxPGProperty* subject =
      grid->Append(new wxPropertyCategory("Optional Subject Fields", "subject"));
  subject->SetHelpString("Attributes of the certificate owner.");
  const struct {
    const char* label;
    const char* name;
    const char* help;
  } fields[] = {
      {"Country code (C)", "c", "Two-letter country code. Examples: US, CA."},
      {"State or province name (ST)", "st", "Example: California"},
      {"Locality name (L)", "l", "Example: San Francisco"},
      {"Organization name (O)", "o", "Example: Example, Inc."},
      {"Organizational unit (OU)", "ou", "List of the subject's organizational units (OU)."},
  };
  for (const auto& field : fields)
    grid->AppendIn(subject, new wxStringProperty(field.label, field.name))
        ->SetHelpString(field.help);
  subject->SetExpanded(false);
  m_san = new CPGISanNames("san");
  // Append puts a row into the category added last, which is now the subject's, so this row has to
  // name the certificate category as its parent.
  grid->AppendIn(cert, m_san);
  if (remote)
    m_san->AddHostEntry(server_host);
  else
    m_san->AddDefaultEntries();

  wxPGProperty* key = grid->Append(new wxPropertyCategory("Private Key", "private_key"));
  key->SetHelpString("Private RSA key options.");
  wxPGChoices bits;
  // The choice values are the bit counts themselves, so Generate passes the row's number on as it
  // is: choosing "4096" yields 4096.
  bits.Add("2048", 2048);
  bits.Add("4096", 4096);
  grid->Append(new wxEnumProperty("Key size", "key_bits", bits, 2048))
      ->SetHelpString("Size of the private key in bits. The default is 2048.");
  m_password = new CPGIKeyPassword("Encrypt key with password", "key_password");
  grid->Append(m_password);
  m_password->SetHelpString("(Optional) Encrypt the output file with the provided password.");
  m_confirm = grid->Append(new wxStringProperty("Password confirmation", "confirm"));
  m_confirm->ChangeFlag(wxPG_PROP_PASSWORD, true);
  m_confirm->SetHelpString(
      "Re-enter the password to confirm. Leave both password fields empty to write an "
      "unencrypted key.");
  m_password->SetCompanion(m_confirm);
  // Once shown: the grid clears its help panel when it is first laid out.
  CallAfter([this] {
    // A row selected by then shows its own help, which this hint must not replace.
    if (m_grid->GetGrid()->GetSelection() == nullptr)
      m_grid->SetDescription(kCreateTitle,
                             "Fill in the name. The certificate is stored on the server.");
  });
  FinishAnchors();
}

// Gives null for an unknown name, and the callers use the result unchecked: a row renamed in the
// constructor must be renamed in MayCancel, Generate and the errors thrown there too.
wxPGProperty* CCertificateCreateDlg::Item(const char* name) const {
  return m_grid->GetGrid()->GetPropertyByName(name);
}

// DoModal asks for this grid before and after the run, to restore and store its divider under the
// dialog's key.
wxPropertyGrid* CCertificateCreateDlg::DividerGrid() const { return m_grid->GetGrid(); }

bool CCertificateCreateDlg::MayCancel() {
  // Text still being typed reaches its row only on commit; without this an unfinished edit would
  // not count as a change.
  m_grid->GetGrid()->CommitChangesFromEditor();
  // Only the rows a user fills in first count as changes.
  if (Item("name")->GetValueAsString() == m_initialName &&
      Item("cn")->GetValueAsString() == m_initialCommonName && m_password->GetPassword().empty())
    return true;
  wxMessageDialog ask(this, "The changes you have made will be discarded.",
                      "Changes Not Applied", wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}

void CCertificateCreateDlg::OnOK() {
  m_grid->GetGrid()->CommitChangesFromEditor();
  // Either kind of failure leaves the dialog open with its rows intact, so the user can correct
  // them and try again. Row errors have their own handler because they carry the row to select.
  try {
    Generate();
  } catch (const CSetsError& error) {
    ShowCertificateItemError(*this, *m_grid, error);
  } catch (const std::exception& error) {
    wxMessageDialog box(this,
                        ToWxLines(std::string("Failed to generate key/certificate.\r\n\r\n") +
                                  error.what()),
                        kCreateTitle, wxOK | wxICON_ERROR);
    box.ShowModal();
  }
}

void CCertificateCreateDlg::Generate() {
  const std::string password = m_password->GetPassword();
  // Two empty fields match as well, which is how an unencrypted key is requested.
  if (password != FromWx(m_confirm->GetValue().GetString()))
    throw CSetsError{"confirm", "The password and confirmation do not match."};
  // Only the ends are trimmed, so " web-1 " is stored as "web-1".
  const std::string name = FromWx(TrimmedBothEnds(Item("name")->GetValueAsString()));
  if (name.empty()) throw CSetsError{"name", "Please enter a name."};
  if (!core::IsValidCertificateName(name))
    throw CSetsError{"name", "The name may contain only letters, digits, underscore, and hyphen."};

  core::SelfSignedCertParams params;
  params.key_password = password;
  params.key_bits = static_cast<std::int32_t>(Item("key_bits")->GetValue().GetLong());
  params.days = static_cast<std::int32_t>(Item("days")->GetValue().GetLong());
  params.cn = FromWx(TrimmedBothEnds(Item("cn")->GetValueAsString()));
  params.c = FromWx(Item("c")->GetValueAsString());
  params.st = FromWx(Item("st")->GetValueAsString());
  params.l = FromWx(Item("l")->GetValueAsString());
  params.o = FromWx(Item("o")->GetValueAsString());
  params.ou = FromWx(Item("ou")->GetValueAsString());
  params.san = m_san->GetEntries();

  // Either one is enough to pass without a question. Answering anything but Yes returns to the
  // form with nothing generated.
  if (params.cn.empty() && params.san.empty()) {
    wxMessageDialog ask(this,
                        "The certificate has no Common Name (CN) and no Subject Alternative "
                        "Names (SAN). Generate it anyway?",
                        kCreateTitle, wxYES_NO | wxICON_WARNING);
    if (ask.ShowModal() != wxID_YES) return;
  }

  core::GeneratedCertificate generated;
  {
    // The inner block restores the normal cursor before any later message box opens. An exception
    // from the generation also passes through here and is reported by OnOK.
    wxBusyCursor busy;
    generated = core::GenerateSelfSignedCertificate(params);
  }
  std::string secret;
  const console::Result<void> stored = console::AddCertificateWithPassword(
      m_server, name, generated.cert_pem, generated.key_pem, password, &secret);
  // A lost session has ended this dialog already.
  if (!IsModal()) return;
  if (!stored) {
    // A taken name is thrown as a row error, so the user lands on the name row; other failures
    // open the error dialog, and this form stays open behind it.
    if (console::IsFileExistsError(stored.error()))
      throw CSetsError{"name",
                       "A certificate with this name already exists. Please specify a different "
                       "name."};
    CErrMessageDlg dlg("Unable to Add Certificate", this);
    dlg.Message = stored.error().message();
    dlg.SupportKeyword = "BRD_ERR_ADD_CERTIFICATE";
    dlg.DoModal();
    return;
  }
  // Set only after the certificate was stored, and in its trimmed form.
  m_resultName = name;
  // Filled only when the password was saved as a secret; the user is told its name before the
  // dialog ends.
  if (!secret.empty()) {
    wxMessageDialog box(this,
                        ToWx("The encryption password was saved to Secret Strings as " + secret +
                             "."),
                        kCreateTitle, wxOK | wxICON_INFORMATION);
    box.ShowModal();
  }
  EndModal(wxID_OK);
}
