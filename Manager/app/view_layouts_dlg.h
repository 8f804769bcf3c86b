#pragma once
// The list of view layouts (command 231): the layouts of the storage in a first group and the
// read-only layouts of the installation folder in a second, with Create New, Duplicate,
// Edit (View when the list is read-only) and Delete. Each opens the layout editor
// (view_layout_dlg.h). The stored rows are reloaded only when the storage's change counter for
// layouts moved, and then updated in place; the installed rows are read once. A stored list that
// cannot be read is reported and ends the dialog with kLoadFailed.
//
//   CViewLayoutsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/dataview.h>
#include <wx/object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manager/app/grouped_list_model.h"
#include "Manager/app/list_dialog_base.h"
#include "options/layout.h"

class IViewLayouts;

// One row: a stored (origin 0) or an installed (origin 1) layout.
struct CViewLayoutRecord {
  enum Origin : int { kStored = 0, kInstalled = 1 };
  int origin = kStored;
  view::Layout layout;
};

class CViewLayoutsDlg : public CListDialogBase {
 public:
  static constexpr char kHelpKey[] = "ui-view-layouts";
  // The dialog's result after the stored layouts could not be read.
  static constexpr int kLoadFailed = 8;
  // Create New refuses once the list holds more than this many layouts, installed included.
  static constexpr std::size_t kMaxLayouts = 1000;

  explicit CViewLayoutsDlg(wxWindow* parent);
  ~CViewLayoutsDlg() override;

  // Loads the rows and runs the list.
  int DoModal();
  // Reloads the stored rows when the change counter moved; false (and the dialog ends with
  // kLoadFailed) after a failed read.
  bool LoadLayouts();

  void OnBnNew();
  void OnBnDuplicate();
  void OnBnEdit();
  void OnBnDelete();
  // Selects the stored row of `name`; installed rows are never selected this way.
  void SelectByName(const std::string& name);
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // The rules of the list's names and cells.
  // "Layout N" for the next new layout.
  std::string NextName() const;
  // The name of a copy of `name`: "<name> copy N", N one more than any row's (1 when none).
  std::string DuplicateName(const std::string& name) const;
  // "✔" when the layout extracts or computes data fields, else "—".
  static std::string DataFieldsCell(const view::Layout& layout);
  // "✔" when the layout's filter differs from the filter that passes everything, else "—".
  static std::string FilterCell(const view::Layout& layout);

  // For the window's tests.
  bool ReadOnly() const { return m_readOnly; }
  std::int64_t ChangeCounter() const { return m_changeCounter; }
  // The rows in display order: stored by name, then installed by name.
  std::vector<const CViewLayoutRecord*> DisplayRows() const;
  // The selected data row; null for none or a group heading.
  const CViewLayoutRecord* Selected() const;
  // The group heading of the origin's rows (valid only while the group has rows).
  wxDataViewItem GroupItem(int origin) const;
  // The text of a row's cell as the list shows it.
  std::string CellText(const CViewLayoutRecord& row, unsigned column) const;

 private:
  void OnAddCommand() override { OnBnNew(); }
  void OnOpenCommand() override { OnBnEdit(); }
  void OnDeleteCommand() override { OnBnDelete(); }
  void OnDuplicateCommand() override { OnBnDuplicate(); }
  void UpdateButtons() override;
  void LoadInstalledRows();
  // Runs the editor; after OK reloads and selects the stored name.
  void RunEditor(const view::Layout& layout, int mode, bool read_only);
  void ShowFailure(std::uint32_t title, const std::string& message, const char* keyword);
  std::vector<const void*> RowsOfOrigin(int origin) const;
  std::size_t SelectedCount() const;

  IViewLayouts* m_layouts = nullptr;
  bool m_readOnly = true;
  std::int64_t m_changeCounter = -1;
  std::int32_t m_nextNumber = 1;
  bool m_failed = false;
  std::vector<std::unique_ptr<CViewLayoutRecord>> m_rows;
  wxObjectDataPtr<CGroupedListModel> m_model;
};
