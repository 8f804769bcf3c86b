/*
 * Lists the named blobs of one kind in two groups, stored and installed, and lets the user create,
 * duplicate, open and delete them. DoModal loads the installed rows, then RefreshList merges the
 * stored headers into the same m_rows; it runs again after an accepted edit and after a delete
 * attempt. The list's items are the addresses of those rows, so a merge must be followed by a
 * reload, and row pointers taken earlier must not be used after it. A failed listing sets m_failed
 * and ends the dialog. Nested dialogs can also see this one ended, so the handlers test IsModal
 * before they go on.
 */
#include "Manager/app/named_blob_lists_dlg.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

#include "Manager/app/control_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/named_blob_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

using console::BlobRow;

wxString BlText(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr unsigned kBlobListColumns = 3;  // name, count, description
constexpr char kStoredGroup[] = "Syslog Storage";
constexpr char kInstalledGroup[] = "Installation";

// The console's own formatter comes first. The fallback is a local static made on first need, so
// the returned reference stays valid after the call.
const IFormatter& BlobListFormatter() {
  if (const IFormatter* formatter = GetConsoleInterface<IFormatter>()) return *formatter;
  static const Formatter fallback;
  return fallback;
}

std::string FormatBlobCount(std::int64_t count) {
  return BlobListFormatter().FormatNumber(count);
}

// One line of a cell: line ends shown as spaces.
wxString CellText(const std::string& text) {
  wxString shown = ToWx(text);
  // The pair has to go first: "a\r\nb" becomes "a b", whereas replacing the single characters
  // first would leave two spaces.
  shown.Replace("\r\n", " ");
  shown.Replace("\r", " ");
  shown.Replace("\n", " ");
  return shown;
}

}  // namespace

// The model calls this for each group. The pointers it returns stay owned by m_rows.
std::vector<const void*> CNamedBlobListDlg::RowsOfType(std::int32_t type) const {
  std::vector<const BlobRow*> rows;
  for (const auto& row : m_rows)
    if (row->type == type) rows.push_back(row.get());
  // The sort is stable, so rows whose names compare equal keep their order in m_rows.
  std::stable_sort(rows.begin(), rows.end(), [](const BlobRow* a, const BlobRow* b) {
    return core::CompareUtf16Units(a->header.name, b->header.name) < 0;
  });
  return {rows.begin(), rows.end()};
}

CNamedBlobListDlg::CNamedBlobListDlg(wxWindow* parent, console::BlobKind kind)
    : CListDialogBase(parent, {.help_key = console::BlobListKindOf(kind).help_key,
                               .title = 0,
                               .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 31028,
                               .opening_size = wxSize(442, 176),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = true,
                               .duplicate_text = 31029}),
      m_info(console::BlobListKindOf(kind)),
      m_storage(GetConsoleInterface<IStorageExtra>()) {
  // Read-only covers both a missing storage interface and a refused access to this kind. It must
  // be known before the title and the open button's caption are set, and UpdateButtons and the
  // handlers test it later.
  m_readOnly = m_storage == nullptr || !m_storage->GetNamedBlobAccess(m_info.kind);
  wxString title = ToWx(m_info.title);
  if (m_readOnly) title += " (" + BlText(31108) + ")";
  SetTitle(title);
  // A row's type doubles as its group number, so the rows and group_of callbacks have to agree on
  // it.
  m_model = new CGroupedListModel(
      {.columns = kBlobListColumns,
       .rows = [this](int group) { return RowsOfType(group); },
       .group_of = [](const void* row) { return static_cast<const BlobRow*>(row)->type; },
       .value = [](wxVariant& value, const void* row, unsigned col) {
         const auto& blob = *static_cast<const BlobRow*>(row);
         switch (col) {
           case 0: value = CellText(blob.header.name); break;
           case 1: value = ToWx(blob.count_text); break;
           default: value = CellText(blob.header.description); break;
         }
       }});
  wxDataViewCtrl* list = List();
  list->AssociateModel(m_model.get());
  // The count column is a little wider than its caption needs with the usual desktop fonts.
  const struct {
    wxString caption;
    int width;
    wxAlignment align;
  } columns[kBlobListColumns] = {{ToWx(m_info.name_caption), 180, wxALIGN_LEFT},
                                 {ToWx(m_info.count_caption), 90, wxALIGN_CENTER},
                                 {BlText(31020), 400, wxALIGN_LEFT}};
  for (unsigned i = 0; i < kBlobListColumns; ++i) {
    wxDataViewColumn* column =
        list->AppendTextColumn(columns[i].caption, i, wxDATAVIEW_CELL_INERT,
                               FromDIP(columns[i].width), columns[i].align,
                               wxDATAVIEW_COL_RESIZABLE);
    // The order within a group comes from RowsOfType, so a click on a caption does not sort.
    column->SetSortable(false);
  }
  list->SetExpanderColumn(list->GetColumn(0));
  // A double click beside the rows creates, as one on the empty list's text does.
  list->GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    // Lets the list handle the double click itself as well.
    event.Skip();
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    // The event's position is relative to the inner window, but HitTest wants one relative to the
    // whole control, so it goes through screen coordinates. If the inner window starts 24 pixels
    // down, below the captions, a click at y = 10 is tested at y = 34.
    List()->HitTest(
        List()->GetMainWindow()->ClientToScreen(event.GetPosition()) - List()->GetScreenPosition(),
        item, column);
    // The editor is modal, so it is opened from the event loop after this mouse event has ended.
    // OnBnAddItem makes the read-only check itself.
    if (!item.IsOk()) CallAfter([this] { OnBnAddItem(); });
  });
  OpenButton()->SetLabel(BlText(m_readOnly ? 31172 : 31031));
  LayOutFrame(nullptr);
}

