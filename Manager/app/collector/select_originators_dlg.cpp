/*
 * Lets the user check originators in a filtered list and returns the choice as ids and indexes.
 * The caller fills m_setIds or m_setIndexes and sets the matching mode flag before DoModal, which
 * loads everything into records_. shown_ holds the positions in records_ that pass the filters,
 * and the model reaches each record through it, so a grid row number means nothing once
 * ApplyFilter has run again. Each change of a check is followed by ApplyFilter and UpdateCaption,
 * because checks are both filtered on and counted. The caller's sets are rewritten only by
 * OnApply.
 */
#include "Manager/app/collector/select_originators_dlg.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/originators_list.h"
#include "core/text.h"

namespace {

wxString PickText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The check column is wider than its box needs: its filter cell must show "<any>".
constexpr int kPickColumnWidths[4] = {90, 90, 150, 200};
// The three menu ids must stay consecutive, as one Bind covers the range from kPickMenuSet to
// kPickMenuInvert.
constexpr int kPickMenuSet = 10352;
constexpr int kPickMenuClear = 10353;
constexpr int kPickMenuInvert = 10354;
const wxColour kPickGreyBack(220, 220, 220);
const wxColour kPickGreyText(108, 108, 108);

}  // namespace

console::PickerRow CSelectOriginatorRecord::Row() const {
  console::PickerRow row{.checked = checked,
                         .registered = !unregistered,
                         .enabled = !unregistered && originator.enabled};
  // Cell 0 is the check box and has no text, so lowered_cells[0] is grid column 1. ApplyFilter
  // builds its filter list in the same order.
  for (std::size_t i = 1; i < 4; ++i) row.lowered_cells.push_back(console::LowerForFilter(cells[i]));
  return row;
}

// ---- CReportRecordItemCheckFilter ----

CReportRecordItemCheckFilter::CReportRecordItemCheckFilter(wxWindow* parent,
                                                           std::function<void()> changed)
    : wxChoice(parent, wxID_ANY), changed_(std::move(changed)) {
  // The order of the entries must match CheckFilterChoice, because ChooseIndex casts the position
  // straight to it.
  for (std::uint32_t id : {31046u, 31011u, 31012u}) Append(PickText(id));
  SetSelection(0);
  RefreshStyle();
  Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
    // With nothing selected wxChoice reports -1, which becomes 0, the entry that is also chosen at
    // the start.
    ChooseIndex(static_cast<unsigned>(std::max(event.GetSelection(), 0)));
  });
}

void CReportRecordItemCheckFilter::ChooseIndex(unsigned index) {
  if (index > 2) index = 0;
  // SetSelection sends no choice event, so calling it here does not come back into ChooseIndex.
  if (GetSelection() != static_cast<int>(index)) SetSelection(static_cast<int>(index));
  state_ = console::CheckFilterFromChoice(static_cast<console::CheckFilterChoice>(index));
  RefreshStyle();
  // Called last because the callback runs ApplyFilter, which reads State() and must find the new
  // value.
  if (changed_) changed_();
}

