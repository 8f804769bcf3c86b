/*
 * Common ground for dialogs that list stored items. SetAccess has to run before FinishList,
 * because m_readOnly picks the open button's label there; later it also gates the buttons and the
 * row menu. The counter of a load goes through TakeCounter, which tells the caller whether the
 * stored items moved. A failed load sets m_failed, which nothing here resets, and RunLoaded then
 * answers with the failure code whatever the list returned.
 */
#include "Manager/app/dialogs/stored_list_dlg.h"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

wxString StoredListText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

wxString OneLineCell(const std::string& text) {
  wxString shown = ToWx(text);
  // The pair goes first: "a\r\nb" becomes "a b", where replacing the single characters first would
  // leave two blanks.
  shown.Replace("\r\n", " ");
  shown.Replace("\r", " ");
  shown.Replace("\n", " ");
  return shown;
}

CStoredListDlg::CStoredListDlg(wxWindow* parent, const Frame& frame, int failed_code)
    : CListDialogBase(parent, frame), m_failedCode(failed_code) {}

CStoredListDlg::~CStoredListDlg() = default;

void CStoredListDlg::SetAccess(bool read_only, const wxString& title) {
  m_readOnly = read_only;
  SetTitle(read_only ? title + " (" + StoredListText(31108) + ")" : title);
}

void CStoredListDlg::FinishList(const std::vector<Column>& columns, int expander) {
  wxDataViewCtrl* list = List();
  for (const Column& c : columns)
    list->AppendTextColumn(c.caption, c.model_column, wxDATAVIEW_CELL_INERT, FromDIP(c.width),
                           c.align, wxDATAVIEW_COL_RESIZABLE);
  // This also covers columns the list had before the call, not just those appended above.
  for (unsigned i = 0; i < list->GetColumnCount(); ++i) list->GetColumn(i)->SetSortable(false);
  if (expander >= 0) list->SetExpanderColumn(list->GetColumn(static_cast<unsigned>(expander)));
  // A double click beside the rows creates, as one on the empty list's text does.
  list->GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    event.Skip();
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    // The event counts from the main window, HitTest from the whole control. Going through screen
    // coordinates adds the offset: if the main window starts 24 pixels down, a click at y 10 is
    // tested at 34.
    List()->HitTest(
        List()->GetMainWindow()->ClientToScreen(event.GetPosition()) - List()->GetScreenPosition(),
        item, column);
    if (!item.IsOk()) CallAfter([this] { OnAddCommand(); });
  });
  OpenButton()->SetLabel(StoredListText(m_readOnly ? 31172 : 31031));
  LayOutFrame(nullptr);
}

// A negative counter never counts as unchanged. With 7 kept, 7 gives kUnchanged, while 8 gives
// kMoved and is kept; -1, the start value, gives kMoved even when -1 is kept. A failed load leaves
// the kept counter alone.
CStoredListDlg::Counted CStoredListDlg::TakeCounter(
    const console::Result<console::Counter>& counter, const std::string& title,
    const char* keyword) {
  if (!counter) {
    FailLoad(title, counter.error().message(), keyword);
    return Counted::kFailed;
  }
  if (*counter >= 0 && *counter == m_changeCounter) return Counted::kUnchanged;
  m_changeCounter = *counter;
  return Counted::kMoved;
}

void CStoredListDlg::FailLoad(const std::string& title, const std::string& message,
                              const char* keyword) {
  // Set before the error box opens, so a reload that arrives while the box is up can already see
  // the failure.
  m_failed = true;
  ShowFailure(title, message, keyword);
  // Before the modal loop there is nothing to end; m_failed then carries the failure to RunLoaded.
  if (IsModal()) EndModal(m_failedCode);
}

void CStoredListDlg::ShowFailure(const std::string& title, const std::string& message,
                                 const char* keyword) {
  CErrMessageDlg dlg(title, IsShown() ? static_cast<wxWindow*>(this) : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

int CStoredListDlg::RunLoaded() {
  UpdateButtons();
  const int code = RunList(false);
  return m_failed ? m_failedCode : code;
}

bool CStoredListDlg::RoomForMore(bool room) {
  if (room) return true;
  wxMessageDialog box(this, StoredListText(31045), GetTitle(), wxOK | wxICON_WARNING);
  box.ShowModal();
  return false;
}

void CStoredListDlg::EnableButtons(bool has_row, bool may_delete) {
  AddButton()->Enable(!m_readOnly);
  // A list may have no duplicate button, hence the null check.
  if (DuplicateButton() != nullptr) DuplicateButton()->Enable(!m_readOnly && has_row);
  OpenButton()->Enable(has_row);
  DeleteButton()->Enable(!m_readOnly && has_row && may_delete);
}

std::unique_ptr<wxMenu> CStoredListDlg::RowMenu(bool has_row, bool may_delete) const {
  auto menu = std::make_unique<wxMenu>();
  if (!has_row) {
    if (!m_readOnly) menu->Append(kIdUsersCreate, StoredListText(31028));
  } else if (m_readOnly) {
    menu->Append(kIdUsersOpen, StoredListText(31172));
  } else {
    menu->Append(kIdUsersOpen, StoredListText(31031));
    menu->Append(kIdListDuplicate, StoredListText(31029));
    if (may_delete) menu->Append(kIdUsersDelete, StoredListText(31030));
    menu->AppendSeparator();
    menu->Append(kIdUsersCreate, StoredListText(31028));
  }
  // Only a read-only list with no row selected gets here with an empty menu; the caller then
  // receives null and must check for it.
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}
