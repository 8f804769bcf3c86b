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

#include "Manager/app/dialogs/grouped_list_dlg.h"
#include "options/layout.h"

class IViewLayouts;

// One row: a stored (origin 0) or an installed (origin 1) layout.
struct CViewLayoutRecord {
  enum Origin : int { kStored = 0, kInstalled = 1 };
  int origin = kStored;
  view::Layout layout;
};

struct CViewLayoutRecordAccess {
  static int Group(const CViewLayoutRecord& row) { return row.origin; }
  static const std::string& Name(const CViewLayoutRecord& row) { return row.layout.name; }
};

class CViewLayoutsDlg : public CGroupedListDlg<CViewLayoutRecord, CViewLayoutRecordAccess> {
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
  // The text of a row's cell as the list shows it.
  std::string CellText(const CViewLayoutRecord& row, unsigned column) const;

 private:
  void OnAddCommand() override { OnBnNew(); }
  void OnOpenCommand() override { OnBnEdit(); }
  void OnDeleteCommand() override { OnBnDelete(); }
  void OnDuplicateCommand() override { OnBnDuplicate(); }
  bool Reload() override { return LoadLayouts(); }
  void LoadInstalledRows();
  // Runs the editor; after OK reloads and selects the stored name.
  void RunEditor(const view::Layout& layout, int mode, bool read_only);

  IViewLayouts* m_layouts = nullptr;
  std::int32_t m_nextNumber = 1;
};