void CReportRecordItemCheckFilter::RefreshStyle() {
  wxFont font = GetFont();
  font.SetWeight(state_.active ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
  SetFont(font);
  // wxNullColour gives the control its default text colour back; grey marks a filter that is not
  // in force.
  SetForegroundColour(state_.active ? wxNullColour : wxColour(128, 128, 128));
  Refresh();
}

// ---- the grid's model: the shown rows ----

class CSelectOriginatorsModel : public wxDataViewVirtualListModel {
 public:
  explicit CSelectOriginatorsModel(CSelectOriginatorsDlg& dlg) : dlg_(dlg) {}

  unsigned GetColumnCount() const override { return 4; }
  wxString GetColumnType(unsigned col) const override { return col == 0 ? "bool" : "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // ApplyFilter refills shown_ before it resets the model, so a row number from the old count
    // can lie past the end. Such a row gets an empty value of the column's own type.
    if (row >= dlg_.shown_.size()) {
      value = col == 0 ? wxVariant(false) : wxVariant(wxString());
      return;
    }
    const CSelectOriginatorRecord& record = dlg_.records_[dlg_.shown_[row]];
    if (col == 0)
      value = record.checked;
    else
      value = ToWx(record.cells[std::min(col, 3u)]);
  }
  bool SetValueByRow(const wxVariant& value, unsigned row, unsigned col) override {
    if (col != 0 || row >= dlg_.shown_.size()) return false;
    CSelectOriginatorRecord& record = dlg_.records_[dlg_.shown_[row]];
    // Refused here as well as greyed in IsEnabledByRow: the check of an unregistered originator is
    // what keeps its id in the result.
    if (record.unregistered) return false;
    // The record changes at once and only the refiltering waits. With a check filter in force the
    // clicked row may then leave the list.
    record.checked = value.GetBool();
    // Refiltering resets the model: not while the control is still handling the click.
    dlg_.CallAfter([dlg = &dlg_] {
      dlg->ApplyFilter();
      dlg->UpdateCaption();
    });
    return true;
  }
  bool IsEnabledByRow(unsigned row, unsigned col) const override {
    // Only the box of an unregistered row is disabled; its text cells stay enabled.
    return !(col == 0 && row < dlg_.shown_.size() && dlg_.records_[dlg_.shown_[row]].unregistered);
  }
  bool GetAttrByRow(unsigned row, unsigned col, wxDataViewItemAttr& attr) const override {
    if (row >= dlg_.shown_.size()) return false;
    const CSelectOriginatorRecord& record = dlg_.records_[dlg_.shown_[row]];
    if (record.unregistered) {
      attr.SetBackgroundColour(kPickGreyBack);
      // Column 1 is passed over because LoadGrid leaves that cell empty on unregistered rows, so
      // there is no text to colour.
      if (col != 1) attr.SetColour(kPickGreyText);
      return true;
    }
    if (col == 1) {
      attr.SetColour(record.originator.enabled ? wxColour(0, 200, 0) : wxColour(150, 0, 0));
      return true;
    }
    return false;
  }

 private:
  CSelectOriginatorsDlg& dlg_;
};

// ---- CSelectOriginatorsDlg ----

CSelectOriginatorsDlg::CSelectOriginatorsDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, PickText(10351), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey) {
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* apply = new wxButton(this, 3032, PickText(31022), wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, PickText(31023), wxDefaultPosition,
                              button_size);
  apply->SetDefault();

  filter_row_ = new wxPanel(this, wxID_ANY);
  check_filter_ = new CReportRecordItemCheckFilter(filter_row_, [this] {
    // Until DoModal sets loaded_, a change in a filter cell does nothing. The cells are built
    // before grid_ and model_, which ApplyFilter needs.
    if (loaded_) ApplyFilter();
  });
  active_filter_ = new CReportItemActiveFilter(filter_row_, [this] {
    if (loaded_) ApplyFilter();
  });
  // Two text filters, for the ID and name columns; TextFilter turns a grid column into a position
  // in this vector.
  for (int i = 0; i < 2; ++i)
    text_filters_.push_back(new CReportItemTextFilter(filter_row_, "", nullptr, nullptr, [this] {
      if (loaded_) ApplyFilter();
    }));

  grid_ = new wxDataViewCtrl(this, 3005, wxDefaultPosition, wxDefaultSize,
                             wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VERT_RULES);
  model_ = new CSelectOriginatorsModel(*this);
  grid_->AssociateModel(model_.get());
  grid_->AppendToggleColumn(wxString::FromUTF8("\xE2\x98\x91"), 0, wxDATAVIEW_CELL_ACTIVATABLE,
                            FromDIP(kPickColumnWidths[0]), wxALIGN_CENTER, wxDATAVIEW_COL_RESIZABLE);
  // Entry 0 is a filler that lets the index equal the column number; the loop starts at 1.
  const std::uint32_t captions[4] = {0, 10310, 10315, 10317};
  for (unsigned i = 1; i < 4; ++i)
    grid_->AppendTextColumn(PickText(captions[i]), i, wxDATAVIEW_CELL_INERT,
                            FromDIP(kPickColumnWidths[i]), wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  empty_text_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE_HORIZONTAL);

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(filter_row_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT, margin);
  top->Add(empty_text_, 0, wxEXPAND | wxALL, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(330, 220));
  // Takes Escape away from wxDialog's own handling, so that it reaches OnDiscard through the key
  // hook below and changed checks are asked about.
  SetEscapeId(wxID_NONE);

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  // The Cancel button ends at once without a question; only Escape and closing the window go
  // through OnDiscard.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      OnDiscard();
      return;
    }
    // The hook sees keys before the focused control does. Space is taken only when the grid has
    // the focus, so it can still be typed into a text filter, and it is not skipped, so the grid
    // does not act on it a second time.
    if (event.GetKeyCode() == WXK_SPACE && FindFocus() == grid_->GetMainWindow()) {
      SetChecks(2);
      return;
    }
    event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnDiscard(); });
  grid_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    // A click on the box toggles it by itself; a double click elsewhere inverts the selection.
    if (event.GetColumn() == 0) return;
    SetChecks(2);
  });
  grid_->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) {
    if (std::unique_ptr<wxMenu> menu = MakeContextMenu()) PopupMenu(menu.get());
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    // Turns the command into SetChecks' argument: 10352 gives 1 (set), 10353 gives 0 (clear) and
    // 10354 gives 2 (invert).
    SetChecks(event.GetId() == kPickMenuSet ? 1 : event.GetId() == kPickMenuClear ? 0 : 2);
  }, kPickMenuSet, kPickMenuInvert);
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    event.Skip();
    // Column widths are polled in idle time so that the filter cells follow a column being
    // dragged. LayoutFilterRow returns early when nothing has moved, which keeps this cheap.
    LayoutFilterRow();
  });
}

