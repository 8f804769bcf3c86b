/*
 * Runs the modal list of syslog parsers, with the stored ones and the read-only installed ones as
 * two groups. The installed rows are loaded once, before the first UpdateGrid, which merges the
 * stored rows into the same rows_ and reloads the model. Commands open an editor or call the
 * storage, then refresh from it and select by id, because a merge may free stored rows. Nested
 * boxes can outlast the list's own modal run, so handlers test IsModal again before they go on.
 */
#include "Manager/app/parsers_dlg.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "Manager/app/check_cell_renderer.h"
#include "Manager/app/control_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/grouped_list_model.h"
#include "Manager/app/help.h"
#include "Manager/app/parser_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

using console::ParserRow;

wxString ParsersRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// One line of a cell: line ends shown as blanks.
wxString ParserCellLine(const std::string& text) {
  // The two-character line end goes first, otherwise "a\r\nb" would get two blanks instead of one.
  wxString shown = ToWx(text);
  shown.Replace("\r\n", " ");
  shown.Replace("\r", " ");
  shown.Replace("\n", " ");
  return shown;
}

// The Default column: a box on stored rows (checked on the default parser), "—" on installed
// ones (value -1). The box never changes by itself: a click goes to the dialog, which asks the
// storage and marks the row the storage names.
class CParserDefaultCell final : public CSOReportTheme {
 public:
  explicit CParserDefaultCell(CParsersDlg& dlg) : dlg_(dlg) {}

  // Keeps the raw number for Render and hands the base class only what a check box can show. A
  // null value and -1 both reach the base as 0, while 0 and 1 pass through unchanged.
  bool SetValue(const wxVariant& value) override {
    has_value_ = !value.IsNull();
    value_ = has_value_ ? value.GetLong() : 0;
    return CSOReportTheme::SetValue(has_value_ && value_ >= 0 ? value : wxVariant(0L));
  }
  bool Render(wxRect cell, wxDC* dc, int state) override {
    if (!has_value_) return true;  // a group heading
    if (value_ >= 0) return CSOReportTheme::Render(cell, dc, state);
    const wxString dash = ParsersRes(31075);
    const int width = dc->GetTextExtent(dash).GetWidth();
    // Centres the dash: in a cell 64 wide with text 10 wide the offset is (64 - 10) / 2 = 27. The
    // lower bound of 0 keeps a dash wider than the cell from starting left of it.
    RenderText(dash, std::max(0, (cell.GetWidth() - width) / 2), cell, dc, state);
    return true;
  }
  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned,
                    const wxMouseEvent*) override {
    // The pointer is only carried to the deferred call, where the row may be gone;
    // OnDefaultBoxClicked looks it up among the shown rows before reading through it.
    const ParserRow* row = CGroupedListModel::RowOf<ParserRow>(item);
    // Not during the cell's own event: the dialog may show boxes and reload the list.
    dlg_.CallAfter([dlg = &dlg_, row] { dlg->OnDefaultBoxClicked(row); });
    return true;
  }

 private:
  CParsersDlg& dlg_;
  // False for a group heading, which then draws nothing in this column.
  bool has_value_ = false;
  long value_ = 0;
};

}  // namespace

