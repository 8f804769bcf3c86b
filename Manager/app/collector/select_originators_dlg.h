#pragma once
// The originator picker: a check list of the storage's originators, by id or by index, under a
// row of filter cells (check state, active state, id, name). Preset ids that no originator has
// are listed too, greyed and checked, so a filter keeps naming originators that are gone.
// Escape and the close box ask before discarding a changed set.
//
//   CSelectOriginatorsDlg dlg(parent);
//   dlg.m_bIndexMode = true;
//   dlg.m_setIndexes = group.originators;
//   if (dlg.DoModal() == wxID_OK) group.originators = dlg.m_setIndexes;
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/object.h>

#include "Manager/shell/originator_picker.h"
#include "storage/originator.h"

class wxDataViewCtrl;
class wxMenu;
class wxPanel;
class wxStaticText;
class CReportItemActiveFilter;
class CReportItemTextFilter;
class CSelectOriginatorsModel;

// One row: a registered originator, or a preset id that no originator has.
struct CSelectOriginatorRecord {
  strg::Originator originator;
  bool checked = false;
  bool unregistered = false;
  std::string cells[4];  // check (unused), Active, ID, Name
  console::PickerRow Row() const;
};

// The check column's filter: "<any>", "Yes" (checked rows), "No" (unchecked rows).
class CReportRecordItemCheckFilter : public wxChoice {
 public:
  CReportRecordItemCheckFilter(wxWindow* parent, std::function<void()> changed);
  console::CheckFilterState State() const { return state_; }
  // Chooses as the user does, callback included.
  void ChooseIndex(unsigned index);

 private:
  void RefreshStyle();
  std::function<void()> changed_;
  console::CheckFilterState state_;
};

class CSelectOriginatorsDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-select-originators";

  explicit CSelectOriginatorsDlg(wxWindow* parent);
  ~CSelectOriginatorsDlg() override;

  int DoModal();

  bool m_bIdMode = false;
  bool m_bIndexMode = false;
  std::set<std::string> m_setIds;
  std::set<std::int64_t> m_setIndexes;

  // For the window's tests and the commands.
  void ApplyFilter();
  void UpdateCaption();
  void SetChecks(int how);  // 0 clear, 1 set, 2 invert; on the selected rows
  void OnApply();
  void OnDiscard();
  const std::vector<CSelectOriginatorRecord>& Records() const { return records_; }
  // The shown rows' record numbers, in display order.
  const std::vector<std::size_t>& Shown() const { return shown_; }
  void SelectRecord(std::size_t record, bool add_to_selection = false);
  void ToggleRecord(std::size_t record);
  wxDataViewCtrl* Grid() const { return grid_; }
  CReportRecordItemCheckFilter* CheckFilter() const { return check_filter_; }
  CReportItemActiveFilter* ActiveFilter() const { return active_filter_; }
  CReportItemTextFilter* TextFilter(std::size_t column) const;
  wxStaticText* EmptyText() const { return empty_text_; }
  std::unique_ptr<wxMenu> MakeContextMenu();

 private:
  void LoadGrid();
  void LayoutFilterRow();
  void Collect(std::set<std::string>& ids, std::set<std::int64_t>& indexes) const;
  std::vector<std::size_t> SelectedRecords() const;

  friend class CSelectOriginatorsModel;

  std::vector<CSelectOriginatorRecord> records_;
  std::vector<std::size_t> shown_;
  wxObjectDataPtr<CSelectOriginatorsModel> model_;
  wxDataViewCtrl* grid_ = nullptr;
  wxStaticText* empty_text_ = nullptr;
  wxPanel* filter_row_ = nullptr;
  CReportRecordItemCheckFilter* check_filter_ = nullptr;
  CReportItemActiveFilter* active_filter_ = nullptr;
  std::vector<CReportItemTextFilter*> text_filters_;
  std::vector<int> filter_widths_;
  bool loaded_ = false;
};

// Lets the settings editor's originators item open the picker (in id mode).
void RegisterSelectOriginatorsOpener();
