/*
 * Shows installed and stored report templates in one grouped list and runs the commands on them.
 * All rows live in m_rows; the model and the selection refer to them by pointer. DoModal adds the
 * installed rows once, then Refresh merges the stored ones, and a saved edit or a confirmed delete
 * leads to Refresh again. Commands open nested windows during which the list may be reloaded or
 * ended, so they copy names and templates out of the rows and test IsModal afterwards. A failed
 * read sets m_failed, which is not cleared again.
 */
#include "Manager/app/report_templates_dlg.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

#include "Manager/app/control_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/report_template_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

using console::ReportTemplateRow;

wxString RtText(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr unsigned kTemplateListColumns = 2;  // name, description

// One line of a cell: line ends shown as spaces.
wxString TemplateCellText(const std::string& text) {
  wxString shown = ToWx(text);
  // The pair is replaced first, else one line end would give two spaces: "a\r\nb" becomes "a b".
  shown.Replace("\r\n", " ");
  shown.Replace("\r", " ");
  shown.Replace("\n", " ");
  return shown;
}

}  // namespace

CReportTemplatesDlg::CReportTemplatesDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = console::kReportTemplatesHelpKey,
                               .title = 22006,
                               .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 31028,
                               .opening_size = wxSize(400, 176),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = true,
                               .duplicate_text = 31029}),
      m_templates(GetConsoleInterface<IReportTemplates>()) {
  // Without the templates interface the dialog is read-only. The commands that write test
  // m_readOnly, and that also keeps them off the null pointer.
  m_readOnly = m_templates == nullptr || !m_templates->GetReportTemplateAccess();
  if (m_readOnly) SetTitle(RtText(22006) + " (" + RtText(31108) + ")");
  // The model sees rows as untyped pointers, so the callbacks may cast back to ReportTemplateRow
  // only because RowsOfType hands out nothing else.
  m_model = new CGroupedListModel(
      {.columns = kTemplateListColumns,
       .rows = [this](int group) { return RowsOfType(group); },
       .group_of = [](const void* row) { return static_cast<const ReportTemplateRow*>(row)->type; },
       .value =
           [](wxVariant& value, const void* row, unsigned col) {
             const auto& t = static_cast<const ReportTemplateRow*>(row)->report_template;
             value = TemplateCellText(col == 0 ? t.name : t.description);
           }});
  wxDataViewCtrl* list = List();
  // The list takes its own reference to the model, and m_model keeps the one from its creation.
  list->AssociateModel(m_model.get());
  const struct {
    std::uint32_t caption;
    int width;
  } columns[kTemplateListColumns] = {{31018, 200}, {31020, 420}};
  for (unsigned i = 0; i < kTemplateListColumns; ++i) {
    wxDataViewColumn* column =
        list->AppendTextColumn(RtText(columns[i].caption), i, wxDATAVIEW_CELL_INERT,
                               FromDIP(columns[i].width), wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    // The order comes from RowsOfType, so the headers offer no sorting.
    column->SetSortable(false);
  }
  list->SetExpanderColumn(list->GetColumn(0));
  // A double click beside the rows creates, as one on the empty list's text does.
  list->GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
    event.Skip();
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    // The event's position is relative to the main window inside the control, while HitTest takes
    // the control's own coordinates. Going through the screen adds the offset between the two,
    // such as the height of the header.
    List()->HitTest(
        List()->GetMainWindow()->ClientToScreen(event.GetPosition()) - List()->GetScreenPosition(),
        item, column);
    // Deferred, so that the mouse event is finished before OnNew opens a modal window. OnNew
    // itself turns away the read-only case.
    if (!item.IsOk()) CallAfter([this] { OnNew(); });
  });
  OpenButton()->SetLabel(RtText(m_readOnly ? 31172 : 31031));
  LayOutFrame(nullptr);
}

CReportTemplatesDlg::~CReportTemplatesDlg() = default;

// The pointers stay good while m_rows grows, because the rows are allocated one by one and the
// vector holds only their owners. Names that compare equal keep their order in m_rows.
std::vector<const void*> CReportTemplatesDlg::RowsOfType(std::int32_t type) const {
  std::vector<const ReportTemplateRow*> rows;
  for (const auto& row : m_rows)
    if (row->type == type) rows.push_back(row.get());
  std::stable_sort(
      rows.begin(), rows.end(), [](const ReportTemplateRow* a, const ReportTemplateRow* b) {
        return core::CompareUtf16Units(a->report_template.name, b->report_template.name) < 0;
      });
  return {rows.begin(), rows.end()};
}

// A failed first read returns before the list is run. A failure during the run ends it through
// Refresh, and m_failed then decides the result instead of the code from RunList.
int CReportTemplatesDlg::DoModal() {
  LoadInstalledRows();
  if (!Refresh()) return wxID_CLOSE;
  UpdateButtons();
  List()->SetFocus();
  const int code = RunList(false);
  return m_failed ? wxID_CLOSE : code;
}

