/*
 * Shows view layouts in a list of two groups, the installed ones and the stored ones, and lets the
 * user create, duplicate, edit and delete. DoModal fills m_rows from both sources before the
 * window opens. After an accepted edit or a deletion, LoadLayouts asks the session again and
 * merges the answer into m_rows, which the list's model reads through callbacks. The model's rows
 * are pointers to the records in m_rows, so freeing a record must be followed by a Reload. Nested
 * dialogs can outlive this list's modal loop, which is why IsModal is tested after the editor and
 * after a deletion.
 */
#include "Manager/app/view_layouts_dlg.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <set>
#include <utility>

#include "Manager/app/control_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/view_layout_dlg.h"
#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

wxString LayoutListText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Columns are numbered 0 to 5; the caption table in the constructor and the cases of CellText must
// keep the same order.
constexpr unsigned kLayoutListColumns = 6;  // name, fields, filter, columns, rules, description
constexpr char kLayoutCheck[] = "\xE2\x9C\x94";  // ✔
constexpr char kLayoutDash[] = "\xE2\x80\x94";   // —

// One line of a cell: line ends shown as spaces.
wxString LayoutCellLine(const std::string& text) {
  wxString shown = ToWx(text);
  // The pair goes first: "a\r\nb" becomes "a b", while replacing the single characters first would
  // leave two blanks.
  shown.Replace("\r\n", " ");
  shown.Replace("\r", " ");
  shown.Replace("\n", " ");
  return shown;
}

// "Layout " (the base word and a blank) that new names are numbered after.
std::string NewLayoutPrefix() { return LoadResString(10656) + " "; }

}  // namespace

CViewLayoutsDlg::CViewLayoutsDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = kHelpKey,
                               .title = 10648,
                               .list_style = wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 31028,
                               .opening_size = wxSize(508, 215),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = true,
                               .duplicate_text = 31029}),
      m_layouts(GetConsoleInterface<IViewLayouts>()) {
  // Without the interface the list counts as read-only: creating, duplicating and deleting are
  // off, but a row can still be opened for viewing.
  m_readOnly = m_layouts == nullptr || !m_layouts->GetViewLayoutAccess();
  wxString title = LayoutListText(10648);
  if (m_readOnly) title += " (" + LayoutListText(31108) + ")";
  SetTitle(title);
  // Rows pass through the model as untyped pointers. The casts below hold because RowsOfOrigin
  // hands out nothing but CViewLayoutRecord pointers.
  m_model = new CGroupedListModel(
      {.columns = kLayoutListColumns,
       .rows = [this](int group) { return RowsOfOrigin(group); },
       .group_of =
           [](const void* row) { return static_cast<const CViewLayoutRecord*>(row)->origin; },
       .value = [this](wxVariant& value, const void* row, unsigned col) {
         value = LayoutCellLine(CellText(*static_cast<const CViewLayoutRecord*>(row), col));
       }});
  wxDataViewCtrl* list = List();
  list->AssociateModel(m_model.get());
  const struct {
    std::uint32_t caption;
    int width;
    wxAlignment align;
  } columns[kLayoutListColumns] = {{31018, 180, wxALIGN_LEFT},  {10652, 175, wxALIGN_CENTER},
                                   {10653, 75, wxALIGN_CENTER}, {10654, 75, wxALIGN_CENTER},
                                   {10655, 100, wxALIGN_CENTER}, {31020, 300, wxALIGN_LEFT}};
  for (unsigned i = 0; i < kLayoutListColumns; ++i) {
    wxDataViewColumn* column = list->AppendTextColumn(
        LayoutListText(columns[i].caption), i, wxDATAVIEW_CELL_INERT, FromDIP(columns[i].width),
        columns[i].align, wxDATAVIEW_COL_RESIZABLE);
    // RowsOfOrigin alone decides the order, so a click on a heading must not sort.
    column->SetSortable(false);
  }
  // The group headings ("Syslog Storage", "Installation") fill the name column.
  list->SetExpanderColumn(list->GetColumn(0));
  // A double click beside the rows creates, as one on the empty list's text does.
  list->GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    // Skipped so that the list's own double-click handling still runs.
    event.Skip();
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    // The event's point is relative to the inner main window, HitTest wants one relative to the
    // whole control; going through screen coordinates accounts for the offset between them, such
    // as the header's height.
    List()->HitTest(
        List()->GetMainWindow()->ClientToScreen(event.GetPosition()) - List()->GetScreenPosition(),
        item, column);
    // CallAfter lets the mouse event finish before the editor's modal loop begins.
    if (!item.IsOk()) CallAfter([this] { OnBnNew(); });
  });
  OpenButton()->SetLabel(LayoutListText(m_readOnly ? 31172 : 31031));
  LayOutFrame(nullptr);
}