CNamedBlobListDlg::~CNamedBlobListDlg() = default;

int CNamedBlobListDlg::DoModal() {
  // The installed rows must be in m_rows before the first RefreshList, which fills the list from
  // both groups. When that listing fails, the dialog is not run at all.
  LoadInstalledRows();
  if (!RefreshList()) return wxID_CLOSE;
  UpdateButtons();
  const int code = RunList(false);
  // A listing that failed during the run overrides whatever code the run ended with.
  return m_failed ? wxID_CLOSE : code;
}

// Appends without clearing, so a second call on the same dialog would show each installed row
// twice.
void CNamedBlobListDlg::LoadInstalledRows() {
  if (m_storage == nullptr) return;
  auto installed = m_storage->EnumInstalledNamedBlobs(m_info.kind);
  // An installation folder that cannot be read only has no rows to show.
  if (!installed) return;
  for (strg::BlobHeader& header : *installed) {
    auto row = std::make_unique<BlobRow>();
    row->type = BlobRow::kInstalled;
    // A count of -1 skips the number formatter, and BlobCountText gets an empty text with it.
    row->count_text = console::BlobCountText(
        header.count, header.count == -1 ? std::string() : FormatBlobCount(header.count));
    row->header = std::move(header);
    m_rows.push_back(std::move(row));
  }
}

// True means the list is current. After false the dialog is ending or was not started, and the
// caller must stop.
bool CNamedBlobListDlg::RefreshList() {
  // A failure is final, so its message is not shown a second time.
  if (m_failed) return false;
  std::vector<strg::BlobHeader> headers;
  console::Result<console::Counter> counter = console::Counter{-1};
  if (m_storage == nullptr) {
    // A missing storage takes the same path as a listing that failed.
    counter = boost::system::error_code(ENOTCONN, boost::system::generic_category());
  } else {
    wxBusyCursor busy;
    counter = m_storage->EnumNamedBlobs(m_info.kind, m_changeCounter, headers);
  }
  if (!counter) {
    m_failed = true;
    ShowFailure("Unable to Load", counter.error().message(), m_info.enum_keyword);
    // The first listing runs before the dialog is modal; there the false result alone makes
    // DoModal return.
    if (IsModal()) EndModal(wxID_CLOSE);
    return false;
  }
  // A counter of 0 or more that equals the last one means no change: 7 after 7 keeps the rows as
  // they are. A counter of -1 leads to a merge each time, even after another -1.
  if (*counter >= 0 && *counter == m_changeCounter) return true;
  m_changeCounter = *counter;
  // The selection is taken by name before the merge, which may free the selected row.
  const console::BlobRow* selected = Selected();
  const bool had_selection = selected != nullptr;
  const std::int32_t selected_type = had_selection ? selected->type : 0;
  const std::string selected_name = had_selection ? selected->header.name : std::string();
  Freeze();
  // The result is the number OnBnAddItem puts into the next proposed name. Until Repopulate
  // reloads the model, the list's items may point to freed rows, so nothing may query the list in
  // between.
  m_nextNumber = console::MergeStoredRows(m_rows, headers, m_info.prefix, FormatBlobCount);
  Repopulate(had_selection, selected_type, selected_name);
  Thaw();
  return true;
}