// A failure here is reported but does not end the dialog: the stored rows are still loaded by the
// Refresh that follows in DoModal.
void CReportTemplatesDlg::LoadInstalledRows() {
  if (m_templates == nullptr) return;
  console::Result<console::Names> names = console::Names{};
  {
    // The inner block ends the busy cursor before a failure message can open.
    wxBusyCursor busy;
    names = m_templates->EnumInstalledReportTemplateNames();
  }
  if (!names) {
    ShowFailure(22118, names.error().message(), "BRD_ERR_ENUM_INSTALLED_REPORT_TEMPLATES");
    return;
  }
  for (const std::string& name : *names) {
    auto loaded = m_templates->LoadInstalledReportTemplate(name);
    // A file that does not load is only missing from the list.
    if (!loaded) continue;
    auto row = std::make_unique<ReportTemplateRow>();
    row->type = ReportTemplateRow::kInstalled;
    row->report_template = std::move(*loaded);
    m_rows.push_back(std::move(row));
  }
}

bool CReportTemplatesDlg::Refresh() {
  if (m_failed) return false;
  std::vector<report::Template> loaded;
  console::Result<console::Counter> counter = console::Counter{-1};
  if (m_templates == nullptr) {
    // A missing interface takes the same path as a failed read, with "not connected" as its error.
    counter = boost::system::error_code(ENOTCONN, boost::system::generic_category());
  } else {
    wxBusyCursor busy;
    counter = m_templates->LoadReportTemplates(m_changeCounter, loaded);
  }
  if (!counter) {
    // Set before the message is shown: the message runs its own event loop, and a Refresh out of
    // it returns at once instead of reporting a second time.
    m_failed = true;
    ShowFailure(22118, counter.error().message(), "BRD_ERR_LOAD_REPORT_TEMPLATES");
    // During the first load the dialog is not modal yet; DoModal returns wxID_CLOSE by itself
    // then.
    if (IsModal()) EndModal(wxID_CLOSE);
    return false;
  }
  // A negative counter does not count as "unchanged". At the start m_changeCounter is -1, and a
  // returned -1 still goes on to the merge, while 7 after 7 stops here.
  if (*counter >= 0 && *counter == m_changeCounter) return true;
  m_changeCounter = *counter;
  // The selection is taken by name before the merge, which may free the selected row.
  const ReportTemplateRow* selected = Selected();
  const std::string selected_name =
      selected != nullptr ? selected->report_template.name : std::string();
  const std::int32_t selected_type = selected != nullptr ? selected->type : -1;
  Freeze();
  // The merge may free rows the list still refers to, so Repopulate must follow before anything
  // reads the selection. The number returned is the one OnNew uses for its suggested name.
  m_nextNumber = console::MergeStoredTemplates(m_rows, loaded);
  Repopulate(selected_name, selected_type);
  Thaw();
  return true;
}

void CReportTemplatesDlg::Repopulate(const std::string& selected_name, std::int32_t selected_type) {
  m_model->Reload(List());
  ShowListOrEmptyText(m_rows.empty());
  // The row that was selected stays so when it is still there.
  const ReportTemplateRow* keep = nullptr;
  // Type and name are compared together, as a stored and an installed template may have the same
  // name. When the row has gone, keep stays null.
  for (const ReportTemplateRow* row : DisplayRows())
    if (row->type == selected_type && row->report_template.name == selected_name) {
      keep = row;
      break;
    }
  CGroupedListModel::SelectRow(List(), keep);
  UpdateButtons();
}

std::vector<const ReportTemplateRow*> CReportTemplatesDlg::DisplayRows() const {
  return m_model->DisplayRows<ReportTemplateRow>();
}

const ReportTemplateRow* CReportTemplatesDlg::Selected() const {
  return CGroupedListModel::RowOf<ReportTemplateRow>(List()->GetSelection());
}

// If no stored row has the name, the selection stays as it is; the buttons are brought up to date
// in either case.
void CReportTemplatesDlg::SelectByName(const std::string& name) {
  for (const ReportTemplateRow* row : DisplayRows())
    if (row->type == ReportTemplateRow::kStored && row->report_template.name == name) {
      CGroupedListModel::SelectRow(List(), row);
      List()->EnsureVisible(CGroupedListModel::ItemOf(row));
      break;
    }
  UpdateButtons();
}

// Duplicate is open to installed rows too, since the copy is handled as a new template; Delete is
// for stored rows. The commands test the same conditions again, as a double click reaches OnNew
// without passing its button.
void CReportTemplatesDlg::UpdateButtons() {
  const ReportTemplateRow* row = Selected();
  AddButton()->Enable(!m_readOnly);
  DuplicateButton()->Enable(!m_readOnly && row != nullptr);
  OpenButton()->Enable(row != nullptr);
  DeleteButton()->Enable(!m_readOnly && row != nullptr && row->type == ReportTemplateRow::kStored);
}

