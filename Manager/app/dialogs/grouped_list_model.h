#pragma once
// The tree model of the console's grouped item lists (named blobs, parsers, report templates,
// view layouts): the items of the syslog storage under a "Syslog Storage" heading, then the
// read-only items of the installation folder under "Installation". A heading is shown only while
// its group has rows, and it fills only the expander column. The owner keeps the rows; the model
// asks it for each group's rows in display order and for each cell's value. Items are the rows'
// addresses, so a row must stay where it is until the model is reloaded (`Reload`).
//
//   m_model = new CGroupedListModel({.columns = 3,
//                                    .rows = [this](int group) { return RowsOf(group); },
//                                    .group_of = [](const void* row) { ... },
//                                    .value = [](wxVariant& v, const void* row, unsigned col) {...}});
//   List()->AssociateModel(m_model.get());
//   ...
//   m_model->Reload(List());               // after the rows changed
//   const Row* row = CGroupedListModel::RowOf<Row>(List()->GetSelection());
// UI thread only.

#include <wx/dataview.h>
#include <wx/string.h>
#include <wx/variant.h>

#include <functional>
#include <vector>

class CGroupedListModel : public wxDataViewModel {
 public:
  enum Group : int { kStored = 0, kInstalled = 1 };

  struct Source {
    unsigned columns = 1;
    // The column types wxVariant names ("string", "bool", …); "string" where none is given.
    std::vector<wxString> column_types = {};
    // The column whose cell of a heading shows the group's caption (the expander column).
    unsigned caption_column = 0;
    // The rows of a group, in display order. (Both of these are left out where a list on
    // CGroupedListDlg gives its cells: the list fills them in.)
    std::function<std::vector<const void*>(int group)> rows = {};
    // The group of a row.
    std::function<int(const void* row)> group_of = {};
    std::function<void(wxVariant& value, const void* row, unsigned col)> value;
    // Optional: the attributes of a row's cell (for example a bold default row).
    std::function<bool(const void* row, unsigned col, wxDataViewItemAttr& attr)> attr = {};
  };

  explicit CGroupedListModel(Source source);

  static const char* GroupCaption(int group);
  static wxDataViewItem GroupItem(int group);
  static bool IsGroup(const wxDataViewItem& item);
  static wxDataViewItem ItemOf(const void* row) {
    return wxDataViewItem(const_cast<void*>(row));
  }
  // The row of `item`; null for none or a heading.
  template <class Row>
  static const Row* RowOf(const wxDataViewItem& item) {
    return item.IsOk() && !IsGroup(item) ? static_cast<const Row*>(item.GetID()) : nullptr;
  }

  std::vector<const void*> RowsOf(int group) const { return source_.rows(group); }
  template <class Row>
  std::vector<const Row*> Rows(int group) const {
    std::vector<const Row*> rows;
    for (const void* row : source_.rows(group)) rows.push_back(static_cast<const Row*>(row));
    return rows;
  }
  // The rows as shown: the stored group, then the installed one.
  template <class Row>
  std::vector<const Row*> DisplayRows() const {
    std::vector<const Row*> rows = Rows<Row>(kStored);
    for (const Row* row : Rows<Row>(kInstalled)) rows.push_back(row);
    return rows;
  }
  // The row that takes the selection when `row` goes: the next of its group, else the one
  // before; null when it is alone.
  const void* NeighbourOf(const void* row) const;

  // Shows the rows anew with both groups expanded. The selection is the caller's to restore.
  void Reload(wxDataViewCtrl* list);
  // Selects `row` (null: nothing) and makes it the current item.
  static void SelectRow(wxDataViewCtrl* list, const void* row);

  unsigned GetColumnCount() const override { return source_.columns; }
  wxString GetColumnType(unsigned col) const override;
  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned col) const override;
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned col, wxDataViewItemAttr& attr) const override;
  bool HasContainerColumns(const wxDataViewItem&) const override { return false; }
  wxDataViewItem GetParent(const wxDataViewItem& item) const override;
  bool IsContainer(const wxDataViewItem& item) const override;
  unsigned GetChildren(const wxDataViewItem& parent,
                       wxDataViewItemArray& children) const override;

 private:
  Source source_;
};