void CNamedBlobListDlg::Repopulate(bool had_selection, std::int32_t selected_type,
                                   const std::string& selected_name) {
  m_model->Reload(List());
  ShowListOrEmptyText(m_rows.empty());
  // The row that was selected stays so when it is still there.
  const BlobRow* keep = nullptr;
  // Type and name must both match, so that a stored row does not take over the selection of an
  // installed row with the same name.
  for (const BlobRow* row : DisplayRows())
    if (had_selection && row->type == selected_type && row->header.name == selected_name) {
      keep = row;
      break;
    }
  CGroupedListModel::SelectRow(List(), keep);
  UpdateButtons();
}

std::vector<const BlobRow*> CNamedBlobListDlg::DisplayRows() const {
  return m_model->DisplayRows<BlobRow>();
}

wxDataViewItem CNamedBlobListDlg::GroupItem(std::int32_t type) const {
  return CGroupedListModel::GroupItem(type);
}

const BlobRow* CNamedBlobListDlg::Selected() const {
  return CGroupedListModel::RowOf<BlobRow>(List()->GetSelection());
}

// Looks among the stored rows alone. When none has the name, the selection stays as it was.
void CNamedBlobListDlg::SelectByName(const std::string& name) {
  for (const BlobRow* row : DisplayRows()) {
    if (row->type != BlobRow::kStored || row->header.name != name) continue;
    // The item's id is the row's address; the cast is there because the id is not const, and the
    // row is not changed.
    const wxDataViewItem item(const_cast<BlobRow*>(row));
    List()->UnselectAll();
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
  }
  // Called directly, so the buttons do not depend on a selection event being sent for a selection
  // made from code.
  UpdateButtons();
}

void CNamedBlobListDlg::UpdateButtons() {
  const BlobRow* row = Selected();
  AddButton()->Enable(!m_readOnly);
  // An installed row can be duplicated but not deleted.
  DuplicateButton()->Enable(!m_readOnly && row != nullptr);
  OpenButton()->Enable(row != nullptr);
  DeleteButton()->Enable(!m_readOnly && row != nullptr && row->type == BlobRow::kStored);
}

