/*
 * Runs the list of syslog parsers: installed ones, loaded once per opening, and stored ones,
 * merged in by UpdateGrid whenever the storage reports a change. The editor and delete commands
 * act through parsers_ or the editor, call UpdateGrid and then select a row by parser id. They
 * carry the id because a merge may free the stored row a pointer refers to. The default parser is
 * kept apart from the rows in default_id_, so moving it needs only UpdateDefaultCheckmark. Message
 * boxes and the editor run their own event loops, in which this dialog may end, so RunEditor and
 * OnBnDelete test IsModal again before touching the list.
 */
#include "Manager/app/collector/parsers_dlg.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/parser_dlg.h"
#include "Manager/app/dialogs/check_cell_renderer.h"
#include "Manager/app/dialogs/column_fit.h"
#include "Manager/app/dialogs/grouped_list_model.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

using console::ParserRow;

wxString ParsersRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The Default column: a box on stored rows (checked on the default parser), "—" on installed
// ones (value -1). The box never changes by itself: a click goes to the dialog, which asks the
// storage and marks the row the storage names.
class CParserDefaultCell final : public CSOReportTheme {
 public:
  explicit CParserDefaultCell(CParsersDlg& dlg) : dlg_(dlg) {}

  // The base cell is handed neither null nor a negative number; both become 0L. What was really
  // meant stays in has_value_ and value_, and Render chooses by those.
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
    // Centres the dash: in a cell 64 wide with a dash 10 wide the offset is (64 - 10) / 2 = 27. A
    // cell narrower than the dash would give a negative offset, hence the floor of 0.
    RenderText(dash, std::max(0, (cell.GetWidth() - width) / 2), cell, dc, state);
    return true;
  }
  // Returns true without changing the model, so the box keeps its old state until
  // UpdateDefaultCheckmark redraws it. The queued call carries a bare row address, which
  // OnDefaultBoxClicked looks up among the shown rows before reading through it.
  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned,
                    const wxMouseEvent*) override {
    const ParserRow* row = CGroupedListModel::RowOf<ParserRow>(item);
    // Not during the cell's own event: the dialog may show boxes and reload the list.
    dlg_.CallAfter([dlg = &dlg_, row] { dlg->OnDefaultBoxClicked(row); });
    return true;
  }

 private:
  CParsersDlg& dlg_;
  bool has_value_ = false;
  long value_ = 0;
};

}  // namespace

CParsersDlg::CParsersDlg(wxWindow* parent)
    : CGroupedListDlg(parent,
                      {.help_key = console::kParsersHelpKey,
                       .title = 10450,
                       .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                       .add_text = 31028,
                       .opening_size = wxSize(480, 200),
                       .keys_in_list_only = true,
                       .empty_double_click_adds = true,
                       .duplicate_text = 31029},
                      kIdLoadFailed),
      parsers_(GetConsoleInterface<IParsers>()) {
  // The first argument is true when the list may not be edited. The null test has to come first,
  // as it keeps CanEditParsers from being called without an interface.
  SetAccess(parsers_ == nullptr || !parsers_->CanEditParsers(), ParsersRes(10450));
  MakeModel({.columns = kColumns,
             .column_types = {"string", "long", "string", "string"},
             .caption_column = kColName,
             .value =
                 [this](wxVariant& value, const void* p, unsigned col) {
                   const auto& row = *static_cast<const ParserRow*>(p);
                   if (col == kColDefault) {
                     // These are the three values CParserDefaultCell tells apart: -1 draws the
                     // dash, 1 a checked box and 0 an empty one.
                     value = row.type == ParserRow::kInstalled ? -1L : IsDefault(row) ? 1L : 0L;
                     return;
                   }
                   value = col == kColDescription ? OneLineCell(row.parser.description)
                                                  : ToWx(CellText(row, col));
                 },
             .attr =
                 [this](const void* p, unsigned, wxDataViewItemAttr& attr) {
                   // The column argument is ignored, so bold is asked for across the whole row of
                   // the default parser.
                   if (!IsDefault(*static_cast<const ParserRow*>(p))) return false;
                   attr.SetBold(true);
                   return true;
                 }});
  default_column_ =
      new wxDataViewColumn(ParsersRes(10457), new CParserDefaultCell(*this), kColDefault,
                           FromDIP(64), wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  // Appended ahead of FinishList, which is what puts model column 1 leftmost. From here the
  // control owns the column and its renderer; default_column_ only borrows it.
  List()->AppendColumn(default_column_);
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        // The selection is read when the command arrives, not when the menu was built, so the type
        // and access are tested again here.
        if (const ParserRow* row = Selected();
            row != nullptr && row->type == ParserRow::kStored && !m_readOnly)
          SetDefault(*row);
      },
      kIdSetDefault);
  // On screen the Default column comes first; the headings fill the name column.
  FinishList({{ParsersRes(10403), kColName, 180, wxALIGN_LEFT},
              {ParsersRes(10455), kColUses, 60, wxALIGN_CENTER},
              {ParsersRes(31020), kColDescription, 500, wxALIGN_LEFT}},
             1);
}

