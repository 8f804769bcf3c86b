/*
 * Shows the originators in a grid, filters and sorts them in memory, and passes adding, editing
 * and deleting on. UpdateGrid merges each load into records_, ShowMatching collects the positions
 * of matching records in shown_ and sorts them, and the virtual model reads cells through shown_
 * when the control asks. Positions and row numbers can change with a reload, filter or sort, so
 * the selection is carried across as originator indexes. After shown_ changes the model must be
 * reset, since the control goes by the last row count it was given.
 */
#include "Manager/app/collector/originators_dlg.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/originator_dlg.h"
#include "Manager/app/dialogs/column_fit.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/originators_list.h"
#include "core/text.h"

namespace {

wxString OrigText(std::uint32_t id) { return ToWx(LoadResString(id)); }

void ShowOrigError(wxWindow* parent, std::uint32_t title, const std::string& message,
                   const char* keyword) {
  CErrMessageDlg dlg(LoadResString(title), parent);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

// Also the position of the groups text in COriginatorRecord::cells: Update, the widths and the
// captions must keep one column order.
constexpr unsigned kGroupsColumn = 4;
constexpr int kColumnWidths[COriginatorRecord::kCells] = {90, 140, 140, 200, 120, 300};
constexpr std::uint32_t kColumnCaptions[COriginatorRecord::kCells] = {10310, 10315, 10317,
                                                                      10319, 10321, 31020};

}  // namespace

void COriginatorRecord::Update(const strg::Originator& from,
                               const std::optional<std::string>& parser,
                               const std::string& groups) {
  // A reload refills every row: unchanged ones keep their lower-cased texts.
  const std::string parser_text = parser ? *parser : LoadResString(10326);
  // The cells[0] test sends a freshly added record on to the filling below. Parser and groups are
  // compared as texts because both can change while the originator itself stays equal.
  if (originator == from && cells[3] == parser_text && cells[4] == groups && !cells[0].empty())
    return;
  originator = from;
  unknown_parser = !parser.has_value();
  cells[0] = LoadResString(from.enabled ? 31011 : 31012);
  cells[1] = from.id;
  cells[2] = from.name;
  cells[3] = parser_text;
  cells[4] = groups;
  cells[5] = from.description;
  // Must follow the filling of the cells. ShowMatching lowers the filter texts with the same
  // function, so a plain substring search ignores case.
  for (std::size_t i = 0; i < kCells; ++i) lowered[i] = console::LowerForFilter(cells[i]);
}

// The shown rows, in the dialog's display order; the dialog resets it after each change.
class COriginatorsListModel : public wxDataViewVirtualListModel {
 public:
  explicit COriginatorsListModel(const COriginatorsDlg& dlg) : dlg_(dlg) {}

