#pragma once
// The TLS certificate store of the server the console manages: its certificates, CA
// certificates and keys in a list, and every operation on them: a self-signed certificate
// made (CCertificateCreateDlg), PEM text imported from a file or the clipboard
// (cert_import_dlg.h), a public certificate exported to a file or the clipboard (never a key),
// and a certificate deleted together with its key-password secret. At most 100 entries. A user
// without the right to change the store gets a read-only list that still exports. The rows are
// reloaded after every change made here, not on a timer; a list that cannot be read closes the
// dialog after its error.
//
//   CCertificatesDlg dlg(owner);
//   dlg.DoModal();
// UI thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/pem_parts.h"
#include "core/core_certificates.h"

class IServer;
class wxButton;
class wxDataViewListCtrl;
class wxMenu;
class wxPanel;

// One row: the entry's name and the four texts shown.
struct CCertificateRecord {
  std::string name;
  std::string texts[4];  // Name, Type, Issuer, Subject

  void Set(const core::CertificateInfo& info);
};

class CCertificatesDlg : public ResizableDialog {
 public:
  static constexpr int kIdList = 3005;
  static constexpr int kIdGenerate = 3027;
  static constexpr int kIdImport = 3049;
  static constexpr int kIdImportFromFile = 3073;
  static constexpr int kIdImportFromClipboard = 3074;
  static constexpr int kIdExport = 3075;
  static constexpr int kIdExportToFile = 3076;
  static constexpr int kIdExportToClipboard = 3077;
  static constexpr int kIdDelete = 3030;
  static constexpr std::size_t kMaxEntries = 100;

  explicit CCertificatesDlg(wxWindow* parent);
  ~CCertificatesDlg() override;

  // Loads the list and runs the dialog; wxID_CANCEL without showing it when the list cannot
  // be read.
  int DoModal();

  // Reloads the rows, keeping the selection; false (the error shown, the dialog ended) when
  // the list cannot be read.
  bool UpdateList();
  void UpdateButtons();
  // False when read-only (silently) or when the store is full (with a warning).
  bool CanAddCertificate();
  std::optional<std::string> GetSelectedName() const;
  void SelectName(const std::string& name);

  // The commands of the buttons, menus and keys.
  void OnGenerate();
  void OnImport();
  void OnImportFromFile();
  void OnImportFromClipboard();
  void OnExport();
  void OnExportToFile() { ExportCertificate(false); }
  void OnExportToClipboard() { ExportCertificate(true); }
  void OnDelete();
  // Completes the parts, runs the import dialog and reloads.
  void ImportPemParts(console::PemParts parts, bool from_clipboard);
  void ExportCertificate(bool to_clipboard);

  // The menus as they open: Import's, Export's, and the list's for a row or empty space (null
  // when there is none).
  std::unique_ptr<wxMenu> MakeImportMenu() const;
  std::unique_ptr<wxMenu> MakeExportMenu() const;
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) const;

  bool ReadOnly() const { return m_readOnly; }
  // The rows in display order.
  const std::vector<CCertificateRecord>& Rows() const { return m_rows; }
  wxDataViewListCtrl* List() const { return m_list; }

 private:
  void ShowMenuBelow(wxButton& button, wxMenu& menu);
  void FocusList();
  // Sorts the rows by the sort column and fills the list with them.
  void Populate();

  IServer* m_server = nullptr;
  bool m_readOnly = true;
  std::vector<CCertificateRecord> m_rows;  // in display order
  int m_sortColumn = 0;
  bool m_sortAscending = true;
  wxDataViewListCtrl* m_list = nullptr;
  wxPanel* m_empty = nullptr;
  wxButton* m_generate = nullptr;
  wxButton* m_import = nullptr;
  wxButton* m_export = nullptr;
  wxButton* m_delete = nullptr;
};