CSelectOriginatorsDlg::~CSelectOriginatorsDlg() = default;

CReportItemTextFilter* CSelectOriginatorsDlg::TextFilter(std::size_t column) const {
  // Column 2 maps to filter 0 and column 3 to filter 1; others give null. The lower bound is
  // tested first because column - 2 is unsigned and would wrap for 0 and 1.
  return column >= 2 && column - 2 < text_filters_.size() ? text_filters_[column - 2] : nullptr;
}

int CSelectOriginatorsDlg::DoModal() {
  LoadGrid();
  // Set only once records_ is filled; from here on the filter cells may refilter the list.
  loaded_ = true;
  ApplyFilter();
  UpdateCaption();
  RestoreWindowSize(*this, kHelpKey);
  Layout();
  // Comes after Layout because it reads the filter row's width, which the sizer has just set.
  LayoutFilterRow();
  CentreOnParent();
  grid_->SetFocus();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // The size is stored however the dialog ended, cancelling included.
  StoreWindowSize(*this, kHelpKey, "");
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CSelectOriginatorsDlg::LoadGrid() {
  wxBusyCursor busy;
  // Starts with all the ids the caller passed in; each originator found below strikes out its own,
  // and what remains is no longer registered. With {a, b} passed in and b, c loaded, b is checked,
  // c is not, and a becomes an unregistered row.
  std::set<std::string> left = m_setIds;
  std::vector<strg::Originator> loaded;
  IOriginators* originators = GetConsoleInterface<IOriginators>();
  if (originators != nullptr) {
    auto counter = originators->LoadOriginators(-1, loaded);
    if (!counter) {
      CErrMessageDlg dlg(LoadResString(10330), this);
      dlg.Message = counter.error().message();
      dlg.SupportKeyword = "BRD_ERR_LOAD_ORIGINATORS";
      dlg.DoModal();
      // Drops whatever a failed read may have left behind. The dialog still opens, and the ids
      // passed in all appear as unregistered rows.
      loaded.clear();
    }
  }
  records_.clear();
  for (const strg::Originator& originator : loaded) {
    CSelectOriginatorRecord record;
    record.originator = originator;
    record.checked =
        m_setIndexes.count(originator.index) != 0 || m_setIds.count(originator.id) != 0;
    record.cells[1] = LoadResString(originator.enabled ? 31011 : 31012);
    record.cells[2] = originator.id;
    record.cells[3] = originator.name;
    records_.push_back(std::move(record));
    left.erase(originator.id);
  }
  for (const std::string& id : left) {
    CSelectOriginatorRecord record;
    record.originator.id = id;
    record.originator.enabled = false;
    // Checked, with a box the user cannot change, so Collect hands the id back and an originator
    // that has gone is not silently dropped from the caller's choice.
    record.checked = true;
    record.unregistered = true;
    record.cells[2] = id;
    records_.push_back(std::move(record));
  }
  // Sorted by the ID column.
  std::stable_sort(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    // The order ignores case and goes by characters, not numbers, so "A10" comes before "a9".
    // Sorting happens only here, before shown_ is rebuilt, because shown_ stores positions in
    // records_.
    return core::CompareUtf16Units(console::LowerForFilter(a.cells[2]),
                                   console::LowerForFilter(b.cells[2])) < 0;
  });
  // Chooses between two reasons for an empty grid: no records at all, or none that pass the
  // filters. ApplyFilter decides whether the text is visible.
  empty_text_->SetLabel(PickText(records_.empty() ? 31132 : 31133));
}