// Builds the window without any rows; DoModal loads them. The model's callbacks and the event
// handlers capture the dialog, so they may run only while it exists.
CParsersDlg::CParsersDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = console::kParsersHelpKey,
                               .title = 10450,
                               .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 31028,
                               .opening_size = wxSize(480, 200),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = true,
                               .duplicate_text = 31029}),
      parsers_(GetConsoleInterface<IParsers>()) {
  // The null test must come first, as the second operand calls through the pointer. Without the
  // interface the list counts as read-only.
  read_only_ = parsers_ == nullptr || !parsers_->CanEditParsers();
  if (read_only_) SetTitle(ParsersRes(10450) + " (" + ParsersRes(31108) + ")");
  model_ = new CGroupedListModel(
      {.columns = kColumns,
       .column_types = {"string", "long", "string", "string"},
       .caption_column = kColName,
       .rows = [this](int group) { return RowsOf(group); },
       .group_of = [](const void* row) { return static_cast<const ParserRow*>(row)->type; },
       .value =
           [this](wxVariant& value, const void* p, unsigned col) {
             const auto& row = *static_cast<const ParserRow*>(p);
             if (col == kColDefault) {
               // The three values the cell renderer tells apart: -1 draws the dash, 1 a checked
               // box, 0 an empty one. They are long to match the column type declared above.
               value = row.type == ParserRow::kInstalled ? -1L : IsDefault(row) ? 1L : 0L;
               return;
             }
             value = col == kColDescription ? ParserCellLine(row.parser.description)
                                            : ToWx(CellText(row, col));
           },
       .attr =
           [this](const void* p, unsigned, wxDataViewItemAttr& attr) {
             // The column argument is ignored, so the default parser is bold across its whole row.
             if (!IsDefault(*static_cast<const ParserRow*>(p))) return false;
             attr.SetBold(true);
             return true;
           }});
  wxDataViewCtrl* list = List();
  list->AssociateModel(model_.get());
  default_column_ =
      new wxDataViewColumn(ParsersRes(10457), new CParserDefaultCell(*this), kColDefault,
                           FromDIP(64), wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  list->AppendColumn(default_column_);
  const struct {
    std::uint32_t caption;
    unsigned col;
    int width;
    wxAlignment align;
  } columns[] = {{10403, kColName, 180, wxALIGN_LEFT},
                 {10455, kColUses, 60, wxALIGN_CENTER},
                 {31020, kColDescription, 500, wxALIGN_LEFT}};
  for (const auto& c : columns)
    list->AppendTextColumn(ParsersRes(c.caption), c.col, wxDATAVIEW_CELL_INERT, FromDIP(c.width),
                           c.align, wxDATAVIEW_COL_RESIZABLE);
  // The order comes from RowsOf, so clicking a header must not re-sort the rows.
  for (unsigned i = 0; i < list->GetColumnCount(); ++i) list->GetColumn(i)->SetSortable(false);
  // Column 0 holds the check box, so the expander goes to the name column at index 1.
  list->SetExpanderColumn(list->GetColumn(1));
  // A double click beside the rows creates, as one on the empty list's text does.
  list->GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    event.Skip();
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    // The event's position is relative to the inner window but HitTest expects one relative to the
    // whole control, hence the way through screen coordinates. With a header 24 pixels high, a
    // click at y 10 becomes y 34.
    List()->HitTest(
        List()->GetMainWindow()->ClientToScreen(event.GetPosition()) - List()->GetScreenPosition(),
        item, column);
    if (!item.IsOk()) CallAfter([this] { OnBnNew(); });
  });
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        // The selection is read when the command arrives, not when the menu was built, so the
        // conditions are tested again here.
        if (const ParserRow* row = Selected();
            row != nullptr && row->type == ParserRow::kStored && !read_only_)
          SetDefault(*row);
      },
      kIdSetDefault);
  OpenButton()->SetLabel(ParsersRes(read_only_ ? 31172 : 31031));
  LayOutFrame(nullptr);
}

CParsersDlg::~CParsersDlg() = default;

// Returns kIdLoadFailed both when the first load fails, in which case the list is never run, and
// when a later refresh fails while it is open.
int CParsersDlg::DoModal() {
  LoadInstalledRows();
  if (!UpdateGrid()) return kIdLoadFailed;
  UpdateButtons();
  const int code = RunList(false);
  return failed_ ? kIdLoadFailed : code;
}

