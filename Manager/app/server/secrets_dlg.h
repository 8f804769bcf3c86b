#pragma once
// The server's stored secrets: the list (CSecretsDlg) shows each by name as "%name%" with its
// description and adds and deletes them; the editor (CSecretDlg, over the grid CPGridSecret)
// takes one new secret. A value is typed once, masked, and never read back. Rows are kept
// across reloads and matched by name (exact bytes), so the selection survives. A failed listing
// shows its error and ends the list. Without the right to add and delete secrets the list is
// read-only. The checks live in Manager/shell/admin_dialogs.h.
//
// Run on the stack over any window:
//   CSecretsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/object.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/dialogs/list_dialog_base.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/shell/admin_dialogs.h"

class CSecretsListModel;
class IServer;
class wxMenu;

// A row of the list.
struct CSecretRecord {
  std::string name;  // UTF-8, the row's key
  std::string description;
};

class CSecretsDlg : public CListDialogBase {
 public:
  static constexpr char kHelpKey[] = "ui-secrets";

  explicit CSecretsDlg(wxWindow* parent);
  ~CSecretsDlg() override;

  // Lists the secrets and runs the list: wxID_CLOSE after a failed listing, else wxID_CANCEL.
  int DoModal();

  void OnNew();
  void OnDelete();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  const std::vector<CSecretRecord>& Rows() const { return m_rows; }
  std::optional<std::size_t> SelectedRow() const;
  void SelectSecret(const std::string& name);
  bool ReadOnly() const { return m_readOnly; }

 private:
  void OnAddCommand() override { OnNew(); }
  void OnOpenCommand() override {}
  void OnDeleteCommand() override { OnDelete(); }
  void UpdateButtons() override;
  // Lists again and merges; false (and the list ended) after a failed listing. Hides wx's
  // repaint of the same name on purpose (the list dialogs' reload keeps that name): wx reaches
  // its own through wxWindow, and a call with the repaint's arguments does not compile here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  bool Refresh();
#pragma GCC diagnostic pop

  IServer* m_server = nullptr;
  bool m_readOnly = true;
  bool m_failed = false;
  std::vector<CSecretRecord> m_rows;
  wxObjectDataPtr<CSecretsListModel> m_model;
};

// The grid of a new secret: rows "name", "description", "value" and "confirmation", the last
// two masked with "*".
class CPGridSecret : public CPGGridManager {
 public:
  CPGridSecret(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // The texts as typed (UTF-8).
  console::SecretInput Input();
  wxPGProperty* Item(const char* key) const;
};

class CSecretDlg : public ResizableDialog {
 public:
  static constexpr char kHelpKey[] = "ui-secret";

  explicit CSecretDlg(wxWindow* parent);

  // wxID_OK once a secret was added, else wxID_CANCEL.
  int DoModal();
  // After wxID_OK: the name the secret was stored under (after the cut).
  const std::string& StoredName() const { return m_storedName; }
  CPGridSecret& Grid() const { return *m_grid; }

  // "✔ Create": checks, sends, ends with wxID_OK; stays open on a failed check or add.
  void OnCreate();

 protected:
  wxPropertyGrid* DividerGrid() const override;
  double DefaultDivider() const override { return 0.25; }
  bool MayCancel() override;

 private:
  CPGridSecret* m_grid = nullptr;
  std::string m_storedName;
};
