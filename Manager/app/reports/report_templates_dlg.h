#pragma once
// The report template list (command 5854): the templates of the storage index under "Syslog
// Storage" and the read-only templates of the installation folder under "Installation", with
// their names and descriptions. Create New, Duplicate and Open run the template editor
// (report_template_dlg.h); Delete asks first. The stored rows are reloaded only when the
// templates' change counter moved, and then updated in place. A stored list that cannot be read
// is reported and ends the dialog with wxID_CLOSE.
//
//   CReportTemplatesDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/dataview.h>
#include <wx/object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manager/app/dialogs/grouped_list_dlg.h"
#include "Manager/shell/report_template_rules.h"

class IReportTemplates;

class CReportTemplatesDlg
    : public CGroupedListDlg<console::ReportTemplateRow, console::ReportTemplateRowAccess> {
 public:
  explicit CReportTemplatesDlg(wxWindow* parent);
  ~CReportTemplatesDlg() override;

  // Loads the rows and runs the list: wxID_CLOSE when the stored list could not be read.
  int DoModal();
  // Reloads the stored rows when the change counter moved; false (and the dialog ends with
  // wxID_CLOSE) after a failed read. Hides wx's repaint of the same name on purpose, as
  // CSecretsDlg::Refresh does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  bool Refresh();
#pragma GCC diagnostic pop

  void OnNew();
  void OnDuplicate();
  void OnOpen();
  void OnDelete();

  // For the window's tests.
  std::int32_t NextNumber() const { return m_nextNumber; }

 private:
  void OnAddCommand() override { OnNew(); }
  void OnOpenCommand() override { OnOpen(); }
  void OnDeleteCommand() override { OnDelete(); }
  void OnDuplicateCommand() override { OnDuplicate(); }
  bool Reload() override { return Refresh(); }
  void LoadInstalledRows();
  // Runs the editor; after OK reloads and selects the saved name.
  void RunEditor(const report::Template& report_template, int mode, bool read_only);

  IReportTemplates* m_templates = nullptr;
  std::int32_t m_nextNumber = 1;
};
