#pragma once
// The dialog that makes a self-signed TLS server certificate and stores it, with its key, in
// the certificate store of the server the console manages; a key password, when given, is
// stored as a secret beside it. Input on a property grid with the certificate rows
// (cert_property_items.h); checks in the order confirmation, name, alternative names; the
// generation runs under the busy cursor and nothing is stored when it fails.
//
//   CCertificateCreateDlg dlg(owner);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.ResultName());
//
// Also the helper both certificate dialogs use to show a refused row. UI thread only.

#include <string>

#include <wx/string.h>

#include "Manager/app/base/resizable_dialog.h"

class CPGGridManager;
class CPGIKeyPassword;
class CPGISanNames;
class IServer;
class wxButton;
class wxPGProperty;
struct CSetsError;

// The row named in `error` scrolled into view and selected, the message in a warning box
// captioned with the dialog's title, then the focus in the row's edit box with its text
// selected.
void ShowCertificateItemError(wxDialog& dialog, CPGGridManager& grid, const CSetsError& error);

class CCertificateCreateDlg : public ResizableDialog {
 public:
  static constexpr int kIdGrid = 267;
  static constexpr int kIdOk = 3032;
  static constexpr int kIdCancel = 3042;

  explicit CCertificateCreateDlg(wxWindow* parent);

  // "✔ Generate": checks, generates, stores; ends with OK once stored, else stays open.
  void OnOK();

  // After OK: the stored certificate's name.
  const std::string& ResultName() const { return m_resultName; }

  CPGGridManager* Grid() const { return m_grid; }
  wxPGProperty* Item(const char* name) const;
  CPGIKeyPassword* PasswordItem() const { return m_password; }
  CPGISanNames* SanItem() const { return m_san; }

 protected:
  std::string HelpTopic() const override { return "ui-certificate"; }
  wxPropertyGrid* DividerGrid() const override;
  // Wide enough for the alternative names' caption with its count.
  double DefaultDivider() const override { return 0.45; }
  bool MayCancel() override;

 private:
  void Generate();

  IServer* m_server = nullptr;
  std::string m_resultName;
  wxString m_initialName;
  wxString m_initialCommonName;
  CPGGridManager* m_grid = nullptr;
  CPGIKeyPassword* m_password = nullptr;
  wxPGProperty* m_confirm = nullptr;
  CPGISanNames* m_san = nullptr;
};
