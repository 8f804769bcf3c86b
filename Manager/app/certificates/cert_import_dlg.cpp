/*
 * Turns PEM text from a file or the clipboard into an entry in the server's store. The free
 * functions come first: they read text and complete a lone certificate or key with its other half,
 * and the dialog then works on its own copies of the two texts. Pressing Import commits the grid's
 * editor, checks the name, then the key against the certificate, and only then calls the server. A
 * refused value travels as a thrown CSetsError up to OnOK, which shows the row and leaves the
 * dialog open; other store errors get an error dialog. The result name is set only after the store
 * succeeded.
 */
#include "Manager/app/certificates/cert_import_dlg.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/textctrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/certificates/cert_create_dlg.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/shell/cert_passwords.h"
#include "Manager/shell/interfaces.h"
#include "core/core_certificates.h"
#include "core/files.h"

namespace {

constexpr char kImportTitle[] = "Import Certificate";
constexpr char kImportHelp[] =
    "Review the certificate name and import the PEM pair into the server store.";
constexpr char kNoPemInClipboard[] =
    "The clipboard does not contain a PEM certificate or private key.";
constexpr char kNoPemInFile[] = "The selected file is not a PEM certificate or private key.";
constexpr int kImportFocusDelayMs = 50;

// Serves both the file reading below and a store call that fails. Input the user can mend is
// reported on its grid row or in a plain warning box instead.
void ShowImportFailure(wxWindow* owner, const std::string& message) {
  CErrMessageDlg dlg("Unable to Import Certificate", owner);
  dlg.Message = message;
  dlg.SupportKeyword = "BRD_ERR_IMPORT_CERTIFICATE";
  dlg.DoModal();
}

}  // namespace

std::string ReadClipboardText() {
  std::string text;
  // The locker opens the clipboard here and closes it when the function returns. Opening can fail
  // while another program holds the clipboard, so the result is tested before use.
  wxClipboardLocker lock;
  if (!wxTheClipboard->IsOpened()) return text;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = FromWx(data.GetText());
  }
  // Text copied out of a file may begin with the UTF-8 byte-order mark, the bytes EF BB BF. One
  // such mark is cut, so the text starts directly with its first PEM line.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

// An empty result covers both a cancelled dialog and an error already shown here, so callers stop
// without a message of their own.
std::optional<std::string> ChoosePemFile(wxWindow* owner, const wxString& initial_dir) {
  wxFileDialog dlg(owner, wxFileSelectorPromptStr, initial_dir, wxString(),
                   "PEM File (*.pem;*.crt;*.cer;*.key)|*.pem;*.crt;*.cer;*.key|"
                   "All Files (*.*)|*",
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  const std::filesystem::path path(FromWx(dlg.GetPath()));
  // A PEM text is small; a larger file is refused before it is read rather than loaded whole
  // (the store takes nothing larger either).
  std::error_code size_error;
  // This overload reports failure through the error code and does not throw. When the size cannot
  // be told, the check below is skipped and the read gives the error, if there is one. A file of
  // exactly the limit passes.
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > core::kMaxCertificateFileBytes) {
    ShowImportFailure(owner,
                      make_error_code(boost::system::errc::file_too_large).message());
    return std::nullopt;
  }
  // The limit is given to the read as well, because the size may be unknown at this point or may
  // have changed since it was queried.
  boost::system::result<std::string> data =
      core::ReadFileData(path, 0, core::kMaxCertificateFileBytes);
  if (!data) {
    ShowImportFailure(owner, data.error().message());
    return std::nullopt;
  }
  return std::move(*data);
}