void CSelectOriginatorsDlg::ApplyFilter() {
  // Taken as record positions before shown_ changes, since grid rows are renumbered. With shown_
  // {0, 2, 5} and row 1 selected, record 2 is remembered; if shown_ becomes {2, 5}, row 0 is
  // selected again.
  const std::vector<std::size_t> selected = SelectedRecords();
  // The order is active state, ID, name, matching Row(). Both sides go through LowerForFilter,
  // which makes the match ignore case.
  std::vector<std::string> filters{console::LowerForFilter(active_filter_->Text())};
  for (CReportItemTextFilter* cell : text_filters_)
    filters.push_back(console::LowerForFilter(cell->Text()));
  const console::CheckFilterState check = check_filter_->State();
  shown_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (console::PickerRowShown(records_[i].Row(), check, filters)) shown_.push_back(i);
  model_->Reset(static_cast<unsigned>(shown_.size()));
  // The reset loses the selection, so it is put back; SelectRecord passes over records the filter
  // now hides.
  for (std::size_t record : selected) SelectRecord(record, true);
  const bool empty = shown_.empty();
  // A new layout is needed only when the text appears or goes, not on each keystroke in a filter.
  if (empty_text_->IsShown() != empty) {
    empty_text_->Show(empty);
    Layout();
  }
}

void CSelectOriginatorsDlg::UpdateCaption() {
  std::vector<console::PickerRow> rows;
  rows.reserve(records_.size());
  for (const CSelectOriginatorRecord& record : records_)
    rows.push_back({.checked = record.checked,
                    .registered = !record.unregistered,
                    .enabled = !record.unregistered && record.originator.enabled});
  // Counts all records, hidden ones included, so the caption does not change with the filters. The
  // cell texts are left out because only the three flags are filled for the count.
  SetTitle(ToWx(console::SelectOriginatorsCaption(console::CountPickerRows(rows))));
}

std::vector<std::size_t> CSelectOriginatorsDlg::SelectedRecords() const {
  wxDataViewItemArray items;
  grid_->GetSelections(items);
  std::vector<std::size_t> records;
  for (const wxDataViewItem& item : items) {
    const unsigned row = model_->GetRow(item);
    if (row < shown_.size()) records.push_back(shown_[row]);
  }
  return records;
}

void CSelectOriginatorsDlg::SelectRecord(std::size_t record, bool add_to_selection) {
  auto at = std::find(shown_.begin(), shown_.end(), record);
  // A hidden record leaves the present selection alone, as this return comes before UnselectAll.
  if (at == shown_.end()) return;
  const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(at - shown_.begin()));
  if (!add_to_selection) grid_->UnselectAll();
  grid_->Select(item);
  grid_->SetCurrentItem(item);
  grid_->EnsureVisible(item);
}

void CSelectOriginatorsDlg::ToggleRecord(std::size_t record) {
  // Positions out of range and unregistered records are ignored, under the same rule as a click on
  // the box.
  if (record >= records_.size() || records_[record].unregistered) return;
  records_[record].checked = !records_[record].checked;
  ApplyFilter();
  UpdateCaption();
}