CViewLayoutsDlg::~CViewLayoutsDlg() = default;

// m_rows is kept unsorted; the order by name is made here on each call, and rows of equal name
// keep their order in m_rows. The pointers stay owned by m_rows.
std::vector<const void*> CViewLayoutsDlg::RowsOfOrigin(int origin) const {
  std::vector<const CViewLayoutRecord*> rows;
  for (const auto& row : m_rows)
    if (row->origin == origin) rows.push_back(row.get());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CViewLayoutRecord* a, const CViewLayoutRecord* b) {
                     return core::CompareUtf16Units(a->layout.name, b->layout.name) < 0;
                   });
  return {rows.begin(), rows.end()};
}

// One of the three parts is enough: a context with only collections already shows the check mark.
std::string CViewLayoutsDlg::DataFieldsCell(const view::Layout& layout) {
  const strg::ContextCfg& context = layout.context;
  const bool fields =
      !context.extractor.empty() || !context.fields.empty() || !context.collections.empty();
  return fields ? kLayoutCheck : kLayoutDash;
}

// A layout has no filter when its rules equal default-built ones, so the dash stands for an
// unchanged default and not for a separate flag.
std::string CViewLayoutsDlg::FilterCell(const view::Layout& layout) {
  return layout.filter == strg::FilterRules() ? kLayoutDash : kLayoutCheck;
}

std::string CViewLayoutsDlg::CellText(const CViewLayoutRecord& row, unsigned column) const {
  const view::Layout& layout = row.layout;
  switch (column) {
    case 0: return layout.name;
    case 1: return DataFieldsCell(layout);
    case 2: return FilterCell(layout);
    case 3: return std::to_string(layout.columns.size());
    case 4: return std::to_string(layout.colors.size());
    default: return layout.description;
  }
}

// A failure to list the installed layouts is reported and the dialog goes on with the stored ones,
// but a failed load of the stored ones returns before the window opens. m_failed is tested again
// after RunList because a later LoadLayouts can fail while the list is open.
int CViewLayoutsDlg::DoModal() {
  LoadInstalledRows();
  if (!LoadLayouts()) return kLoadFailed;
  UpdateButtons();
  const int code = RunList(false);
  return m_failed ? kLoadFailed : code;
}

void CViewLayoutsDlg::LoadInstalledRows() {
  if (m_layouts == nullptr) return;
  console::Result<console::Names> names = console::Names();
  {
    // The block ends the busy cursor before an error box can open.
    wxBusyCursor busy;
    names = m_layouts->EnumInstalledViewLayoutNames();
  }
  if (!names) {
    ShowFailure(10649, names.error().message(), "BRD_ERR_ENUM_INSTALLED_VIEW_LAYOUTS");
    return;
  }
  wxBusyCursor busy;
  for (const std::string& name : *names) {
    auto layout = m_layouts->LoadInstalledViewLayout(name);
    // A layout that does not load has no row; the rest of the folder is still listed.
    if (!layout) continue;
    auto row = std::make_unique<CViewLayoutRecord>();
    row->origin = CViewLayoutRecord::kInstalled;
    row->layout = std::move(*layout);
    m_rows.push_back(std::move(row));
  }
}