// Expects at least one half in `parts`; with both empty the question would speak of a private key
// that is not there. A complete pair or a CA certificate returns at once without asking. The user
// is asked only once: cancelling, or a second text without the missing half, ends with false, and
// `parts` may then already be changed and should be dropped.
bool CompletePemPair(wxWindow* owner, console::PemParts& parts, bool from_clipboard) {
  const bool has_cert = !parts.cert.empty();
  if (has_cert && (!parts.key.empty() || parts.is_ca)) return true;
  const char* question =
      from_clipboard
          ? (has_cert ? "The clipboard contains a certificate but no private key. Copy the "
                        "private key (PEM) to the clipboard, then click OK."
                      : "The clipboard contains a private key but no certificate. Copy the "
                        "certificate (PEM) to the clipboard, then click OK.")
          : (has_cert ? "The selected PEM file contains a certificate but no private key. Now "
                        "select the PEM file that contains the private key."
                      : "The selected PEM file contains a private key but no certificate. Now "
                        "select the PEM file that contains the certificate.");
  wxMessageDialog ask(owner, question, kImportTitle, wxOK | wxCANCEL | wxICON_INFORMATION);
  if (ask.ShowModal() != wxID_OK) return false;
  std::string text;
  if (from_clipboard) {
    text = ReadClipboardText();
  } else {
    std::optional<std::string> chosen = ChoosePemFile(owner);
    if (!chosen) return false;
    text = std::move(*chosen);
  }
  // Only the missing half is taken from the second text. If the first text gave a certificate and
  // the second holds a certificate and a key, the first certificate stays and only the key is
  // added; whether the two belong together is checked later, in Import.
  const console::PemParts second = console::SplitPemText(text);
  if (has_cert) {
    parts.key = second.key;
    // The flag describes the key, so it comes from the same text as the key. When the key was in
    // the first text, the flag already set there stays.
    parts.encrypted = second.encrypted;
  } else {
    parts.cert = second.cert;
  }
  if (parts.cert.empty() || parts.key.empty()) {
    wxMessageDialog box(owner, from_clipboard ? kNoPemInClipboard : kNoPemInFile, kImportTitle,
                        wxOK | wxICON_WARNING);
    box.ShowModal();
    return false;
  }
  return true;
}

// ---- CCertificateImportDlg ----

CCertificateImportDlg::CCertificateImportDlg(wxWindow* parent, std::string cert_pem,
                                             std::string key_pem,
                                             const std::string& suggested_name, bool encrypted,
                                             bool is_ca)
    : ResizableDialog(parent, kImportTitle, "ui-certificate", wxSize(260, 150)),
      m_server(GetConsoleInterface<IServer>()),
      m_cert(std::move(cert_pem)),
      m_key(std::move(key_pem)),
      m_encrypted(encrypted),
      m_isCa(is_ca),
      m_initialName(ToWx(suggested_name)),
      m_timer(this, kIdFocusTimer) {
  m_grid = new CPGGridManager(this, kIdGrid, DluPoint(7, 7), DluSize(246, 113),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  AddHelpButton(7, 127);
  auto* ok = new wxButton(this, kIdOk, ToWx("\u2714 Import"), DluPoint(111, 127), DluSize(68, 16));
  auto* cancel =
      new wxButton(this, kIdCancel, ToWx("\u2716 Cancel"), DluPoint(185, 127), DluSize(68, 16));
  ok->SetDefault();
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdOk, 100, 100, 0, 0);
  SetResizePercent(Anchors(), kIdCancel, 100, 100, 0, 0);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    m_timer.Stop();
    FocusPassword();
  });

  CPGGrid* grid = m_grid->Grid();
  // The category goes in first, since rows appended after it are placed under it. The row names
  // "name" and "password" used below are also the ones Import puts into its errors, so both places
  // must change together.
  wxPGProperty* category = grid->Append(
      new wxPropertyCategory(m_isCa ? "CA certificate" : "Certificate", "certificate"));
  category->SetHelpString(kImportHelp);
  m_name = grid->Append(new wxStringProperty("Name", "name", m_initialName));
  m_name->SetHelpString(
      "Name of the certificate in the store. Letters, digits, underscore, and hyphen only. "
      "Maximum 128 characters.");
  // The password row exists only for an encrypted key that will really be stored. In the other
  // cases m_password stays null, which is why its other uses test it first.
  if (m_encrypted && !m_isCa) {
    constexpr char kPasswordHelp[] = "Password to decrypt the password-protected private key.";
    grid->Append(new wxPropertyCategory("Private Key", "private_key"))
        ->SetHelpString(kPasswordHelp);
    m_password = grid->Append(new wxStringProperty("Password", "password"));
    m_password->ChangeFlag(wxPG_PROP_PASSWORD, true);
    m_password->SetHelpString(kPasswordHelp);
  }
  // Once shown: the grid clears its help panel when it is first laid out.
  CallAfter([this] {
    // A selected row shows its own help text, so the general text is set only when nothing is
    // selected.
    if (m_grid->GetGrid()->GetSelection() == nullptr)
      m_grid->SetDescription(kImportTitle, kImportHelp);
  });
  FinishAnchors();
}

CCertificateImportDlg::~CCertificateImportDlg() { m_timer.Stop(); }

wxPropertyGrid* CCertificateImportDlg::DividerGrid() const { return m_grid->GetGrid(); }

int CCertificateImportDlg::DoModal() {
  if (m_password != nullptr) {
    m_grid->GetGrid()->SetFocus();
    m_grid->GetGrid()->SelectProperty(m_password, false);
    // Once on screen the grid has its editor: the caret goes into it then.
    m_timer.Start(kImportFocusDelayMs);
  }
  const int code = ResizableDialog::DoModal();
  m_timer.Stop();
  return code;
}