  unsigned GetColumnCount() const override { return COriginatorRecord::kCells; }
  wxString GetColumnType(unsigned) const override { return "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // shown_ can be shorter than the count the control was last given, as between the clear in
    // UpdateGrid and the next Reset; such rows read as empty text.
    if (row >= dlg_.shown_.size() || col >= COriginatorRecord::kCells) {
      value = wxString();
      return;
    }
    // One line per cell: a description's line breaks would only clip.
    wxString text = ToWx(dlg_.records_[dlg_.shown_[row]].cells[col]);
    text.Replace("\r", " ");
    text.Replace("\n", " ");
    value = text;
  }
  bool GetAttrByRow(unsigned row, unsigned col, wxDataViewItemAttr& attr) const override {
    if (row >= dlg_.shown_.size()) return false;
    const COriginatorRecord& record = dlg_.records_[dlg_.shown_[row]];
    if (col == 0) {
      attr.SetColour(record.originator.enabled ? wxColour(0, 200, 0) : wxColour(150, 0, 0));
      return true;
    }
    if (col == 3 && record.unknown_parser) {
      attr.SetColour(wxColour(255, 0, 0));
      return true;
    }
    return false;
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const COriginatorsDlg& dlg_;
};

COriginatorsDlg::COriginatorsDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = kHelpKey,
                               .title = 10350,
                               .list_style = wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 10301,
                               .opening_size = wxSize(520, 220),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = false}),
      originators_(GetConsoleInterface<IOriginators>()) {
  read_only_ = originators_ == nullptr || !originators_->CanEditOriginators();

  filter_row_ = new wxPanel(this, wxID_ANY);
  active_filter_ = new CReportItemActiveFilter(filter_row_, [this] { ApplyFilter(); });
  // Column 0 has the active-state filter above, so text cell i - 1 serves column i; TextFilter and
  // ShowMatching rely on this order.
  for (std::size_t i = 1; i < COriginatorRecord::kCells; ++i)
    text_filters_.push_back(
        new CReportItemTextFilter(filter_row_, "", nullptr, nullptr, [this] { ApplyFilter(); }));

  // The new model's first reference passes to model_; AssociateModel adds the control's own, so
  // the model lives until both let go.
  model_ = new COriginatorsListModel(*this);
  wxDataViewCtrl* grid = List();
  grid->AssociateModel(model_.get());
  for (unsigned i = 0; i < COriginatorRecord::kCells; ++i) {
    wxDataViewColumn* column = grid->AppendTextColumn(
        OrigText(kColumnCaptions[i]), i, wxDATAVIEW_CELL_INERT, FromDIP(kColumnWidths[i]),
        wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    // The dialog sorts the rows itself: the model is a plain list of the shown rows.
    column->SetSortable(false);
  }
  OpenButton()->SetLabel(OrigText(read_only_ ? 31172 : 31031));
  OpenButton()->Disable();
  DeleteButton()->Disable();
  LayOutFrame(filter_row_);
  // The filter cells come first when tabbing, as they stand above the list.
  filter_row_->MoveBeforeInTabOrder(grid);

  // A click on the sorted column reverses it, another column starts ascending. From the opening
  // state, column 2 ascending, a click on 2 gives descending.
  grid->Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& event) {
    const int column = event.GetColumn();
    if (column < 0) return;
    if (static_cast<unsigned>(column) == sort_column_)
      sort_ascending_ = !sort_ascending_;
    else
      sort_column_ = static_cast<unsigned>(column), sort_ascending_ = true;
    const std::vector<std::int64_t> selected = SelectedIndexes();
    SortShown();
    model_->Reset(static_cast<unsigned>(shown_.size()));
    for (std::int64_t index : selected) SelectOriginator(index, true);
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    // Put off until the size event is done, when the filter row has its new width.
    CallAfter([this] { LayoutFilterRow(); });
  });
  // Column widths change by dragging the header: the filter cells follow on idle.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    event.Skip();
    LayoutFilterRow();
  });
}

// Defined here because the header only declares COriginatorsListModel, and releasing model_ needs
// the complete type.
COriginatorsDlg::~COriginatorsDlg() = default;

// UpdateGrid can return before it reaches the buttons, on a missing interface or a failed load, so
// they are set here too.
int COriginatorsDlg::DoModal() {
  UpdateGrid();
  UpdateButtons();
  return RunList(false);
}

CReportItemTextFilter* COriginatorsDlg::TextFilter(std::size_t column) const {
  // Column 1 maps to text_filters_[0] and column 5 to text_filters_[4]; column 0 and anything past
  // the last column give null.
  return column >= 1 && column - 1 < text_filters_.size() ? text_filters_[column - 1] : nullptr;
}

// Runs on idle events, so it must cost little when nothing moved: the widths are compared with
// those of the last pass, and cells are placed only on a difference.
void COriginatorsDlg::LayoutFilterRow() {
  std::vector<int> widths;
  for (unsigned i = 0; i < List()->GetColumnCount(); ++i)
    widths.push_back(List()->GetColumn(i)->GetWidth());
  const int height = std::max(active_filter_->GetBestSize().GetHeight(),
                              text_filters_.front()->GetBestSize().GetHeight());
  const int total = filter_row_->GetClientSize().GetWidth();
  // The row's own width travels as an extra last entry, so a resized window counts as a change
  // too.
  widths.push_back(total);
  if (widths == filter_widths_ && filter_row_->GetMinSize().GetHeight() == height) return;
  filter_widths_ = widths;
  filter_row_->SetMinSize(wxSize(-1, height));
  std::vector<wxWindow*> cells{active_filter_};
  cells.insert(cells.end(), text_filters_.begin(), text_filters_.end());
  int x = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    int width = i < widths.size() - 1 ? widths[i] : 100;
    // The last cell stretches to the right edge. With unscaled widths the first five end at 690: a
    // row 1100 wide gives it 410, a row 800 wide leaves it at 300.
    if (i + 1 == cells.size()) width = std::max(width, total - x);
    PlaceFilterCell(*cells[i], x, width, height);
    x += width;
  }
  Layout();
}