// Brings the stored rows in line with the session and leaves the installed ones alone. False means
// the load failed: the error has been shown, an open dialog has been ended with kLoadFailed, and
// the caller must return without touching the list. m_failed stays set, so further calls return at
// once and do not report the error again.
bool CViewLayoutsDlg::LoadLayouts() {
  if (m_failed) return false;
  std::vector<view::Layout> loaded;
  console::Result<console::Counter> counter = console::Counter{-1};
  if (m_layouts == nullptr) {
    counter = boost::system::error_code(EINVAL, boost::system::generic_category());
  } else {
    wxBusyCursor busy;
    counter = m_layouts->LoadViewLayouts(m_changeCounter, loaded);
  }
  if (!counter) {
    m_failed = true;
    ShowFailure(10649, counter.error().message(), "BRD_ERR_LOAD_VIEW_LAYOUTS");
    if (IsModal()) EndModal(kLoadFailed);
    return false;
  }
  // With m_changeCounter at 7, an answer of 7 leaves rows and selection as they are and an answer
  // of 8 runs the merge. A negative counter never counts as unchanged.
  if (*counter >= 0 && *counter == m_changeCounter) return true;
  m_changeCounter = *counter;
  // The selection is taken by name before the merge, which may free the selected row.
  const CViewLayoutRecord* selected = Selected();
  const bool had_selection = selected != nullptr;
  const int selected_origin = had_selection ? selected->origin : 0;
  const std::string selected_name = had_selection ? selected->layout.name : std::string();

  // No return may be added between here and Thaw, or the window would stay frozen.
  Freeze();
  // Worked out afresh from the loaded names only, for NextName; installed names play no part.
  m_nextNumber = 1;
  const std::string prefix = NewLayoutPrefix();
  std::set<std::string> names;
  for (view::Layout& layout : loaded) {
    m_nextNumber = console::RaiseNextNumber(m_nextNumber, layout.name, prefix);
    // Must come before the layout is moved into its row, after which its name can no longer be
    // relied on.
    names.insert(layout.name);
    auto same = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) {
      return row->origin == CViewLayoutRecord::kStored && row->layout.name == layout.name;
    });
    // A known row is refilled in place, so its record keeps the address the model knows. Appending
    // to m_rows may move the unique_ptrs but not the records.
    if (same != m_rows.end()) {
      (*same)->layout = std::move(layout);
    } else {
      auto row = std::make_unique<CViewLayoutRecord>();
      row->layout = std::move(layout);
      m_rows.push_back(std::move(row));
    }
  }
  // Drops stored rows whose name was not loaded. Going backwards, an erase shifts only entries
  // already checked: with A, B, C held and A, C loaded, index 1 goes, C slides down to 1 and the
  // loop continues at 0.
  for (std::size_t i = m_rows.size(); i-- > 0;)
    if (m_rows[i]->origin == CViewLayoutRecord::kStored && !names.contains(m_rows[i]->layout.name))
      m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));

  m_model->Reload(List());
  ShowListOrEmptyText(m_rows.empty());
  // An installed and a stored layout may share a name, so the row is found again by origin and
  // name together. If it is gone, keep stays null.
  const CViewLayoutRecord* keep = nullptr;
  for (const CViewLayoutRecord* row : DisplayRows())
    if (had_selection && row->origin == selected_origin && row->layout.name == selected_name) {
      keep = row;
      break;
    }
  CGroupedListModel::SelectRow(List(), keep);
  UpdateButtons();
  Thaw();
  return true;
}

std::vector<const CViewLayoutRecord*> CViewLayoutsDlg::DisplayRows() const {
  return m_model->DisplayRows<CViewLayoutRecord>();
}

wxDataViewItem CViewLayoutsDlg::GroupItem(int origin) const {
  return CGroupedListModel::GroupItem(origin);
}

// Items that are not rows, for which RowOf gives null, are passed over. When several rows are
// selected only the first one reported counts, so OnBnDelete checks SelectedCount as well.
const CViewLayoutRecord* CViewLayoutsDlg::Selected() const {
  wxDataViewItemArray items;
  List()->GetSelections(items);
  for (const wxDataViewItem& item : items)
    if (const auto* row = CGroupedListModel::RowOf<CViewLayoutRecord>(item)) return row;
  return nullptr;
}

std::size_t CViewLayoutsDlg::SelectedCount() const {
  return static_cast<std::size_t>(List()->GetSelectedItemsCount());
}

// Looks at stored rows only, so an installed layout of the same name is not picked. Without a
// match the selection stays as it was.
void CViewLayoutsDlg::SelectByName(const std::string& name) {
  for (const CViewLayoutRecord* row : DisplayRows()) {
    if (row->origin != CViewLayoutRecord::kStored || row->layout.name != name) continue;
    const wxDataViewItem item = CGroupedListModel::ItemOf(row);
    List()->UnselectAll();
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
  }
  UpdateButtons();
}

std::string CViewLayoutsDlg::NextName() const {
  return console::NumberedName(NewLayoutPrefix(), m_nextNumber);
}

// The base contains the original's own name, so each layout has its own series of copies. Unlike
// m_nextNumber, this looks through the rows of both groups.
std::string CViewLayoutsDlg::DuplicateName(const std::string& name) const {
  const std::string base = name + " " + LoadResString(31037) + " ";
  std::int32_t next = 1;
  for (const auto& row : m_rows) next = console::RaiseNextNumber(next, row->layout.name, base);
  return console::NumberedName(base, next);
}

void CViewLayoutsDlg::UpdateButtons() {
  const CViewLayoutRecord* row = Selected();
  AddButton()->Enable(!m_readOnly);
  DuplicateButton()->Enable(!m_readOnly && row != nullptr);
  OpenButton()->Enable(row != nullptr);
  // Installed layouts can be opened and duplicated but not deleted; OnBnDelete makes the same
  // test.
  DeleteButton()->Enable(!m_readOnly && row != nullptr &&
                         row->origin == CViewLayoutRecord::kStored);
}