// The order matters: the grid creates the editor control for the selected row, so the row must be
// selected before the control is asked for. The cast yields null when no text editor is open, and
// then only the selection remains. Selecting the whole text lets typing replace an earlier
// password.
void CCertificateImportDlg::FocusPassword() {
  if (m_password == nullptr) return;
  wxPropertyGrid* grid = m_grid->GetGrid();
  grid->SetFocus();
  grid->EnsureVisible(m_password);
  grid->SelectProperty(m_password, true);
  m_grid->SetDescription(m_password->GetLabel(), m_password->GetHelpString());
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  }
}

// Commits the open editor first, since text still being typed is not yet in the row's value. Only
// the end result counts: a name changed from "web1" to "web2" and back to "web1" is no change and
// brings no question.
bool CCertificateImportDlg::MayCancel() {
  m_grid->GetGrid()->CommitChangesFromEditor();
  const bool password_empty =
      m_password == nullptr || m_password->GetValue().GetString().empty();
  if (m_name->GetValueAsString() == m_initialName && password_empty) return true;
  wxMessageDialog ask(this, "The changes you have made will be discarded.",
                      "Changes Not Applied", wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}

void CCertificateImportDlg::OnOK() {
  // Without this, a value typed just before the button was pressed would be missing from the
  // checks below.
  m_grid->GetGrid()->CommitChangesFromEditor();
  try {
    Import();
  } catch (const CSetsError& error) {
    ShowCertificateItemError(*this, *m_grid, error);
  }
}

// Every check throws before the server is called, so a refused value leaves the store untouched.
// Returning normally without ending the dialog means the store call failed and was reported, or
// the dialog was no longer modal.
void CCertificateImportDlg::Import() {
  // As typed: a blank at either end is refused, not trimmed away.
  const std::string name = FromWx(m_name->GetValueAsString());
  if (name.empty()) throw CSetsError{"name", "Please enter a name."};
  if (!core::IsValidCertificateName(name))
    throw CSetsError{"name", "The name may contain only letters, digits, underscore, and hyphen."};
  // The raw value is read because GetValueAsString returns asterisks for a row with the password
  // flag.
  const std::string password =
      m_password != nullptr ? FromWx(m_password->GetValue().GetString()) : std::string();

  std::string secret;
  // Starts as an error, so that a CA certificate without a server connection ends in the failure
  // message instead of counting as stored.
  console::Result<void> stored =
      boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  // A CA certificate goes in alone: a key that came with it is neither checked nor sent.
  if (m_isCa) {
    if (m_server != nullptr) stored = m_server->AddCertificate(name, m_cert);
  } else {
    // The server could load neither a key its password does not open nor a key of another
    // certificate: refused here, on the row that can mend it.
    const char* password_item = m_password != nullptr ? "password" : "name";
    // A wrong password is reported on the password row when there is one. Without that row the
    // error falls back to the name row, because the error must name a row that exists.
    switch (console::CheckPemKeyPair(m_cert, m_key, password)) {
      case console::PemPairCheck::kOk: break;
      case console::PemPairCheck::kWrongPassword:
        throw CSetsError{password_item, "The password does not open the private key."};
      case console::PemPairCheck::kUnreadableKey:
        throw CSetsError{"name", "The private key cannot be read."};
      case console::PemPairCheck::kUnreadableCert:
        throw CSetsError{"name", "The certificate cannot be read."};
      case console::PemPairCheck::kForeignKey:
        throw CSetsError{"name", "The private key does not belong to the certificate."};
    }
    stored = console::AddCertificateWithPassword(m_server, name, m_cert, m_key, password, &secret);
  }
  // A lost session has ended this dialog already.
  if (!IsModal()) return;
  if (!stored) {
    // A taken name can be mended in the dialog, so it goes to the name row. Other errors are shown
    // with the server's message, and the dialog stays open for another try.
    if (console::IsFileExistsError(stored.error()))
      throw CSetsError{"name",
                       "A certificate with this name already exists. Please specify a different "
                       "name."};
    ShowImportFailure(this, stored.error().message());
    return;
  }
  m_resultName = name;
  // The certificate is already stored here, so the box only informs. An empty `secret` means there
  // is no saved password to tell about.
  if (!secret.empty()) {
    wxMessageDialog box(this,
                        ToWx("The encryption password was saved to Secret Strings as " + secret +
                             "."),
                        kImportTitle, wxOK | wxICON_INFORMATION);
    box.ShowModal();
  }
  EndModal(wxID_OK);
}