void COriginatorsDlg::LoadParserNames() {
  IParsers* parsers = GetConsoleInterface<IParsers>();
  if (parsers == nullptr) return;
  auto names = parsers->EnumParserNames();
  if (!names) {
    ShowOrigError(this, 10461, names.error().message(), "BRD_ERR_LOAD_PARSERS");
    return;
  }
  for (auto& [id, name] : *names) parser_names_[id] = name;
}

// True only when new groups were taken over. On an error groups_counter_ keeps its old value, so
// the next call asks again from the same point.
bool COriginatorsDlg::UpdateGroups() {
  IGroups* groups = GetConsoleInterface<IGroups>();
  if (groups == nullptr) return false;
  std::vector<strg::Group> loaded;
  auto counter = groups->LoadGroups(groups_counter_, loaded);
  if (!counter) {
    ShowOrigError(this, 10330, counter.error().message(), "BRD_ERR_LOAD_ORIGINATOR_GROUPS");
    return false;
  }
  if (*counter == groups_counter_) return false;
  groups_counter_ = *counter;
  group_names_ = console::GroupNamesByOriginator(loaded);
  // Back to the value the dialog opens with, because any row's groups text may be out of date. If
  // the originators then fail to load, the -1 stays and the next UpdateGrid tries again.
  originators_counter_ = -1;
  return true;
}

void COriginatorsDlg::UpdateGrid() {
  if (originators_ == nullptr) return;
  wxBusyCursor busy;
  LoadParserNames();
  bool changed = UpdateGroups();
  std::vector<strg::Originator> loaded;
  auto counter = originators_->LoadOriginators(originators_counter_, loaded);
  if (!counter) {
    ShowOrigError(this, 10330, counter.error().message(), "BRD_ERR_LOAD_ORIGINATORS");
  } else {
    changed = changed || *counter != originators_counter_;
    originators_counter_ = *counter;
  }
  if (!changed || !counter) return;

  // Taken while the shown rows still point at the records they were built from: removing
  // records below moves the others.
  const std::vector<std::int64_t> selected = SelectedIndexes();
  std::unordered_map<std::int64_t, bool> present;
  present.reserve(loaded.size());
  for (const strg::Originator& originator : loaded) {
    std::size_t at = 0;
    if (auto found = by_index_.find(originator.index); found != by_index_.end()) {
      at = found->second;
    } else {
      at = records_.size();
      records_.emplace_back();
      by_index_.emplace(originator.index, at);
    }
    std::optional<std::string> parser;
    if (auto name = parser_names_.find(originator.parser); name != parser_names_.end())
      parser = name->second;
    auto groups = group_names_.find(originator.index);
    records_[at].Update(originator, parser,
                        groups != group_names_.end() ? groups->second : std::string());
    present[originator.index] = true;
  }
  // Each loaded index has a record by now, so the sizes differ only if some record was not in the
  // load. With records 1, 2, 3 and a load of 1, 3, 4, four records stand against three present: 2
  // is dropped and the positions are mapped anew.
  if (present.size() != records_.size()) {
    std::vector<COriginatorRecord> kept;
    kept.reserve(present.size());
    for (COriginatorRecord& record : records_)
      if (present.count(record.originator.index) != 0) kept.push_back(std::move(record));
    records_ = std::move(kept);
    by_index_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i)
      by_index_.emplace(records_[i].originator.index, i);
    // The model may ask for a row before the filter runs again; it then finds none.
    shown_.clear();
  }
  ShowMatching(selected);
  // A member of several groups lists them all: the column takes the longest list it can.
  FitColumnToCells(*List(), kGroupsColumn);
  UpdateTitle();
}