CParsersDlg::~CParsersDlg() = default;

int CParsersDlg::DoModal() {
  // Has to stay outside UpdateGrid: it appends to m_rows without clearing, and UpdateGrid runs
  // again after each edit.
  LoadInstalledRows();
  if (!UpdateGrid()) return kIdLoadFailed;
  return RunLoaded();
}

void CParsersDlg::LoadInstalledRows() {
  if (parsers_ == nullptr) return;
  console::Result<console::Names> names = console::Names{};
  {
    // The inner block ends the busy cursor before a failure box can open. The other storage calls
    // in this dialog are scoped the same way.
    wxBusyCursor busy;
    names = parsers_->EnumInstalledParserNames();
  }
  if (!names) {
    // Not fatal: the dialog goes on with the stored parsers alone, unlike a failed read in
    // UpdateGrid.
    ShowFailure(LoadResString(10461), names.error().message(), "BRD_ERR_ENUM_INSTALLED_PARSERS");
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
    // Each row is allocated on its own, so the addresses used by the list and by Selected() hold
    // while m_rows grows.
    m_rows.push_back(std::move(row));
  }
}

bool CParsersDlg::UpdateGrid() {
  // After a failed load no further read is tried; each caller sees false and leaves the list
  // alone.
  if (m_failed) return false;
  if (parsers_ == nullptr) {
    FailLoad(LoadResString(10461), std::make_error_code(std::errc::invalid_argument).message(),
             "BRD_ERR_LOAD_SYSLOG_PARSERS");
    return false;
  }
  std::vector<strg::Parser> loaded;
  console::Result<console::Counter> counter = console::Counter{-1};
  {
    wxBusyCursor busy;
    auto uses = parsers_->EnumParsersInUse(uses_counter_, uses_);
    if (!uses) {
      FailLoad(LoadResString(10461), uses.error().message(), "BRD_ERR_LOAD_PARSER_USES");
      return false;
    }
    // A negative result leaves the counter as it was, so the next call asks again with the last
    // number that was accepted.
    if (*uses >= 0) uses_counter_ = *uses;
    counter = parsers_->LoadParsers(m_changeCounter, loaded);
  }
  // The use counts reach the rows only with a rebuild, i.e. a change of the parser list.
  switch (TakeCounter(counter, LoadResString(10461), "BRD_ERR_LOAD_SYSLOG_PARSERS")) {
    case Counted::kFailed: return false;
    // Unchanged counts as success, but everything below is skipped: rows, selection, default marks
    // and buttons stay as they are.
    case Counted::kUnchanged: return true;
    case Counted::kMoved: break;
  }
  // The selection is kept by id: the merge may free the selected stored row.
  const ParserRow* selected = Selected();
  // Type and id are copied before the merge, while the row is sure to exist. An installed row is
  // selected again by its pointer, which relies on the merge leaving installed rows in place.
  const bool installed = selected != nullptr && selected->type == ParserRow::kInstalled;
  const std::int64_t selected_id = selected != nullptr ? selected->parser.id : -1;
  Freeze();
  // Changes m_rows in place and returns the number OnBnNew uses for the next new parser. The model
  // is reloaded straight afterwards because it may still refer to rows the merge has freed.
  next_number_ = console::MergeStoredParsers(m_rows, loaded, uses_);
  m_model->Reload(List());
  ShowListOrEmptyText(m_rows.empty());
  if (installed)
    SelectRow(selected);
  else if (selected != nullptr)
    SelectRow(StoredRow(selected_id));
  Thaw();
  // Comes after the reload because it walks the model's stored rows, and those must be the new
  // ones.
  UpdateDefaultCheckmark();
  UpdateButtons();
  return true;
}