void CSelectOriginatorsDlg::SetChecks(int how) {
  for (std::size_t record : SelectedRecords()) {
    CSelectOriginatorRecord& r = records_[record];
    if (r.unregistered) continue;  // their box is not the user's to change
    // Inverting works record by record: of two selected rows, one checked and one not, each flips.
    // The refilter waits until after the loop, so no row drops out halfway through.
    r.checked = how == 2 ? !r.checked : how == 1;
  }
  ApplyFilter();
  UpdateCaption();
}

std::unique_ptr<wxMenu> CSelectOriginatorsDlg::MakeContextMenu() {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kPickMenuSet, PickText(10352));
  menu->Append(kPickMenuClear, PickText(10353));
  menu->Append(kPickMenuInvert, PickText(10354));
  return menu;
}

void CSelectOriginatorsDlg::Collect(std::set<std::string>& ids,
                                    std::set<std::int64_t>& indexes) const {
  ids.clear();
  indexes.clear();
  // Goes through records_ and not shown_, so a checked originator hidden by a filter is still part
  // of the result.
  for (const CSelectOriginatorRecord& record : records_) {
    if (!record.checked) continue;
    ids.insert(record.cells[2]);
    // An unregistered record has only an id; no index was loaded for it.
    if (!record.unregistered) indexes.insert(record.originator.index);
  }
}

void CSelectOriginatorsDlg::OnApply() {
  // Both sets are rewritten whatever the mode, and each is emptied first.
  Collect(m_setIds, m_setIndexes);
  EndModal(wxID_OK);
}

void CSelectOriginatorsDlg::OnDiscard() {
  std::set<std::string> ids;
  std::set<std::int64_t> indexes;
  Collect(ids, indexes);
  // Compares results, not clicks: checking a box and unchecking it again asks nothing. Only the
  // set of an active mode counts, so with neither flag set the dialog closes without a question.
  const bool changed = (m_bIdMode && ids != m_setIds) || (m_bIndexMode && indexes != m_setIndexes);
  if (changed) {
    wxMessageDialog box(this, PickText(31025), PickText(31024), wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  // Tested because the question ran an event loop, during which the dialog may already have ended.
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CSelectOriginatorsDlg::LayoutFilterRow() {
  std::vector<int> widths;
  for (unsigned i = 0; i < grid_->GetColumnCount(); ++i)
    widths.push_back(grid_->GetColumn(i)->GetWidth());
  const int total = filter_row_->GetClientSize().GetWidth();
  // The row's own width goes in last, so resizing the window also counts as a change. The loop
  // below therefore leaves the last entry out when it looks up column widths.
  widths.push_back(total);
  int height = check_filter_->GetBestSize().GetHeight();
  for (CReportItemTextFilter* cell : text_filters_)
    height = std::max(height, cell->GetBestSize().GetHeight());
  // Without this return each idle event would lay the dialog out again.
  if (widths == filter_widths_ && filter_row_->GetMinSize().GetHeight() == height) return;
  filter_widths_ = widths;
  filter_row_->SetMinSize(wxSize(-1, height));
  std::vector<wxWindow*> cells{check_filter_, active_filter_};
  cells.insert(cells.end(), text_filters_.begin(), text_filters_.end());
  int x = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    int width = i < widths.size() - 1 ? widths[i] : 100;
    // The last cell stretches to the right edge. With columns of 90, 90, 150 and 200 in a row 600
    // wide, the cells start at 0, 90, 180 and 330, and the last is max(200, 600 - 330) = 270 wide.
    if (i + 1 == cells.size()) width = std::max(width, total - x);
    PlaceFilterCell(*cells[i], x, width, height);
    x += width;
  }
  Layout();
}

void RegisterSelectOriginatorsOpener() {
  IConsole* app = GetConsole();
  // Without a console nothing is registered and the opener stays as it was.
  if (app == nullptr) return;
  // The filter editor keeps originators by id.
  app->Openers().select_originators = [](wxWindow* owner, std::set<std::string>& ids) {
    CSelectOriginatorsDlg dlg(owner);
    dlg.m_bIdMode = true;
    // The dialog works on its own copy, so the caller's ids change only after OK; on false they
    // are untouched.
    dlg.m_setIds = ids;
    if (dlg.DoModal() != wxID_OK) return false;
    ids = dlg.m_setIds;
    return true;
  };
}