void COriginatorsDlg::ApplyFilter() { ShowMatching(SelectedIndexes()); }

void COriginatorsDlg::ShowMatching(const std::vector<std::int64_t>& selected) {
  // filters[c] belongs to column c. A record shows only if each non-empty filter occurs somewhere
  // in its cell; with all filters empty, every record shows.
  std::vector<std::string> filters;
  filters.push_back(console::LowerForFilter(active_filter_->Text()));
  for (CReportItemTextFilter* cell : text_filters_)
    filters.push_back(console::LowerForFilter(cell->Text()));
  shown_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    bool match = true;
    for (std::size_t c = 0; c < filters.size() && match; ++c)
      match = filters[c].empty() || records_[i].lowered[c].find(filters[c]) != std::string::npos;
    if (match) shown_.push_back(i);
  }
  SortShown();
  // Re-populating raises no selection change of its own; the buttons follow below.
  model_->Reset(static_cast<unsigned>(shown_.size()));
  for (std::int64_t index : selected) SelectOriginator(index, true);
  const bool empty = records_.empty();
  // Goes by records_, not shown_: a filter that matches nothing leaves an empty list on screen,
  // not the empty text.
  if (List()->IsShown() == empty) ShowListOrEmptyText(empty);
  UpdateButtons();
}

// Stable, and it swaps the comparison where a reversal would also flip ties, so equal rows keep
// their earlier order both ways: click name, then parser, and the rows of one parser stay in name
// order. The next filter pass starts from record order again.
void COriginatorsDlg::SortShown() {
  const unsigned column = sort_column_;
  const bool ascending = sort_ascending_;
  std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
    const int order = core::CompareUtf16Units(records_[a].lowered[column],
                                              records_[b].lowered[column]);
    return ascending ? order < 0 : order > 0;
  });
}

std::vector<const COriginatorRecord*> COriginatorsDlg::ShownRows() const {
  std::vector<const COriginatorRecord*> rows;
  for (std::size_t at : shown_) rows.push_back(&records_[at]);
  return rows;
}