// During the first load the list is not on screen yet, so the box is attached to the parent window
// instead.
void CParsersDlg::ShowFailure(std::uint32_t title, const std::string& message,
                              const char* keyword) {
  CErrMessageDlg dlg(LoadResString(title), IsShown() ? this : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

// The flag stays set, so later UpdateGrid calls return at once and DoModal reports the failure.
// Before the modal run starts there is nothing to end, and the flag alone does the work.
void CParsersDlg::Fail() {
  failed_ = true;
  if (IsModal()) EndModal(kIdLoadFailed);
}

void CParsersDlg::LoadInstalledRows() {
  if (parsers_ == nullptr) return;
  console::Result<console::Names> names = console::Names{};
  {
    wxBusyCursor busy;
    names = parsers_->EnumInstalledParserNames();
  }
  // Not fatal, unlike a failed read in UpdateGrid: the error is shown and the list still opens
  // with the stored parsers.
  if (!names) {
    ShowFailure(10461, names.error().message(), "BRD_ERR_ENUM_INSTALLED_PARSERS");
    return;
  }
  wxBusyCursor busy;
  for (const std::string& name : *names) {
    auto parser = parsers_->LoadInstalledParser(name);
    // A file that does not load is left out without a word, as the folder may hold anything.
    if (!parser) continue;
    auto row = std::make_unique<ParserRow>();
    row->type = ParserRow::kInstalled;
    row->parser = std::move(*parser);
    rows_.push_back(std::move(row));
  }
}

// Brings the stored rows up to date and returns false once the dialog has failed; callers must
// then stop. An unchanged counter ends it early with true, leaving rows and selection untouched.
bool CParsersDlg::UpdateGrid() {
  if (failed_) return false;
  if (parsers_ == nullptr) {
    ShowFailure(10461, std::make_error_code(std::errc::invalid_argument).message(),
                "BRD_ERR_LOAD_SYSLOG_PARSERS");
    Fail();
    return false;
  }
  std::vector<strg::Parser> loaded;
  console::Result<console::Counter> counter = console::Counter{-1};
  {
    wxBusyCursor busy;
    auto uses = parsers_->EnumParsersInUse(uses_counter_, uses_);
    if (!uses) {
      ShowFailure(10461, uses.error().message(), "BRD_ERR_LOAD_PARSER_USES");
      Fail();
      return false;
    }
    // A negative result is not kept, so the next call passes the last real counter again.
    if (*uses >= 0) uses_counter_ = *uses;
    counter = parsers_->LoadParsers(parser_counter_, loaded);
  }
  if (!counter) {
    ShowFailure(10461, counter.error().message(), "BRD_ERR_LOAD_SYSLOG_PARSERS");
    Fail();
    return false;
  }
  // The use counts reach the rows only with a rebuild, i.e. a change of the parser list.
  if (*counter >= 0 && *counter == parser_counter_) return true;
  // Reached when the counter moved or is negative. With 7 remembered, 7 returns above and 8
  // rebuilds; -1 rebuilds each time, since a negative counter never counts as unchanged.
  parser_counter_ = *counter;
  // The selection is kept by id: the merge may free the selected stored row.
  const ParserRow* selected = Selected();
  const bool installed = selected != nullptr && selected->type == ParserRow::kInstalled;
  const std::int64_t selected_id = selected != nullptr ? selected->parser.id : -1;
  Freeze();
  // An installed selection is restored below through its old pointer, so the merge has to leave
  // the installed row objects in place.
  next_number_ = console::MergeStoredParsers(rows_, loaded, uses_);
  model_->Reload(List());
  ShowListOrEmptyText(rows_.empty());
  if (installed)
    SelectRow(selected);
  else if (selected != nullptr)
    SelectRow(StoredRow(selected_id));
  Thaw();
  // Must follow the reload, because it notifies the rows that the model holds now.
  UpdateDefaultCheckmark();
  UpdateButtons();
  return true;
}

// Asks the storage which parser is the default and redraws the marks. On failure the previously
// known default stays marked.
void CParsersDlg::UpdateDefaultCheckmark() {
  if (parsers_ == nullptr) return;
  console::Result<console::ItemId> id = console::ItemId{-1};
  {
    wxBusyCursor busy;
    id = parsers_->GetDefaultParser();
  }
  if (!id) {
    ShowFailure(10461, id.error().message(), "BRD_ERR_GET_DEFAULT_PARSER");
    return;
  }
  default_id_ = *id;
  // Both the old and the new default change their look, so each stored row is notified rather than
  // just one.
  for (const ParserRow* row : model_->Rows<ParserRow>(CGroupedListModel::kStored))
    model_->ItemChanged(CGroupedListModel::ItemOf(row));
  List()->Refresh();
}

void CParsersDlg::SetDefault(const ParserRow& row) {
  if (parsers_ == nullptr) return;
  console::Result<void> set;
  {
    wxBusyCursor busy;
    set = parsers_->SetDefaultParser(row.parser.id);
  }
  if (!set) ShowFailure(10463, set.error().message(), "BRD_ERR_SET_DEFAULT_PARSER");
  // Runs after a failure too, so the mark shows what the storage answers and not what was clicked.
  UpdateDefaultCheckmark();
}

void CParsersDlg::OnDefaultBoxClicked(const ParserRow* row) {
  if (row == nullptr || read_only_ || !IsModal()) return;
  // The row may have gone with a reload since the click.
  const std::vector<const ParserRow*> shown = DisplayRows();
  // Until this search succeeds the pointer is only compared, never dereferenced.
  if (std::find(shown.begin(), shown.end(), row) == shown.end()) return;
  if (row->type != ParserRow::kStored || IsDefault(*row)) return;
  SetDefault(*row);
}

// Gives the model one group's rows by name; equal names keep their order in rows_. The pointers
// are borrowed from rows_ and last only until their rows are freed.
std::vector<const void*> CParsersDlg::RowsOf(int group) const {
  std::vector<const ParserRow*> rows;
  for (const auto& row : rows_)
    if (row->type == group) rows.push_back(row.get());
  std::stable_sort(rows.begin(), rows.end(), [](const ParserRow* a, const ParserRow* b) {
    return core::CompareUtf16Units(a->parser.name, b->parser.name) < 0;
  });
  return {rows.begin(), rows.end()};
}

// An installed row is never the default, even if its id equals the stored default's, and with no
// known default no row matches.
bool CParsersDlg::IsDefault(const ParserRow& row) const {
  return row.type == ParserRow::kStored && default_id_ && *default_id_ == row.parser.id;
}

bool CParsersDlg::IsBold(const ParserRow& row) const { return IsDefault(row); }

std::string CParsersDlg::CellText(const ParserRow& row, unsigned col) const {
  const bool installed = row.type == ParserRow::kInstalled;
  switch (col) {
    case kColDefault:
      return installed ? LoadResString(31075) : IsDefault(row) ? "1" : "0";
    case kColName:
      return row.parser.name;
    case kColUses:
      // A negative count is shown as "0".
      return installed ? LoadResString(31075) : std::to_string(std::max(0, row.uses));
    default:
      return FromWx(ParserCellLine(row.parser.description));
  }
}

std::vector<const ParserRow*> CParsersDlg::DisplayRows() const {
  return model_->DisplayRows<ParserRow>();
}

const ParserRow* CParsersDlg::Selected() const {
  return CGroupedListModel::RowOf<ParserRow>(List()->GetSelection());
}

void CParsersDlg::SelectRow(const ParserRow* row) {
  CGroupedListModel::SelectRow(List(), row);
  if (row != nullptr) List()->EnsureVisible(CGroupedListModel::ItemOf(row));
  UpdateButtons();
}

// Searches the model's rows, so a newly saved parser is found only after UpdateGrid has reloaded
// them. Gives null when the id is not there.
const ParserRow* CParsersDlg::StoredRow(std::int64_t id) const {
  for (const ParserRow* row : model_->Rows<ParserRow>(CGroupedListModel::kStored))
    if (row->parser.id == id) return row;
  return nullptr;
}

void CParsersDlg::UpdateButtons() {
  const console::ParserListButtons b = console::ParserListButtonStates(Selected(), read_only_);
  AddButton()->Enable(!read_only_);
  DuplicateButton()->Enable(b.duplicate);
  OpenButton()->Enable(b.open);
  DeleteButton()->Enable(b.remove);
}

void CParsersDlg::OnHelpCommand() {
  wxMessageDialog ask(this, ToWxLines(console::ParsersHelpText()), ParsersRes(10450),
                      wxYES_NO | wxICON_INFORMATION);
  if (ask.ShowModal() != wxID_YES) return;
  ShowHelpTopic(this, GetConsoleInterface<IManager>(), console::kParsersHelpKey);
}

std::unique_ptr<wxMenu> CParsersDlg::MakeContextMenu(bool on_row) {
  const ParserRow* row = on_row ? Selected() : nullptr;
  // A click beside the rows passes a null row, so the null test has to precede IsDefault, which
  // takes a reference.
  const std::vector<int> ids =
      console::ParserListMenu(row, row != nullptr && IsDefault(*row), read_only_);
  if (ids.empty()) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  for (int id : ids) {
    switch (id) {
      case 0:
        menu->AppendSeparator();
        break;
      case kIdSetDefault:
        menu->Append(id, ParsersRes(10465));
        break;
      case kIdUsersOpen:
        menu->Append(id, ParsersRes(read_only_ ? 31172 : 31031));
        break;
      case kIdListDuplicate:
        menu->Append(id, ParsersRes(31029));
        break;
      case kIdUsersDelete:
        menu->Append(id, ParsersRes(31030));
        break;
      default:
        menu->Append(id, ParsersRes(31028));
        break;
    }
  }
  return menu;
}

void CParsersDlg::RunEditor(const strg::Parser& parser, bool read_only) {
  CParserDlg dlg(this, parser, read_only);
  const bool ok = dlg.DoModal() == wxID_OK;
  // The list itself may have been ended while the editor was open; then nothing is reloaded or
  // selected.
  if (!IsModal()) return;
  if (ok) {
    if (!UpdateGrid()) return;
    SelectRow(StoredRow(dlg.Parser().id));
  }
  List()->SetFocus();
}

void CParsersDlg::OnBnNew() {
  if (read_only_ || !IsModal()) return;
  // rows_ holds both groups, so installed parsers count towards the limit as well.
  if (rows_.size() > console::kMaxParserRows) {
    wxMessageDialog box(this, ParsersRes(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  RunEditor(console::MakeNewParser(next_number_), read_only_);
}

void CParsersDlg::OnBnDuplicate() {
  if (read_only_ || !IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr) return;
  strg::Parser copy = row->parser;
  // The copy must not carry the id of its source, which stays as it is. Installed parsers can be
  // duplicated too, giving an editable copy.
  copy.id = -1;
  copy.name = console::DuplicateParserName(copy.name, rows_);
  RunEditor(copy, false);
}

// A stored parser opens directly. For an installed one an editable list first asks: Yes edits a
// duplicate, No opens it for viewing, and Cancel returns to the list.
void CParsersDlg::OnBnOpen() {
  if (!IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr) return;
  if (row->type == ParserRow::kStored) return RunEditor(row->parser, read_only_);
  strg::Parser view = row->parser;
  view.id = 0;
  if (read_only_) return RunEditor(view, true);
  wxMessageDialog ask(this, ToWxLines(LoadResString(10454)), ParsersRes(10401),
                      wxYES_NO | wxCANCEL | wxICON_INFORMATION);
  switch (ask.ShowModal()) {
    case wxID_YES:
      return OnBnDuplicate();
    case wxID_NO:
      return RunEditor(view, true);
    default:
      List()->SetFocus();
  }
}

void CParsersDlg::OnBnDelete() {
  if (read_only_ || !IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr || row->type != ParserRow::kStored) return;
  // Taken before the deletion, while the row still has a place in the list, and kept as an id
  // because the reload may free the neighbour.
  const auto* neighbour = static_cast<const ParserRow*>(model_->NeighbourOf(row));
  const std::int64_t after = neighbour != nullptr ? neighbour->parser.id : -1;
  if (auto refusal = console::ParserDeleteRefusal(*row, default_id_)) {
    wxMessageDialog box(this, ToWxLines(LoadResString(*refusal)), ParsersRes(31101),
                        wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  // Copied because the question box below runs a modal loop, during which a reload could free the
  // row.
  const strg::Parser parser = row->parser;
  wxMessageDialog ask(this, ToWxLines(console::DeleteParserQuestion(parser.name)),
                      ParsersRes(31035), wxOK | wxCANCEL | wxICON_WARNING);
  if (ask.ShowModal() != wxID_OK) return;
  std::int64_t select = after;
  {
    console::Result<void> deleted;
    {
      wxBusyCursor busy;
      deleted = parsers_->DeleteParser(parser.id);
    }
    if (!deleted) {
      if (IsModal()) ShowFailure(10462, deleted.error().message(), "BRD_ERR_DELETE_PARSER");
      // The parser still exists after a failed deletion, so it stays selected instead of its
      // neighbour.
      select = parser.id;
    }
  }
  if (!IsModal() || !UpdateGrid()) return;
  SelectRow(StoredRow(select));
  List()->SetFocus();
}

// The result code is dropped, since load failures have already been reported by the dialog.
void RunParsersCommand(wxWindow* parent) {
  CParsersDlg dlg(parent);
  dlg.DoModal();
}
