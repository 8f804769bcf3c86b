#pragma once
// The lists of the storage's named blobs: field collections (command 362), filter lists (360)
// and field dictionaries (361), one design with the differences in the kinds table
// (Manager/shell/blob_list_model.h). A list shows the blobs of the storage index in a first
// group and the read-only blobs of the installation folder in a second; it creates, duplicates,
// opens and deletes them through the blob editors (named_blob_dlg.h). The stored rows are
// reloaded only when the index's change counter for the kind moved, and then updated in place.
// A list that cannot be read is reported and ends the dialog with wxID_CLOSE.
//
//   CFilterListsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/dataview.h>
#include <wx/object.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/grouped_list_model.h"
#include "Manager/app/list_dialog_base.h"
#include "Manager/shell/blob_list_model.h"

class IStorageExtra;

class CNamedBlobListDlg : public CListDialogBase {
 public:
  ~CNamedBlobListDlg() override;

  // Loads the rows and runs the list: wxID_CLOSE when the stored list could not be read.
  int DoModal();
  // Reloads the stored rows when the change counter moved; false (and the dialog ends with
  // wxID_CLOSE) after a failed read.
  bool RefreshList();

  void OnBnAddItem();
  void OnBnCopyItem();
  void OnBnEditItem();
  void OnBnDeleteItem();
  // Selects the stored row of `name`; installed rows are never selected this way.
  void SelectByName(const std::string& name);
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  bool ReadOnly() const { return m_readOnly; }
  const console::BlobListKindInfo& Info() const { return m_info; }
  // The rows in display order: stored by name, then installed by name.
  std::vector<const console::BlobRow*> DisplayRows() const;
  // The selected data row; null for none or a group heading.
  const console::BlobRow* Selected() const;
  std::int32_t NextNumber() const { return m_nextNumber; }
  std::int64_t ChangeCounter() const { return m_changeCounter; }
  // The group heading of the type's rows (valid only while the group has rows).
  wxDataViewItem GroupItem(std::int32_t type) const;

 protected:
  CNamedBlobListDlg(wxWindow* parent, console::BlobKind kind);

 private:
  void OnAddCommand() override { OnBnAddItem(); }
  void OnOpenCommand() override { OnBnEditItem(); }
  void OnDeleteCommand() override { OnBnDeleteItem(); }
  void OnDuplicateCommand() override { OnBnCopyItem(); }
  void UpdateButtons() override;
  void LoadInstalledRows();
  // Loads the content of `row`; reports a failure (and gives none).
  std::optional<std::string> LoadContent(const console::BlobRow& row);
  // Runs the kind's editor; after OK reloads and selects the saved name.
  void RunEditor(bool is_new, strg::BlobHeader header, const std::string& content,
                 bool read_only);
  void ShowFailure(const char* title, const std::string& message, const char* keyword);
  // Rebuilds the shown rows from the records, the groups expanded, the row of that type and
  // name selected again when there was a selection.
  void Repopulate(bool had_selection, std::int32_t selected_type, const std::string& selected_name);
  // The rows of a group (BlobRow::Type) by name.
  std::vector<const void*> RowsOfType(std::int32_t type) const;

  const console::BlobListKindInfo& m_info;
  IStorageExtra* m_storage = nullptr;
  bool m_readOnly = true;
  std::int64_t m_changeCounter = -1;
  std::int32_t m_nextNumber = 1;
  bool m_failed = false;
  console::BlobRows m_rows;
  wxObjectDataPtr<CGroupedListModel> m_model;
};

class CFieldCollectionsDlg : public CNamedBlobListDlg {
 public:
  explicit CFieldCollectionsDlg(wxWindow* parent);
};

class CFilterListsDlg : public CNamedBlobListDlg {
 public:
  explicit CFilterListsDlg(wxWindow* parent);
};

class CFieldDictionariesDlg : public CNamedBlobListDlg {
 public:
  explicit CFieldDictionariesDlg(wxWindow* parent);
};