void CParsersDlg::UpdateDefaultCheckmark() {
  if (parsers_ == nullptr) return;
  console::Result<console::ItemId> id = console::ItemId{-1};
  {
    wxBusyCursor busy;
    id = parsers_->GetDefaultParser();
  }
  if (!id) {
    ShowFailure(LoadResString(10461), id.error().message(), "BRD_ERR_GET_DEFAULT_PARSER");
    return;
  }
  // Set only after a successful read, so a failure keeps the old marks. Every stored row is then
  // announced as changed, since one row may lose the mark while another gains it.
  default_id_ = *id;
  for (const ParserRow* row : m_model->Rows<ParserRow>(CGroupedListModel::kStored))
    m_model->ItemChanged(CGroupedListModel::ItemOf(row));
  // The default's name is drawn bold, wider than the rows were measured when they came in.
  FitColumnToCells(*List(), kColName);
  List()->Refresh();
}

void CParsersDlg::SetDefault(const ParserRow& row) {
  if (parsers_ == nullptr) return;
  console::Result<void> set;
  {
    wxBusyCursor busy;
    set = parsers_->SetDefaultParser(row.parser.id);
  }
  if (!set) ShowFailure(LoadResString(10463), set.error().message(), "BRD_ERR_SET_DEFAULT_PARSER");
  // Reading back instead of assuming success makes the marks show what the storage holds. If both
  // calls fail, the user sees two boxes.
  UpdateDefaultCheckmark();
}

void CParsersDlg::OnDefaultBoxClicked(const ParserRow* row) {
  if (row == nullptr || m_readOnly || !IsModal()) return;
  // The row may have gone with a reload since the click.
  const std::vector<const ParserRow*> shown = DisplayRows();
  // Until this search succeeds only the address is compared; reading row->type earlier could touch
  // a freed row. Past it, a click on the current default does nothing, so the default can be moved
  // here but not cleared.
  if (std::find(shown.begin(), shown.end(), row) == shown.end()) return;
  if (row->type != ParserRow::kStored || IsDefault(*row)) return;
  SetDefault(*row);
}

bool CParsersDlg::IsDefault(const ParserRow& row) const {
  // An installed row is not the default whatever its id holds. Before the first successful read
  // default_id_ is empty and no row matches.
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
      // A negative count is shown as 0.
      return installed ? LoadResString(31075) : std::to_string(std::max(0, row.uses));
    default:
      return FromWx(OneLineCell(row.parser.description));
  }
}

void CParsersDlg::SelectRow(const ParserRow* row) {
  CGroupedListModel::SelectRow(List(), row);
  if (row != nullptr) List()->EnsureVisible(CGroupedListModel::ItemOf(row));
  // Called directly, so the buttons are right after a selection made by code, including when row
  // is null and nothing is selected.
  UpdateButtons();
}

const ParserRow* CParsersDlg::StoredRow(std::int64_t id) const {
  for (const ParserRow* row : m_model->Rows<ParserRow>(CGroupedListModel::kStored))
    if (row->parser.id == id) return row;
  return nullptr;
}