// Offers the commands that UpdateButtons would enable for the row. A click on a row without a
// selected record is treated like one beside the rows, and the result is null when the list is
// also read-only.
std::unique_ptr<wxMenu> CViewLayoutsDlg::MakeContextMenu(bool on_row) {
  const CViewLayoutRecord* row = on_row ? Selected() : nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (row == nullptr) {
    if (!m_readOnly) menu->Append(kIdUsersCreate, LayoutListText(31028));
  } else if (m_readOnly) {
    menu->Append(kIdUsersOpen, LayoutListText(31172));
  } else {
    menu->Append(kIdUsersOpen, LayoutListText(31031));
    menu->Append(kIdListDuplicate, LayoutListText(31029));
    if (row->origin == CViewLayoutRecord::kStored)
      menu->Append(kIdUsersDelete, LayoutListText(31030));
    menu->AppendSeparator();
    menu->Append(kIdUsersCreate, LayoutListText(31028));
  }
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

void CViewLayoutsDlg::ShowFailure(std::uint32_t title, const std::string& message,
                                  const char* keyword) {
  // During the first load this dialog is not on screen yet, so its parent carries the error box.
  CErrMessageDlg dlg(LoadResString(title), IsShown() ? static_cast<wxWindow*>(this) : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void CViewLayoutsDlg::RunEditor(const view::Layout& layout, int mode, bool read_only) {
  CViewLayoutDlg editor(this, layout, mode, read_only);
  const bool ok = editor.DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  // The editor's name is used, not the one passed in, because the user may have changed it there.
  if (ok) {
    if (!LoadLayouts()) return;
    SelectByName(editor.EditedLayout().name);
  }
  List()->SetFocus();
}

void CViewLayoutsDlg::OnBnNew() {
  if (m_readOnly || !IsModal()) return;
  if (m_rows.size() > kMaxLayouts) {
    wxMessageDialog box(this, LayoutListText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  view::Layout layout;
  layout.name = NextName();
  RunEditor(layout, CViewLayoutDlg::kNew, false);
}

void CViewLayoutsDlg::OnBnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const CViewLayoutRecord* row = Selected();
  if (row == nullptr) return;
  // Only the copy is renamed; the selected row keeps its contents.
  view::Layout copy = row->layout;
  copy.name = DuplicateName(copy.name);
  RunEditor(copy, CViewLayoutDlg::kNew, false);
}

void CViewLayoutsDlg::OnBnEdit() {
  if (!IsModal()) return;
  const CViewLayoutRecord* row = Selected();
  if (row == nullptr) return;
  if (row->origin == CViewLayoutRecord::kInstalled) {
    // Yes goes on to a duplicate, No opens the installed layout for viewing, and Cancel returns to
    // the list. A read-only list skips the question, as duplicating is not possible there.
    if (!m_readOnly) {
      wxMessageDialog box(this, ToWxLines(console::kInstalledBlobQuestion),
                          LayoutListText(10641), wxYES_NO | wxCANCEL | wxICON_INFORMATION);
      const int answer = box.ShowModal();
      if (answer == wxID_YES) return OnBnDuplicate();
      if (answer != wxID_NO) {
        if (IsModal()) List()->SetFocus();
        return;
      }
    }
    const view::Layout copy = row->layout;
    RunEditor(copy, CViewLayoutDlg::kEdit, true);
    return;
  }
  // The editor gets a copy because LoadLayouts may overwrite or free the row.
  const view::Layout copy = row->layout;
  RunEditor(copy, CViewLayoutDlg::kEdit, m_readOnly);
}

void CViewLayoutsDlg::OnBnDelete() {
  if (m_readOnly || !IsModal() || SelectedCount() != 1) return;
  const CViewLayoutRecord* row = Selected();
  if (row == nullptr || row->origin != CViewLayoutRecord::kStored) return;
  // Both names are copied as text before the deletion, because LoadLayouts frees the record that
  // row points to.
  const std::string name = row->layout.name;
  // The neighbour takes the selection: the next row of the group, else the one before.
  std::string neighbour;
  if (const auto* next = static_cast<const CViewLayoutRecord*>(m_model->NeighbourOf(row)))
    neighbour = next->layout.name;
  const std::string question = LoadResString(31036) + "\r\n\r\n" + LoadResString(10618) + ": " +
                               name;
  wxMessageDialog box(this, ToWxLines(question), LayoutListText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  console::Result<void> deleted;
  {
    wxBusyCursor busy;
    deleted = m_layouts->DeleteViewLayout(name);
  }
  if (!IsModal()) return;
  if (!deleted) ShowFailure(10650, deleted.error().message(), "BRD_ERR_DELETE_VIEW_LAYOUT");
  // Loads again even after a failed deletion, so the list shows what the session holds now. The
  // neighbour is selected only afterwards, since the merge looks for the deleted row's name and
  // finds nothing to select.
  if (!LoadLayouts()) return;
  if (deleted && !neighbour.empty()) SelectByName(neighbour);
  List()->SetFocus();
}