std::unique_ptr<wxMenu> CNamedBlobListDlg::MakeContextMenu(bool on_row) {
  const BlobRow* row = on_row ? Selected() : nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (row == nullptr) {
    if (!m_readOnly) menu->Append(kIdUsersCreate, BlText(31028));
  } else if (m_readOnly) {
    menu->Append(kIdUsersOpen, BlText(31172));
  } else {
    menu->Append(kIdUsersOpen, BlText(31031));
    menu->Append(kIdListDuplicate, BlText(31029));
    if (row->type == BlobRow::kStored) menu->Append(kIdUsersDelete, BlText(31030));
    menu->AppendSeparator();
    menu->Append(kIdUsersCreate, BlText(31028));
  }
  // Happens on a read-only list when no row is concerned: there is nothing to offer, and null
  // stands for no menu.
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

void CNamedBlobListDlg::ShowFailure(const char* title, const std::string& message,
                                    const char* keyword) {
  // During the first listing this dialog is not on screen yet, so its parent owns the message.
  CErrMessageDlg dlg(title, IsShown() ? static_cast<wxWindow*>(this) : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

// Nullopt means the load failed, which keeps it apart from a blob with empty content. m_storage is
// not tested here: without it the first RefreshList fails, and DoModal returns before a row can be
// opened.
std::optional<std::string> CNamedBlobListDlg::LoadContent(const BlobRow& row) {
  const bool installed = row.type == BlobRow::kInstalled;
  console::Result<std::string> content = std::string();
  {
    wxBusyCursor busy;
    content = installed ? m_storage->LoadInstalledNamedBlob(m_info.kind, row.header.name)
                        : m_storage->LoadNamedBlob(m_info.kind, row.header.name);
  }
  if (content) return std::move(*content);
  // The load may have ended this dialog, in which case no second message appears on top.
  if (IsModal())
    ShowFailure("Unable to Load", content.error().message(),
                installed ? m_info.load_installed_keyword : m_info.load_keyword);
  return std::nullopt;
}

// Takes the header by value because the refresh after OK may free the row it was copied from.
void CNamedBlobListDlg::RunEditor(bool is_new, strg::BlobHeader header,
                                  const std::string& content, bool read_only) {
  std::unique_ptr<CNamedBlobDlg> editor;
  // The choice follows m_info.editor rather than m_info.kind, so the two may differ.
  switch (m_info.editor) {
    case console::BlobKind::kFieldCollection:
      editor = std::make_unique<CFieldCollectionDlg>(this, is_new, std::move(header), content,
                                                     read_only);
      break;
    case console::BlobKind::kFilterList:
      editor =
          std::make_unique<CFilterListDlg>(this, is_new, std::move(header), content, read_only);
      break;
    case console::BlobKind::kFieldDictionary:
      editor = std::make_unique<CFieldDictionaryDlg>(this, is_new, std::move(header), content,
                                                     read_only);
      break;
  }
  const bool ok = editor->DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  if (ok) {
    if (!RefreshList()) return;
    // Uses the name the editor ended with, which need not be the one it was opened with.
    SelectByName(editor->Header().name);
  }
}

void CNamedBlobListDlg::OnBnAddItem() {
  if (m_readOnly || !IsModal()) return;
  // The limit counts installed rows along with the stored ones.
  if (m_rows.size() > console::kMaxBlobListRows) {
    wxMessageDialog box(this, BlText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  // The number is not advanced here. It changes with the next merge, so a cancelled editor leads
  // to the same proposed name next time.
  RunEditor(true,
            {console::NumberedName(m_info.prefix, m_nextNumber), console::kNewBlobDescription, 0},
            m_info.new_content, false);
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnCopyItem() {
  if (m_readOnly || !IsModal()) return;
  const BlobRow* row = Selected();
  if (row == nullptr) return;
  // The copy receives the new name; the listed row keeps its own.
  strg::BlobHeader header = row->header;
  const std::optional<std::string> content = LoadContent(*row);
  if (content) {
    header.name =
        console::DuplicateBlobName(header.name, m_rows, m_info.installed_raise_copies);
    // Opens as new and editable even when the source is an installed row, which is how installed
    // content can be changed.
    RunEditor(true, std::move(header), *content, false);
  }
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnEditItem() {
  if (!IsModal()) return;
  const BlobRow* row = Selected();
  if (row == nullptr) return;
  const bool installed = row->type == BlobRow::kInstalled;
  // Yes edits a duplicate, No goes on to open the row itself read-only, and any other answer, such
  // as closing the box, opens nothing. On a read-only list no duplicate could be made, so the
  // question is left out.
  if (installed && !m_readOnly) {
    wxMessageDialog box(this, ToWxLines(console::kInstalledBlobQuestion),
                        ToWx(m_info.question_caption), wxYES_NO | wxCANCEL | wxICON_INFORMATION);
    const int answer = box.ShowModal();
    if (answer == wxID_YES) return OnBnCopyItem();
    if (answer != wxID_NO) {
      if (IsModal()) List()->SetFocus();
      return;
    }
  }
  strg::BlobHeader header = row->header;
  const std::optional<std::string> content = LoadContent(*row);
  if (content) RunEditor(false, std::move(header), *content, installed || m_readOnly);
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnDeleteItem() {
  if (m_readOnly || !IsModal()) return;
  const BlobRow* row = Selected();
  if (row == nullptr || row->type != BlobRow::kStored) return;
  // Both this name and the neighbour's are copied now, because the refresh after the delete may
  // free the rows.
  const std::string name = row->header.name;
  // The neighbour takes the selection: the next row of the group, else the one before.
  std::string neighbour;
  if (const auto* next = static_cast<const BlobRow*>(m_model->NeighbourOf(row)))
    neighbour = next->header.name;
  wxMessageDialog box(this, ToWxLines(console::DeleteBlobQuestion(m_info, name)), BlText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  console::Result<void> deleted;
  {
    wxBusyCursor busy;
    deleted = m_storage->DeleteNamedBlob(m_info.kind, name);
  }
  if (!IsModal()) return;
  if (!deleted)
    ShowFailure("Unable to Delete", deleted.error().message(), m_info.delete_keyword);
  // The list is read again even after a failed delete, since the stored rows may have changed in
  // the meantime. The neighbour is selected after a successful delete; otherwise Repopulate keeps
  // the old selection if the row is still there.
  if (!RefreshList()) return;
  if (deleted && !neighbour.empty()) SelectByName(neighbour);
  List()->SetFocus();
}

// The kind given here is the sole difference between the three dialogs: BlobListKindOf turns it
// into the captions, help key, messages and editor the base class uses.
CFieldCollectionsDlg::CFieldCollectionsDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFieldCollection) {}

CFilterListsDlg::CFilterListsDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFilterList) {}

CFieldDictionariesDlg::CFieldDictionariesDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFieldDictionary) {}
