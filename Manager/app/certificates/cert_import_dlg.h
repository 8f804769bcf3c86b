#pragma once
// Importing PEM text into the server's certificate store, the pieces the store dialog runs in
// turn: the text read from a chosen file or the clipboard, split (console::SplitPemText), made
// a pair with a second file or clipboard content when a half is missing (CompletePemPair), and
// the import dialog that names the entry and takes the key's password. Before anything is
// stored the key is opened with that password and checked against the certificate; a CA
// certificate alone is stored without a key. UI thread only.

#include <optional>
#include <string>

#include <wx/string.h>
#include <wx/timer.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/pem_parts.h"

class CPGGridManager;
class IServer;
class wxPGProperty;

// The clipboard's text as UTF-8 without a leading byte-order mark; empty when it holds none or
// cannot be opened.
std::string ReadClipboardText();

// A PEM file chosen by the user and read whole; nothing when cancelled or when reading failed
// (the error is shown).
std::optional<std::string> ChoosePemFile(wxWindow* owner, const wxString& initial_dir = {});

// Asks for the missing half (a second clipboard content or file) and merges it; true when
// `parts` then hold a certificate and a key, or a CA certificate alone.
bool CompletePemPair(wxWindow* owner, console::PemParts& parts, bool from_clipboard);

class CCertificateImportDlg : public ResizableDialog {
 public:
  static constexpr int kIdGrid = 267;
  static constexpr int kIdOk = 3032;
  static constexpr int kIdCancel = 3042;
  static constexpr int kIdFocusTimer = 2001;

  CCertificateImportDlg(wxWindow* parent, std::string cert_pem, std::string key_pem,
                        const std::string& suggested_name, bool encrypted, bool is_ca);
  ~CCertificateImportDlg() override;

  // Runs the dialog; with a password row the focus waits in it.
  int DoModal();
  // "✔ Import": checks the name (as typed), the key against the certificate, stores; ends
  // with OK once stored, else stays open.
  void OnOK();

  const std::string& ResultName() const { return m_resultName; }
  CPGGridManager* Grid() const { return m_grid; }
  wxPGProperty* NameItem() const { return m_name; }
  wxPGProperty* PasswordItem() const { return m_password; }

 protected:
  std::string HelpTopic() const override { return "ui-certificate"; }
  wxPropertyGrid* DividerGrid() const override;
  double DefaultDivider() const override { return 0.33; }
  bool MayCancel() override;

 private:
  void Import();
  void FocusPassword();

  IServer* m_server = nullptr;
  std::string m_resultName;
  std::string m_cert;
  std::string m_key;
  bool m_encrypted;
  bool m_isCa;
  wxString m_initialName;
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_name = nullptr;
  wxPGProperty* m_password = nullptr;
  wxTimer m_timer;
};
