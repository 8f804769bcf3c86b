/*
 * Shows the scheduled report settings as one category of five rows. Load reads the reports section
 * into m_config and derives the row values from it; Save goes the other way, from the rows through
 * an optional check into m_config and then into the document. Because m_config lives on between
 * the two, Save builds on what Load left there. Create makes the rows and must come before both.
 */
#include "Manager/app/server/sets_report_engine.h"

#include <boost/json.hpp>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/archive_reports_pages.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/sets_entry_list.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kReportsGridId = 6452;

}  // namespace

void CSetsReportEngine::Create(wxWindow* parent) {
  CreateGrid(parent, kReportsGridId, "Syslog Reports", "Scheduled report generation.", 0.3);
  wxPropertyGrid* grid = Grid();
  wxPGProperty* category =
      grid->Append(new wxPropertyCategory("Syslog Reports", "reports"));
  category->SetHelpString("Report generation settings.");

  active = new CPGIActive("Generate on a schedule", false);
  active->SetName("active");
  // The other settings stand beside this switch in the category, not under it, so it has to hide
  // siblings and not children.
  active->m_hidesSiblings = true;
  grid->AppendIn(category, active);
  active->SetHelpString("Generate reports on a schedule.");

  // The 0 lies outside the range and only fills the row until Load sets the configured number.
  tasks = new CPGINumber("Concurrent tasks", "tasks", 0);
  tasks->SetRange(1, 9);
  grid->AppendIn(category, tasks);
  tasks->SetHelpString("Maximum number of reports that can be generated simultaneously.");

  include_folders = new CPGIMultilineEditor("Include folders", "include_folders", {});
  include_folders->m_editorHelpId = "sets-reports-include-folders";
  grid->AppendIn(category, include_folders);
  include_folders->SetHelpString(
      "(Optional) Folders for files to be included in reports. One folder path per line.");

  // Without a manager interface the folder row is told the same as for a manager that is not
  // local.
  IManager* manager = GetConsoleInterface<IManager>();
  output_folder = grid->AppendIn(
      category, new CPropertyGridItemFolder("Output folder", "output_folder", {},
                                            manager != nullptr && manager->IsLocal()));
  output_folder->SetHelpString("Folder for report files.");

  keep_days = new CPGINumber("Keep reports (days)", "keep_days", 0);
  keep_days->SetRange(1, 9999);
  grid->AppendIn(category, keep_days);
  keep_days->SetHelpString("Number of days to keep report records and files.");

  grid->Expand(category);
  // Called after the last row is appended, because the switch can only hide rows that already
  // exist.
  active->Apply();
}

void CSetsReportEngine::Load(const boost::json::value& document) {
  sets::LoadReportsSection(document, m_config);
  const sets::ReportRows rows = sets::ReportRowsFrom(m_config);
  active->SetYes(rows.active);
  tasks->SetValue(static_cast<long>(rows.concurrent_tasks));
  include_folders->SetValue(ToWx(rows.include_folders));
  output_folder->SetValue(ToWx(rows.output_folder));
  keep_days->SetValue(static_cast<long>(rows.keep_days));
  Grid()->RefreshGrid();
}

void CSetsReportEngine::Save(boost::json::value& document, bool validate) {
  // Takes over text still in an open editor; the reads below see only committed values.
  Grid()->CommitChangesFromEditor();
  sets::ReportRows rows;
  rows.active = active->IsYes();
  rows.concurrent_tasks = tasks->GetNumber();
  rows.include_folders = ListRowText(include_folders);
  rows.output_folder = ListRowText(output_folder);
  rows.keep_days = keep_days->GetNumber();
  if (validate) {
    // Whatever rule fails, the error is tied to the "Output folder" row. It is thrown before
    // m_config or the document changes, so a refused save leaves both as they were.
    if (auto error = sets::CheckReportRows(rows))
      throw CSetsError{FromWx(output_folder->GetName()), *error};
  }
  sets::StoreReportRows(rows, m_config);
  sets::StoreReportsSection(document, m_config);
}
