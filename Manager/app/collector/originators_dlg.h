#pragma once
// The list of the storage index's originators: one row per originator (active state, id, name,
// parser, groups, description) under a row of filter cells that line up with the columns and
// filter as the user types; add, edit (view when read-only) and delete. Rows are reloaded by
// change counter and found by originator index through a hash map; each row keeps its cell
// texts lower-cased for the filters.
//
//   COriginatorsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/object.h>

#include "Manager/app/dialogs/list_dialog_base.h"
#include "storage/originator.h"

class wxButton;
class wxDataViewCtrl;
class wxMenu;
class wxPanel;
class CReportItemActiveFilter;
class CReportItemTextFilter;
class COriginatorsListModel;
class IOriginators;

// One row: the originator and its six shown cells (UTF-8), lower-cased copies for the filter.
struct COriginatorRecord {
  static constexpr std::size_t kCells = 6;
  strg::Originator originator;
  std::string cells[kCells];
  std::string lowered[kCells];
  bool unknown_parser = false;

  // `parser`: the parser's name, none when the parser list has no name for its id.
  void Update(const strg::Originator& from, const std::optional<std::string>& parser,
              const std::string& groups);
};

class COriginatorsDlg : public CListDialogBase {
 public:
  static constexpr char kHelpKey[] = "ui-originators";

  explicit COriginatorsDlg(wxWindow* parent);
  ~COriginatorsDlg() override;

  // Loads everything and runs the list; wxID_CANCEL when it closes.
  int DoModal();

  // Reloads what changed (by counter) and filters again.
  void UpdateGrid();
  // Recomputes which rows show, from the filter cells.
  void ApplyFilter();

  void OnBnAddItem();
  void OnBnEditItem();
  void OnBnDeleteItem();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  bool ReadOnly() const { return read_only_; }
  std::size_t RecordCount() const { return records_.size(); }
  // The shown rows' records, in display order.
  std::vector<const COriginatorRecord*> ShownRows() const;
  std::vector<std::int64_t> SelectedIndexes() const;
  void SelectOriginator(std::int64_t index, bool add_to_selection = false);
  CReportItemActiveFilter* ActiveFilter() const { return active_filter_; }
  CReportItemTextFilter* TextFilter(std::size_t column) const;
  wxDataViewCtrl* Grid() const { return List(); }
  wxButton* EditButton() const { return OpenButton(); }

 private:
  void OnAddCommand() override { OnBnAddItem(); }
  void OnOpenCommand() override { OnBnEditItem(); }
  void OnDeleteCommand() override { OnBnDeleteItem(); }
  void UpdateButtons() override;
  void LoadParserNames();
  bool UpdateGroups();
  // Shows the records that match the filter cells, in order; then selects `selected` (by
  // originator index) where they are shown.
  void ShowMatching(const std::vector<std::int64_t>& selected);
  void UpdateTitle();
  void LayoutFilterRow();
  void SortShown();
  bool AskBeforeAdd();
  std::vector<std::size_t> SelectedRows() const;

  friend class COriginatorsListModel;

  IOriginators* originators_ = nullptr;
  bool read_only_ = true;
  std::int64_t originators_counter_ = -1;
  std::int64_t groups_counter_ = -1;
  std::map<std::int64_t, std::string> parser_names_;
  std::unordered_map<std::int64_t, std::string> group_names_;
  std::vector<COriginatorRecord> records_;
  std::unordered_map<std::int64_t, std::size_t> by_index_;  // originator index -> record
  std::vector<std::size_t> shown_;                         // records in display order
  unsigned sort_column_ = 2;
  bool sort_ascending_ = true;

  wxObjectDataPtr<COriginatorsListModel> model_;
  wxPanel* filter_row_ = nullptr;
  CReportItemActiveFilter* active_filter_ = nullptr;
  std::vector<CReportItemTextFilter*> text_filters_;
  std::vector<int> filter_widths_;
};