void CParsersDlg::UpdateButtons() {
  // The button states are a convenience only: OnBnNew, OnBnDuplicate and OnBnDelete test
  // m_readOnly themselves, since they are also reached as list commands.
  const console::ParserListButtons b = console::ParserListButtonStates(Selected(), m_readOnly);
  AddButton()->Enable(!m_readOnly);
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
  // With no row under the pointer the rules get null, and an empty answer means no menu is shown.
  // An id of 0 in the answer is a separator, not a command.
  const std::vector<int> ids =
      console::ParserListMenu(row, row != nullptr && IsDefault(*row), m_readOnly);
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
        menu->Append(id, ParsersRes(m_readOnly ? 31172 : 31031));
        break;
      case kIdListDuplicate:
        menu->Append(id, ParsersRes(31029));
        break;
      case kIdUsersDelete:
        menu->Append(id, ParsersRes(31030));
        break;
      default:
        // Any id without a case of its own gets the caption for adding, so a new command in
        // ParserListMenu needs a case here too.
        menu->Append(id, ParsersRes(31028));
        break;
    }
  }
  return menu;
}

void CParsersDlg::RunEditor(const strg::Parser& parser, bool read_only) {
  CParserDlg dlg(this, parser, read_only);
  const bool ok = dlg.DoModal() == wxID_OK;
  if (!IsModal()) return;
  if (ok) {
    if (!UpdateGrid()) return;
    // The id comes from the editor, not from `parser`: a duplicate goes in with id -1, and
    // `parser` may refer into a row that UpdateGrid has just freed.
    SelectRow(StoredRow(dlg.Parser().id));
  }
  List()->SetFocus();
}

void CParsersDlg::OnBnNew() {
  if (m_readOnly || !IsModal()) return;
  // The count takes in the installed rows as well as the stored ones.
  if (!RoomForMore(m_rows.size() <= console::kMaxParserRows)) return;
  RunEditor(console::MakeNewParser(next_number_), m_readOnly);
}

void CParsersDlg::OnBnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr) return;
  // Works on a copy, so the source row stays untouched. Installed rows are accepted too, which is
  // how one of them gets into the storage.
  strg::Parser copy = row->parser;
  copy.id = -1;
  copy.name = console::DuplicateParserName(copy.name, m_rows);
  RunEditor(copy, false);
}

void CParsersDlg::OnBnOpen() {
  if (!IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr) return;
  // A stored parser opens at once. An installed one can only be viewed or copied, so the user is
  // asked which, except in read-only mode, where copying is ruled out and viewing is all that
  // remains.
  if (row->type == ParserRow::kStored) return RunEditor(row->parser, m_readOnly);
  strg::Parser view = row->parser;
  view.id = 0;
  if (m_readOnly) return RunEditor(view, true);
  wxMessageDialog ask(this, ToWxLines(LoadResString(10454)), ParsersRes(10401),
                      wxYES_NO | wxCANCEL | wxICON_INFORMATION);
  switch (ask.ShowModal()) {
    case wxID_YES:
      // OnBnDuplicate reads the selection again and does not use `view`, whose id was overwritten.
      return OnBnDuplicate();
    case wxID_NO:
      return RunEditor(view, true);
    default:
      List()->SetFocus();
  }
}

void CParsersDlg::OnBnDelete() {
  if (m_readOnly || !IsModal()) return;
  const ParserRow* row = Selected();
  if (row == nullptr || row->type != ParserRow::kStored) return;
  const auto* neighbour = static_cast<const ParserRow*>(m_model->NeighbourOf(row));
  // Worked out while the row is still in the list, and kept as an id because UpdateGrid may free
  // the neighbour's row.
  const std::int64_t after = neighbour != nullptr ? neighbour->parser.id : -1;
  if (auto refusal = console::ParserDeleteRefusal(*row, default_id_)) {
    wxMessageDialog box(this, ToWxLines(LoadResString(*refusal)), ParsersRes(31101),
                        wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  // Copied because the question below runs an event loop, and a reload during it could free the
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
      if (IsModal())
        ShowFailure(LoadResString(10462), deleted.error().message(), "BRD_ERR_DELETE_PARSER");
      // After a failure the same parser stays selected. Deleting parser 7 with neighbour 9 selects
      // 9 on success and 7 on failure.
      select = parser.id;
    }
  }
  // Runs after a failed delete as well, so a change made elsewhere in the meantime is shown.
  if (!IsModal() || !UpdateGrid()) return;
  SelectRow(StoredRow(select));
  List()->SetFocus();
}

void RunParsersCommand(wxWindow* parent) {
  CParsersDlg dlg(parent);
  dlg.DoModal();
}
