#pragma once
// The stored-item lists that show their rows in the two groups of CGroupedListModel (the
// storage's items, then the installation's read-only ones). The list owns its rows; `Access`
// names a row's group and name (Manager/shell/grouped_rows.h). A reload takes the selection by
// group and name before the merge (which may free the selected row) and selects that row again
// afterwards when it is still there; after a delete the neighbour of the deleted row takes the
// selection.
//
//   class CThingsDlg : public CGroupedListDlg<ThingRow, ThingAccess> {
//     ...
//     bool Refresh() {
//       return ReloadStored([&] { return things->Load(m_changeCounter, loaded); },
//                           [&] { MergeThings(m_rows, loaded); }, "Unable to Load", "KEYWORD");
//     }
//   };
// UI thread only.

#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/object.h>
#include <wx/utils.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/grouped_list_model.h"
#include "Manager/app/dialogs/stored_list_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/grouped_rows.h"

template <class Row, class Access>
class CGroupedListDlg : public CStoredListDlg {
 public:
  // The rows in display order: stored by name, then installed by name.
  std::vector<const Row*> DisplayRows() const { return m_model->template DisplayRows<Row>(); }
  // The (first) selected data row; null for none or a group heading.
  const Row* Selected() const {
    wxDataViewItemArray items;
    List()->GetSelections(items);
    for (const wxDataViewItem& item : items)
      if (const Row* row = CGroupedListModel::RowOf<Row>(item)) return row;
    return nullptr;
  }
  // The group heading (valid only while the group has rows).
  wxDataViewItem GroupItem(int group) const { return CGroupedListModel::GroupItem(group); }
  // Selects the stored row of `name`; installed rows are never selected this way.
  void SelectByName(const std::string& name) {
    for (const Row* row : DisplayRows())
      if (Access::Group(*row) == CGroupedListModel::kStored && Access::Name(*row) == name) {
        CGroupedListModel::SelectRow(List(), row);
        List()->EnsureVisible(CGroupedListModel::ItemOf(row));
        break;
      }
    UpdateButtons();
  }
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override {
    const Row* row = on_row ? Selected() : nullptr;
    return RowMenu(row != nullptr, IsStored(row));
  }

 protected:
  using CStoredListDlg::CStoredListDlg;

  // The model over the rows, with the rest of `source` (columns and cells) from the list.
  void MakeModel(CGroupedListModel::Source source) {
    source.rows = [this](int group) {
      return console::GroupRowsByName<Access>(m_rows, group);
    };
    source.group_of = [](const void* row) { return Access::Group(*static_cast<const Row*>(row)); };
    m_model = new CGroupedListModel(std::move(source));
    List()->AssociateModel(m_model.get());
  }

  // Loads the stored rows with `load` (it gets the busy cursor) and, when the change counter
  // moved, merges them with `merge` and shows the rows anew, the selection kept by name.
  // False after a failed load.
  template <class Load, class Merge>
  bool ReloadStored(Load&& load, Merge&& merge, const std::string& title, const char* keyword) {
    if (m_failed) return false;
    console::Result<console::Counter> counter = console::Counter{-1};
    {
      wxBusyCursor busy;
      counter = load();
    }
    switch (TakeCounter(counter, title, keyword)) {
      case Counted::kFailed: return false;
      case Counted::kUnchanged: return true;
      case Counted::kMoved: break;
    }
    // Taken before the merge, which may free the selected row.
    const console::RowKey selected = console::KeyOf<Access>(Selected());
    Freeze();
    merge();
    ShowRows(selected);
    Thaw();
    return true;
  }
  // Shows the rows anew, the row of `keep` selected when it is still there.
  void ShowRows(const console::RowKey& keep) {
    m_model->Reload(List());
    ShowListOrEmptyText(m_rows.empty());
    CGroupedListModel::SelectRow(List(), console::FindRow<Access>(DisplayRows(), keep));
    UpdateButtons();
  }

  static bool IsStored(const Row* row) {
    return row != nullptr && Access::Group(*row) == CGroupedListModel::kStored;
  }
  void UpdateButtons() override {
    const Row* row = Selected();
    EnableButtons(row != nullptr, IsStored(row));
  }

  // Asks what Open does with an installed row: wxID_YES copies it, wxID_NO views it; on
  // anything else the list takes the focus back.
  int AskInstalledOpen(const wxString& caption) {
    wxMessageDialog box(this, ToWxLines(console::kInstalledBlobQuestion), caption,
                        wxYES_NO | wxCANCEL | wxICON_INFORMATION);
    const int answer = box.ShowModal();
    if (answer != wxID_YES && answer != wxID_NO && IsModal()) List()->SetFocus();
    return answer;
  }
  // Deletes the selected stored row after `question` (given its name) is answered OK, through
  // `remove` (it gets the busy cursor). A failure is reported with `title` and `keyword`; the
  // rows are then reloaded and, after a delete, the neighbour selected.
  template <class Question, class Remove>
  void DeleteSelected(Question&& question, Remove&& remove, const std::string& title,
                      const char* keyword) {
    const Row* row = Selected();
    if (!IsStored(row)) return;
    const std::string name = Access::Name(*row);
    // The neighbour takes the selection: the next row of the group, else the one before.
    std::string neighbour;
    if (const auto* next = static_cast<const Row*>(m_model->NeighbourOf(row)))
      neighbour = Access::Name(*next);
    wxMessageDialog box(this, ToWxLines(question(name)), ToWx(LoadResString(31035)),
                        wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
    console::Result<void> deleted;
    {
      wxBusyCursor busy;
      deleted = remove(name);
    }
    if (!IsModal()) return;
    if (!deleted) ShowFailure(title, deleted.error().message(), keyword);
    if (!Reload()) return;
    if (deleted && !neighbour.empty()) SelectByName(neighbour);
    List()->SetFocus();
  }
  // The list's reload of its stored rows (ReloadStored with its storage).
  virtual bool Reload() = 0;

  std::vector<std::unique_ptr<Row>> m_rows;
  wxObjectDataPtr<CGroupedListModel> m_model;
};