// Sorted so that callers get display order whatever order the control reports; OnBnDeleteItem
// takes the front one as the topmost.
std::vector<std::size_t> COriginatorsDlg::SelectedRows() const {
  wxDataViewItemArray items;
  List()->GetSelections(items);
  std::vector<std::size_t> rows;
  for (const wxDataViewItem& item : items) {
    const unsigned row = model_->GetRow(item);
    if (row < shown_.size()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::int64_t> COriginatorsDlg::SelectedIndexes() const {
  std::vector<std::int64_t> indexes;
  for (std::size_t row : SelectedRows()) indexes.push_back(records_[shown_[row]].originator.index);
  return indexes;
}

// Does nothing for an index that is unknown or hidden by the filters; the selection then stays as
// it was, even without add_to_selection.
void COriginatorsDlg::SelectOriginator(std::int64_t index, bool add_to_selection) {
  auto found = by_index_.find(index);
  if (found == by_index_.end()) return;
  auto at = std::find(shown_.begin(), shown_.end(), found->second);
  if (at == shown_.end()) return;
  const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(at - shown_.begin()));
  if (!add_to_selection) List()->UnselectAll();
  List()->Select(item);
  List()->SetCurrentItem(item);
  List()->EnsureVisible(item);
  UpdateButtons();
}

// Counts the records the filters hide as well: 5 records with 3 enabled pass on 3 and 2.
void COriginatorsDlg::UpdateTitle() {
  std::size_t active = 0;
  for (const COriginatorRecord& record : records_)
    if (record.originator.enabled) ++active;
  SetTitle(ToWx(console::OriginatorsListTitle(active, records_.size() - active, read_only_)));
}

void COriginatorsDlg::UpdateButtons() {
  const bool any = List()->GetSelectedItemsCount() > 0;
  AddButton()->Enable(!read_only_);
  OpenButton()->Enable(any);
  DeleteButton()->Enable(any && !read_only_);
}

std::unique_ptr<wxMenu> COriginatorsDlg::MakeContextMenu(bool on_row) {
  auto menu = std::make_unique<wxMenu>();
  if (on_row) {
    menu->Append(kIdUsersOpen, OrigText(read_only_ ? 31172 : 31031));
    if (!read_only_) {
      menu->Append(kIdUsersDelete, OrigText(31030));
      menu->AppendSeparator();
      menu->Append(kIdUsersCreate, OrigText(31028));
    }
  } else if (!read_only_) {
    menu->Append(kIdUsersCreate, OrigText(31028));
  }
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

// True means go on with adding. The question comes only when online with a configuration that
// loads; otherwise adding goes on unasked.
bool COriginatorsDlg::AskBeforeAdd() {
  IManager* manager = GetConsoleInterface<IManager>();
  ICollector* collector = GetConsoleInterface<ICollector>();
  if (manager == nullptr || collector == nullptr || !manager->IsOnline()) return true;
  auto config = collector->LoadCollectorConfig();
  if (!config) return true;
  boost::system::error_code ec;
  const boost::json::value* create =
      config->find_pointer("/collector/originators/create_originators", ec);
  // Only an explicit false skips the question: a missing setting, or one that is not a boolean, is
  // treated like true.
  if (create != nullptr && create->is_bool() && !create->as_bool()) return true;
  wxMessageDialog box(this, ToWxLines(LoadResString(10302)), OrigText(31035),
                      wxYES_NO | wxICON_INFORMATION);
  return box.ShowModal() == wxID_YES;
}

void COriginatorsDlg::OnBnAddItem() {
  if (read_only_ || !IsModal()) return;
  if (!AskBeforeAdd()) return;
  std::vector<strg::Originator> originators;
  COriginatorDlg dlg(this, originators, false);
  if (dlg.DoModal() == wxID_OK && IsModal()) {
    // The reload comes first, since SelectOriginator finds only indexes already in by_index_.
    UpdateGrid();
    if (!originators.empty()) SelectOriginator(originators.front().index);
  }
  List()->SetFocus();
}

// Open to read-only users too, unlike add and delete. The originators are copied, so the editor
// works on its own list and not on records_.
void COriginatorsDlg::OnBnEditItem() {
  if (!IsModal()) return;
  std::vector<strg::Originator> originators;
  for (std::size_t row : SelectedRows()) originators.push_back(records_[shown_[row]].originator);
  if (originators.empty()) return;
  COriginatorDlg dlg(this, originators, read_only_);
  if (dlg.DoModal() == wxID_OK && IsModal()) UpdateGrid();
  List()->SetFocus();
}

void COriginatorsDlg::OnBnDeleteItem() {
  if (read_only_ || !IsModal()) return;
  const std::vector<std::size_t> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<bool> selected(shown_.size(), false);
  for (std::size_t row : rows) selected[row] = true;
  // Remembered by index, since row numbers differ once the deleted rows are gone. Empty when
  // RowAfterDelete names no row.
  std::optional<std::int64_t> after;
  if (auto row = console::RowAfterDelete(selected)) after = records_[shown_[*row]].originator.index;
  const strg::Originator& first = records_[shown_[rows.front()]].originator;
  wxMessageDialog box(
      this, ToWxLines(console::DeleteOriginatorsQuestion(rows.size(), first.id, first.name)),
      OrigText(31035), wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  std::vector<std::int64_t> indexes;
  for (std::size_t row : rows) indexes.push_back(records_[shown_[row]].originator.index);
  {
    wxBusyCursor busy;
    // Stops at the first failure. Those deleted before it are gone all the same, so the reload
    // below runs in that case as well.
    for (std::int64_t index : indexes) {
      auto deleted = originators_->DeleteOriginator(index);
      if (!deleted) {
        if (IsModal())
          ShowOrigError(this, 31116, deleted.error().message(), "BRD_ERR_DELETE_ORIGINATOR");
        break;
      }
    }
  }
  if (!IsModal()) return;
  UpdateGrid();
  // The reload reselects rows that survived a failed delete; they are cleared so that only the row
  // remembered above ends up selected.
  List()->UnselectAll();
  if (after) SelectOriginator(*after);
  UpdateButtons();
  List()->SetFocus();
}
