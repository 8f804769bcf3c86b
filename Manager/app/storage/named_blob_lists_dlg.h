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

#include "Manager/app/dialogs/grouped_list_dlg.h"
#include "Manager/shell/blob_list_model.h"

class IStorageExtra;

class CNamedBlobListDlg : public CGroupedListDlg<console::BlobRow, console::BlobRowAccess> {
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

  // For the window's tests.
  const console::BlobListKindInfo& Info() const { return m_info; }
  std::int32_t NextNumber() const { return m_nextNumber; }

 protected:
  CNamedBlobListDlg(wxWindow* parent, console::BlobKind kind);

 private:
  void OnAddCommand() override { OnBnAddItem(); }
  void OnOpenCommand() override { OnBnEditItem(); }
  void OnDeleteCommand() override { OnBnDeleteItem(); }
  void OnDuplicateCommand() override { OnBnCopyItem(); }
  bool Reload() override { return RefreshList(); }
  void LoadInstalledRows();
  // Loads the content of `row`; reports a failure (and gives none).
  std::optional<std::string> LoadContent(const console::BlobRow& row);
  // Runs the kind's editor; after OK reloads and selects the saved name.
  void RunEditor(bool is_new, strg::BlobHeader header, const std::string& content,
                 bool read_only);

  const console::BlobListKindInfo& m_info;
  IStorageExtra* m_storage = nullptr;
  std::int32_t m_nextNumber = 1;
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