std::unique_ptr<wxMenu> CReportTemplatesDlg::MakeContextMenu(bool on_row) {
  const ReportTemplateRow* row = on_row ? Selected() : nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (row == nullptr) {
    if (!m_readOnly) menu->Append(kIdUsersCreate, RtText(31028));
  } else if (m_readOnly) {
    menu->Append(kIdUsersOpen, RtText(31172));
  } else {
    menu->Append(kIdUsersOpen, RtText(31031));
    menu->Append(kIdListDuplicate, RtText(31029));
    if (row->type == ReportTemplateRow::kStored) menu->Append(kIdUsersDelete, RtText(31030));
    menu->AppendSeparator();
    menu->Append(kIdUsersCreate, RtText(31028));
  }
  // This is the read-only list with no row under the pointer, where no entry applies.
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

void CReportTemplatesDlg::ShowFailure(std::uint32_t title, const std::string& message,
                                      const char* tag) {
  // In the first load the dialog is not on screen yet, so the message belongs to the parent window
  // instead.
  CErrMessageDlg dlg(LoadResString(title), IsShown() ? static_cast<wxWindow*>(this) : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = tag;
  dlg.DoModal();
}

// The template must not be a reference into m_rows, because a reload while the editor runs may
// free the row. The callers pass local copies.
void CReportTemplatesDlg::RunEditor(const report::Template& report_template, int mode,
                                    bool read_only) {
  CReportTemplateDlg editor(this, report_template, mode, read_only);
  const bool ok = editor.DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  if (ok) {
    if (!Refresh()) return;
    // The name is taken from the editor and not from the argument, since the user may have changed
    // it there.
    SelectByName(editor.Template().name);
  }
}

void CReportTemplatesDlg::OnNew() {
  if (m_readOnly || !IsModal()) return;
  // The limit is tested against all rows, the installed ones included.
  if (!console::MayCreateReportTemplate(m_rows.size())) {
    wxMessageDialog box(this, RtText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  report::Template fresh;
  fresh.name = console::NewReportTemplateName(m_nextNumber);
  RunEditor(fresh, CReportTemplateDlg::kNew, false);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const ReportTemplateRow* row = Selected();
  if (row == nullptr) return;
  report::Template copy = row->report_template;
  // The existing names are passed in for the choice of the copy's name.
  copy.name = console::CopyReportTemplateName(copy.name, console::ReportTemplateRowNames(m_rows));
  RunEditor(copy, CReportTemplateDlg::kNew, false);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnOpen() {
  if (!IsModal()) return;
  const ReportTemplateRow* row = Selected();
  if (row == nullptr) return;
  const bool installed = row->type == ReportTemplateRow::kInstalled;
  // Yes goes on to a copy, No shows the template without editing, and anything else returns to the
  // list. A read-only list skips the question, as no copy could be made from it.
  if (installed && !m_readOnly) {
    wxMessageDialog box(this, ToWxLines(console::kInstalledBlobQuestion), RtText(22010),
                        wxYES_NO | wxCANCEL | wxICON_INFORMATION);
    const int answer = box.ShowModal();
    if (answer == wxID_YES) return OnDuplicate();
    if (answer != wxID_NO) {
      if (IsModal()) List()->SetFocus();
      return;
    }
  }
  // A copy: a reload during the editor's run may replace the row.
  const report::Template shown = row->report_template;
  RunEditor(shown, CReportTemplateDlg::kExisting, installed || m_readOnly);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnDelete() {
  if (m_readOnly || !IsModal()) return;
  const ReportTemplateRow* row = Selected();
  if (row == nullptr || row->type != ReportTemplateRow::kStored) return;
  // Name and neighbour are copied before the question opens and before the delete, because the row
  // itself may be gone after either.
  const std::string name = row->report_template.name;
  // The neighbour takes the selection: the next row of the group, else the one before.
  std::string neighbour;
  if (const auto* next = static_cast<const ReportTemplateRow*>(m_model->NeighbourOf(row)))
    neighbour = next->report_template.name;
  wxMessageDialog box(this, ToWxLines(console::DeleteReportTemplateQuestion(name)), RtText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  console::Result<void> deleted;
  {
    wxBusyCursor busy;
    deleted = m_templates->DeleteReportTemplate(name);
  }
  // The dialog may have been ended during the call, and then nothing more may be shown or
  // reloaded.
  if (!IsModal()) return;
  // A failed delete is reported but still followed by Refresh, so that the list shows what the
  // storage holds now. The neighbour is selected only after a successful one; otherwise Refresh
  // keeps the old selection if its row remains.
  if (!deleted) ShowFailure(22104, deleted.error().message(), "BRD_ERR_DELETE_REPORT_TEMPLATE");
  if (!Refresh()) return;
  if (deleted && !neighbour.empty()) SelectByName(neighbour);
  List()->SetFocus();
}
