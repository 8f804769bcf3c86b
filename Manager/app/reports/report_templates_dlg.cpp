/*
 * Runs the list of installed and stored report templates and the actions on its rows. DoModal
 * reads the installed templates first, then Refresh merges the stored ones into the same m_rows,
 * and the list opens only if that succeeded. New, duplicate and open go through RunEditor, which
 * after OK refreshes and selects the saved name. The actions check IsModal before they start, and
 * those that ran the editor check it again, as the list may have ended meanwhile.
 */
#include "Manager/app/reports/report_templates_dlg.h"

#include <wx/utils.h>

#include <cerrno>
#include <utility>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/reports/report_template_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

using console::ReportTemplateRow;

wxString RtText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

CReportTemplatesDlg::CReportTemplatesDlg(wxWindow* parent)
    : CGroupedListDlg(parent,
                      {.help_key = console::kReportTemplatesHelpKey,
                       .title = 22006,
                       .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                       .add_text = 31028,
                       .opening_size = wxSize(400, 176),
                       .keys_in_list_only = true,
                       .empty_double_click_adds = true,
                       .duplicate_text = 31029},
                      wxID_CLOSE),
      m_templates(GetConsoleInterface<IReportTemplates>()) {
  // A missing interface counts as no access; it is tested first so that the access call is never
  // made on null.
  SetAccess(m_templates == nullptr || !m_templates->GetReportTemplateAccess(), RtText(22006));
  MakeModel({.columns = 2,  // name, description
             .value = [](wxVariant& value, const void* row, unsigned col) {
               const auto& t = static_cast<const ReportTemplateRow*>(row)->report_template;
               value = OneLineCell(col == 0 ? t.name : t.description);
             }});
  FinishList({{RtText(31018), 0, 200, wxALIGN_LEFT}, {RtText(31020), 1, 420, wxALIGN_LEFT}}, 0);
}

CReportTemplatesDlg::~CReportTemplatesDlg() = default;

int CReportTemplatesDlg::DoModal() {
  // A failure here is shown but does not stop the dialog; only a failed Refresh does.
  LoadInstalledRows();
  if (!Refresh()) return wxID_CLOSE;
  return RunLoaded();
}

void CReportTemplatesDlg::LoadInstalledRows() {
  if (m_templates == nullptr) return;
  console::Result<console::Names> names = console::Names{};
  {
    // The block ends the busy cursor before a failure is shown.
    wxBusyCursor busy;
    names = m_templates->EnumInstalledReportTemplateNames();
  }
  if (!names) {
    ShowFailure(LoadResString(22118), names.error().message(),
                "BRD_ERR_ENUM_INSTALLED_REPORT_TEMPLATES");
    return;
  }
  for (const std::string& name : *names) {
    auto loaded = m_templates->LoadInstalledReportTemplate(name);
    // A file that does not load is only missing from the list.
    if (!loaded) continue;
    auto row = std::make_unique<ReportTemplateRow>();
    // This type is what makes OnOpen show the template read-only.
    row->type = ReportTemplateRow::kInstalled;
    row->report_template = std::move(*loaded);
    m_rows.push_back(std::move(row));
  }
}

// Both callbacks share `loaded`: the first fills it, the second merges it into m_rows and sets the
// number for the next new name. A missing interface is turned into ENOTCONN, so it takes the same
// path as a failed read.
bool CReportTemplatesDlg::Refresh() {
  std::vector<report::Template> loaded;
  return ReloadStored(
      [&]() -> console::Result<console::Counter> {
        if (m_templates == nullptr)
          return boost::system::error_code(ENOTCONN, boost::system::generic_category());
        return m_templates->LoadReportTemplates(m_changeCounter, loaded);
      },
      [&] { m_nextNumber = console::MergeStoredTemplates(m_rows, loaded); },
      LoadResString(22118), "BRD_ERR_LOAD_REPORT_TEMPLATES");
}

void CReportTemplatesDlg::RunEditor(const report::Template& report_template, int mode,
                                    bool read_only) {
  CReportTemplateDlg editor(this, report_template, mode, read_only);
  const bool ok = editor.DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  if (ok) {
    if (!Refresh()) return;
    // The name is taken from the editor, as the user may have changed the one passed in.
    SelectByName(editor.Template().name);
  }
}

void CReportTemplatesDlg::OnNew() {
  if (m_readOnly || !IsModal()) return;
  // m_rows holds the installed templates too, so they are part of this count.
  if (!RoomForMore(console::MayCreateReportTemplate(m_rows.size()))) return;
  report::Template fresh;
  fresh.name = console::NewReportTemplateName(m_nextNumber);
  RunEditor(fresh, CReportTemplateDlg::kNew, false);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const ReportTemplateRow* row = Selected();
  if (row == nullptr) return;
  // A copy, which the editor can use even if a reload replaces the row. Opened as kNew under a
  // name made from those already listed, so an installed template can be duplicated too.
  report::Template copy = row->report_template;
  copy.name = console::CopyReportTemplateName(copy.name, console::ReportTemplateRowNames(m_rows));
  RunEditor(copy, CReportTemplateDlg::kNew, false);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnOpen() {
  if (!IsModal()) return;
  const ReportTemplateRow* row = Selected();
  if (row == nullptr) return;
  const bool installed = row->type == ReportTemplateRow::kInstalled;
  // Asked only where a duplicate could be made. Yes duplicates, No goes on to a read-only view,
  // and any other answer opens nothing.
  if (installed && !m_readOnly) {
    const int answer = AskInstalledOpen(RtText(22010));
    if (answer == wxID_YES) return OnDuplicate();
    if (answer != wxID_NO) return;
  }
  // A copy: a reload during the editor's run may replace the row.
  const report::Template shown = row->report_template;
  RunEditor(shown, CReportTemplateDlg::kExisting, installed || m_readOnly);
  if (IsModal()) List()->SetFocus();
}

void CReportTemplatesDlg::OnDelete() {
  if (m_readOnly || !IsModal()) return;
  DeleteSelected([](const std::string& name) { return console::DeleteReportTemplateQuestion(name); },
                 [this](const std::string& name) { return m_templates->DeleteReportTemplate(name); },
                 LoadResString(22104), "BRD_ERR_DELETE_REPORT_TEMPLATE");
}
